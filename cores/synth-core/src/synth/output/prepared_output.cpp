/*
 * Plays audio from one of two sources held in a variant: a renderer called directly, or a
 * render-ahead worker that has taken the renderer over. start_render_ahead picks the source from
 * the configured mode, and render and set_host_time then dispatch to whichever is held.
 */
#include "synth_core/synth/output/prepared_output.hpp"

#include "base_core/overloaded.hpp"

#include <utility>

namespace synth_core::output {

namespace render_ahead = pcm_core::render_ahead;

namespace {

// The renderer as the render-ahead thread's chunk source: it lives and dies on that thread.
class AheadRenderer final : public render_ahead::ChunkSource {
public:
    explicit AheadRenderer(std::unique_ptr<OutputRenderer> renderer) noexcept
        : renderer_(std::move(renderer)) {}

    Chunk render_chunk(std::span<float> left, std::span<float> right) noexcept override {
        const engine::render::RenderOutcome outcome = renderer_->render_output_block(left, right);
        // The second field is the inverse of complete(): a block that stopped early reports its
        // finished frames together with true.
        return Chunk{outcome.completed_frames, !outcome.complete()};
    }
    void observe(const render_ahead::RenderAheadStats& stats) noexcept override {
        renderer_->observe_ahead(stats);
    }

private:
    std::unique_ptr<OutputRenderer> renderer_;
};

} // namespace

PreparedOutput::PreparedOutput(std::unique_ptr<OutputRenderer> live) noexcept
    : source_(std::move(live)) {}
PreparedOutput::PreparedOutput(std::unique_ptr<render_ahead::RenderAheadWorker> ahead) noexcept
    : source_(std::move(ahead)) {}
PreparedOutput::PreparedOutput(PreparedOutput&&) noexcept = default;
PreparedOutput& PreparedOutput::operator=(PreparedOutput&&) noexcept = default;
PreparedOutput::~PreparedOutput() = default;

// Takes ownership of the renderer in every case, so on an error the caller does not get it back.
std::expected<PreparedOutput, render_ahead::RenderAheadError>
PreparedOutput::start_render_ahead(std::unique_ptr<OutputRenderer> renderer,
                                   const render_ahead::RenderAheadConfig& config,
                                   std::chrono::nanoseconds ready_wait) {
    // Off returns before validation, so the rest of the config is not checked, and the frame clock
    // and host deadline stay with the renderer.
    if (config.mode == render_ahead::RenderAheadMode::Off) {
        return PreparedOutput(std::move(renderer));
    }
    // The clock and the deadline must be taken out before the renderer is moved into AheadRenderer
    // below, as the pointer is null after that.
    std::optional<pcm_core::clock::FrameClockPublisher> publisher = renderer->take_frame_clock();
    const std::optional<Clock::time_point> host_time = renderer->take_host_deadline();
    if (auto valid = config.validate(); !valid.has_value()) {
        // The publisher has already left the renderer, so this error path has to disconnect it
        // itself.
        if (publisher.has_value()) {
            publisher->disconnect();
        }
        return std::unexpected(valid.error());
    }
    auto worker =
        render_ahead::start_render_ahead(std::make_unique<AheadRenderer>(std::move(renderer)),
                                         config, std::move(publisher), host_time, ready_wait);
    if (!worker.has_value()) {
        return std::unexpected(worker.error());
    }
    return PreparedOutput(std::move(*worker));
}

void PreparedOutput::render(std::span<float> left, std::span<float> right) noexcept {
    std::visit(
        base_core::Overloaded{
            [&](const std::unique_ptr<OutputRenderer>& live) { live->render_block(left, right); },
            [&](const std::unique_ptr<render_ahead::RenderAheadWorker>& ahead) {
                ahead->read(left, right);
            },
        },
        source_);
}

// The live renderer takes the instant as its deadline, while the worker keeps it as a pending host
// time.
void PreparedOutput::set_host_time(std::optional<Clock::time_point> instant) noexcept {
    std::visit(
        base_core::Overloaded{
            [&](const std::unique_ptr<OutputRenderer>& live) { live->set_host_deadline(instant); },
            [&](const std::unique_ptr<render_ahead::RenderAheadWorker>& ahead) {
                ahead->set_pending_host_time(instant);
            },
        },
        source_);
}

// Returns null when the worker is held. The pointer is borrowed and ends with this object's
// source.
OutputRenderer* PreparedOutput::live() noexcept {
    auto* live = std::get_if<std::unique_ptr<OutputRenderer>>(&source_);
    return live != nullptr ? live->get() : nullptr;
}

// Counterpart of live(): null when the renderer is called directly.
render_ahead::RenderAheadWorker* PreparedOutput::ahead() noexcept {
    auto* ahead = std::get_if<std::unique_ptr<render_ahead::RenderAheadWorker>>(&source_);
    return ahead != nullptr ? ahead->get() : nullptr;
}

} // namespace synth_core::output
