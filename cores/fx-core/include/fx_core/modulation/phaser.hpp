#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

// The phaser: a chain of second-order all-pass stages (Q 1) whose common frequency sweeps
// between 200 and 2000 Hz under a sine LFO, mixed with the dry input.
namespace fx_core::modulation {

struct PhaserChannel {
    // Per stage: the previous input, the input two samples back, the previous output and the
    // output two samples back.
    std::unique_ptr<float[]> stage_x1;
    std::unique_ptr<float[]> stage_x2;
    std::unique_ptr<float[]> stage_y1;
    std::unique_ptr<float[]> stage_y2;
    uint64_t stages = 0;
    float lfo_phase = 0.0f; // radians
    float lfo_rate_hz = 0.3f;
    float depth = 0.8f;    // 0..=1
    float feedback = 0.5f; // -0.95..=0.95: the share of dry input added after the chain
    float mix = 0.6f;      // 0..=1
    float sample_rate = 48000.0f;

    // Silent stages; a stage count of 0 is a broken invariant.
    static PhaserChannel create(uint64_t stages, float sample_rate);

    // The centre frequency of the stages at the current LFO phase, Hz.
    float sweep_frequency() const noexcept;

    float process(float input) noexcept;

    void reset() noexcept;
    bool is_silent() const noexcept;
};

struct StereoPhaser {
    PhaserChannel left;
    PhaserChannel right;
    // The four values last received (unclamped), compared bit for bit.
    std::array<float, 4> cached_values{};
    uint32_t stages = 0;

    // The four values in slot order: lfo_rate_hz, depth, feedback, mix. The LFO rate is used
    // as given; depth and mix are clamped to 0..=1 and feedback to -0.95..=0.95.
    static StereoPhaser create(uint64_t stages, float sample_rate, std::span<const double> values);

    // The per-frame refresh: both channels take the values when they changed.
    void refresh(std::span<const double> values) noexcept;

    void reset() noexcept {
        left.reset();
        right.reset();
    }
    bool is_silent() const noexcept { return left.is_silent() && right.is_silent(); }
};

} // namespace fx_core::modulation
