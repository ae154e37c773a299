#pragma once

#include "fx_core/history/history_ring.hpp"
#include "fx_core/reverb/plate_reverb_layout.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

// The plate reverb: a predelay, four input diffusers and a tank of four delay lines mixed by
// a Householder matrix, each line damped, low-cut and run through a modulated allpass, with
// two allpass diffusers per output channel. All in binary32.
namespace fx_core::reverb {

// A lattice allpass over a ring: the ring's oldest sample s gives y = s - g u, and u + g y is
// written in its place.
struct AllpassLine {
    history::HistoryRing ring;
    uint64_t position = 0;
    float gain = 0.0f;

    float step(float input) noexcept {
        const float stored = ring.read(position);
        const float output = stored - gain * input;
        ring.write(position, input + gain * output);
        position = position + 1 == ring.length() ? 0 : position + 1;
        return output;
    }
};

// An allpass whose delay is its base delay plus a modulated excursion.
struct ModulatedLine {
    history::HistoryRing ring;
    uint64_t position = 0;
    uint64_t base_delay = 0;
    float gain = 0.0f;
};

struct PlateReverb {
    history::HistoryRing predelay;
    std::array<AllpassLine, 4> input_diffusers;
    std::array<ModulatedLine, 4> modulated_lines;
    std::array<history::HistoryRing, 4> tank_delays;
    std::array<AllpassLine, 4> output_diffusers; // left A and B, right C and D
    uint64_t predelay_position = 0;
    std::array<uint64_t, 4> tank_positions{};
    std::array<float, 4> damping_states{};
    std::array<float, 4> low_cut_states{};
    std::array<float, 4> lfo_phases{};       // radians
    std::array<float, 4> phase_increments{}; // radians per sample
    uint64_t excursion = 0;
    float damping_coefficient = 0.0f;
    float low_cut_coefficient = 0.0f;
    float decay = 0.8f;
    float damping = 0.4f;
    float mix = 0.3f;
    float predelay_ms = 20.0f;
    float sample_rate = 48000.0f;

    // Every line of the layout's length, silent; the start settings above.
    static PlateReverb create(PlateReverbLayout layout);

    // Applies the node's four values (decay, damping, mix, predelay_ms): each finite value is
    // clamped into its range (0..=0.999, 0..=0.999, 0..=1, 0..=200 ms) and replaces the
    // setting, a non-finite one leaves it; the damping coefficient is computed again in any
    // case.
    void apply_settings(double decay_value, double damping_value, double mix_value,
                        double predelay_value) noexcept;

    std::pair<float, float> process(float left, float right) noexcept;

    // Every frame of the two arrays in place, exactly as `process` frame by frame would.
    void process_block(std::span<float> left, std::span<float> right) noexcept;

    // Lines, filters and positions cleared, the modulators back at their start phases;
    // settings and coefficients stay.
    void reset() noexcept;

    bool is_silent() const noexcept;
};

inline constexpr std::array<float, 4> PLATE_LFO_START_PHASES{0.0f, 1.0471976f, 2.0943952f,
                                                             3.1415927f};

} // namespace fx_core::reverb
