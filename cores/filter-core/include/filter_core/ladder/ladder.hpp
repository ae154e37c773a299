#pragma once

#include <concepts>
#include <cstdint>
#include <variant>

// The resonant ladder filter: four trapezoidal one-pole stages with feedback from the last
// stage to the input (resonance; 1 is the self-oscillation threshold), an input drive, a
// tanh saturation on every stage and a passband compensation that makes up the low-frequency
// loss of the feedback. One step gives the four stage lowpasses and the highpass and
// bandpass responses mixed from them.
//
// One record serves both precisions: the binary32 operations take binary32 parameters and
// samples and solve on the binary32 path, the binary64 operations on the binary64 path; all
// state is binary64. Updates compare the clamped parameters with the cached ones first:
// the tangent runs only for a new cutoff, the power only for a new resonance, drive or
// compensation, and a switch of precision computes both anew. Samples leaving the filter
// are finite and within +-1e6. There is no reset: an owner that clears the filter zeroes
// s1..s4 and y1..y4. Build ladders with `create`.
namespace filter_core::ladder {

inline constexpr float LADDER_MIN_SAMPLE_RATE = 8000.0f;
inline constexpr float LADDER_MAX_SAMPLE_RATE = 1536000.0f;
inline constexpr float LADDER_DEFAULT_SAMPLE_RATE = 48000.0f;

template <typename T> struct LadderParameters {
    T cutoff = T(1200);             // Hz, 20..=0.45 x rate
    T resonance = T(0.2f);          // 0..=1.25; k = 4 x resonance
    T drive = T(0);                 // dB, -24..=36
    T saturation = T(1);            // share of the tanh curve in each stage, 0..=1
    T passband_compensation = T(0); // 0..=1

    // Non-finite values take the defaults above, then each is clamped to its range; the
    // binary32 form compares in binary32, with the cutoff limit rounded to binary32.
    LadderParameters clamp_f32(double sample_rate) const noexcept requires std::same_as<T, float>;
    LadderParameters clamp_f64(double sample_rate) const noexcept requires std::same_as<T, double>;

    bool operator==(const LadderParameters&) const = default;
};

template <typename T> struct LadderOutputs {
    T lp1 = 0; // stage lowpasses, 6 to 24 dB per octave
    T lp2 = 0;
    T lp3 = 0;
    T lp4 = 0;
    T hp1 = 0; // highpasses, 6 to 24 dB per octave
    T hp2 = 0;
    T hp3 = 0;
    T hp4 = 0;
    T bp2 = 0; // bandpasses, 6 and 12 dB per octave on each side
    T bp4 = 0;

    bool operator==(const LadderOutputs&) const = default;
};

// The last clamped parameters, tagged with the precision of the update that set them.
using LadderParameterCache = std::variant<LadderParameters<float>, LadderParameters<double>>;

enum class SolvePath : uint8_t {
    Binary32 = 0,
    Binary64 = 1,
};

// The loop input u = x - k x y4 and the stage outputs of one solved sample.
struct StageTaps {
    double u = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    double y3 = 0.0;
    double y4 = 0.0;

    bool operator==(const StageTaps&) const = default;
};

struct Ladder32 {
    LadderParameterCache parameters;
    double sample_rate = LADDER_DEFAULT_SAMPLE_RATE; // 8000..=1536000
    double g = 0.0;                                  // tan(cutoff x pi / sample_rate)
    double k = 0.0;                                  // 4 x resonance
    double input_gain = 1.0;                         // (compensation x k + 1) x 10^(drive / 20)
    double s1 = 0.0;                                 // integrator states
    double s2 = 0.0;
    double s3 = 0.0;
    double s4 = 0.0;
    double y1 = 0.0; // stage outputs of the last sample, the next solve's guess
    double y2 = 0.0;
    double y3 = 0.0;
    double y4 = 0.0;
    // Diagnostics written by every step: the last solve's residual, the solves that missed
    // their criterion and the stage values that were not finite or beyond +-1e6 (both
    // counts saturating), and the last solve's Newton steps.
    double last_residual = 0.0;
    uint64_t solver_failures = 0;
    uint64_t stage_clamp_events = 0;
    uint8_t last_iterations = 0;

    // At rest with the default parameters (binary32) and the cutoff limited to 0.45 x rate.
    // A non-finite rate becomes 48000; others are clamped to 8000..=1536000 in binary32.
    static Ladder32 create(float sample_rate) noexcept;

    void update_f32(const LadderParameters<float>& incoming) noexcept;
    void update_f64(const LadderParameters<double>& incoming) noexcept;

    // A non-finite sample is taken as 0; the sample is clamped to +-1e6 in its own
    // precision before the input gain.
    LadderOutputs<float> process_f32(float x) noexcept;
    LadderOutputs<double> process_f64(double x) noexcept;

    bool operator==(const Ladder32&) const = default;
};

// The same record, driven by the binary64 operations.
using Ladder64 = Ladder32;

// Solves one sample for the gained input `x` on `path`, stores the stage outputs and the
// new states (non-finite values zeroed, the rest limited to +-1e6, each such event counted)
// and the diagnostics; returns u and the stored stage outputs.
StageTaps solve_stages(Ladder32& ladder, double x, SolvePath path) noexcept;

} // namespace filter_core::ladder
