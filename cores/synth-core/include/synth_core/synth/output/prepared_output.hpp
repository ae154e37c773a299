#pragma once

#include "synth_core/synth/output/engine/renderer.hpp"

#include "pcm_core/render_ahead/consumer/submission.hpp"
#include "pcm_core/render_ahead/shared.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// The output the audio callbacks render from: the live renderer, or the render-ahead worker
// that owns it on its own thread.
namespace synth_core::output {

class PreparedOutput {
public:
    explicit PreparedOutput(std::unique_ptr<OutputRenderer> live) noexcept;
    explicit PreparedOutput(
        std::unique_ptr<pcm_core::render_ahead::RenderAheadWorker> ahead) noexcept;
    PreparedOutput(PreparedOutput&&) noexcept;
    PreparedOutput& operator=(PreparedOutput&&) noexcept;
    ~PreparedOutput();

    // With render-ahead off the renderer stays live. Otherwise its frame clock and host
    // deadline move to the callback side and the renderer moves to the "audio-render-ahead"
    // thread, which must prepare its initial audio within `ready_wait`; a failure gives the
    // render-ahead error (the frame clock disconnected, nothing left running).
    static std::expected<PreparedOutput, pcm_core::render_ahead::RenderAheadError>
    start_render_ahead(
        std::unique_ptr<OutputRenderer> renderer,
        const pcm_core::render_ahead::RenderAheadConfig& config,
        std::chrono::nanoseconds ready_wait = pcm_core::render_ahead::DEFAULT_READY_WAIT);

    // One device chunk into both buffers, filled completely. Never blocks, allocates or frees.
    void render(std::span<float> left, std::span<float> right) noexcept;
    // The device's playback instant of the next chunk, when it reports one.
    void set_host_time(std::optional<Clock::time_point> instant) noexcept;

    OutputRenderer* live() noexcept;
    pcm_core::render_ahead::RenderAheadWorker* ahead() noexcept;

private:
    std::variant<std::unique_ptr<OutputRenderer>,
                 std::unique_ptr<pcm_core::render_ahead::RenderAheadWorker>>
        source_;
};

} // namespace synth_core::output
