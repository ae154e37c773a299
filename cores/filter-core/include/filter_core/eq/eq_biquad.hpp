#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// One stereo equaliser band: a second-order section with the cookbook peak, shelf, lowpass
// and highpass responses in their constant-Q form.
namespace filter_core::eq {

enum class EqBandType : uint8_t {
    Peak = 0,
    LowShelf = 1,
    HighShelf = 2,
    Lowpass = 3,
    Highpass = 4,
};

struct EqBand {
    double frequency = 1000.0; // centre or corner, Hz
    double gain_db = 0.0;      // peak and shelves only
    double q = 0.707;
    EqBandType band_type = EqBandType::Peak;

    bool operator==(const EqBand&) const = default;
};

// Normalised by a0.
struct EqCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    bool operator==(const EqCoefficients&) const = default;
};

struct EqChannelState {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    bool operator==(const EqChannelState&) const = default;
};

inline constexpr double EQ_MIN_SAMPLE_RATE = 8000.0;
inline constexpr double EQ_MAX_SAMPLE_RATE = 384000.0;
inline constexpr double EQ_DEFAULT_SAMPLE_RATE = 48000.0;

struct EqBiquad {
    EqChannelState left;
    EqChannelState right;
    double sample_rate = EQ_DEFAULT_SAMPLE_RATE; // always within 8000..=384000
    EqCoefficients coefficients;
    EqBand band; // the clamped band the coefficients were computed from

    // Zeroed state; a non-finite rate becomes 48000, others are clamped to 8000..=384000.
    static EqBiquad create(float sample_rate, EqBand band) noexcept;

    // Clamps the band and computes new coefficients only when the clamped band differs
    // from the cached one. The state stays, so the signal is not interrupted.
    void set_band(EqBand band) noexcept;

    std::pair<float, float> process(float left_in, float right_in) noexcept {
        return {static_cast<float>(step(left, static_cast<double>(left_in))),
                static_cast<float>(step(right, static_cast<double>(right_in)))};
    }

    // `process` over frames [0, n) of the two channels, in place.
    void process_block(float* left_samples, float* right_samples, std::size_t n) noexcept;

    void reset() noexcept {
        left = {};
        right = {};
    }

    // True when every state value is silent (filter_core::silence): a decayed highpass holds
    // subnormal values forever and still counts.
    bool is_silent() const noexcept;

    // `band` must already be clamped for `sample_rate`.
    static EqCoefficients compute_coefficients(EqBand band, double sample_rate) noexcept;

    bool operator==(const EqBiquad&) const = default;

private:
    double step(EqChannelState& state, double x) const noexcept {
        const EqCoefficients& c = coefficients;
        double y = c.b0 * x + c.b1 * state.x1;
        y = y + c.b2 * state.x2;
        y = y - c.a1 * state.y1;
        y = y - c.a2 * state.y2;
        state.x2 = state.x1;
        state.x1 = x;
        state.y2 = state.y1;
        state.y1 = y;
        return y;
    }
};

// Non-finite parameters take 1000 Hz, 0 dB and Q 0.707; then frequency is clamped to
// 20..=0.45 x rate, gain to -24..=24 dB and Q to 0.1..=24.
EqBand clamp_eq_band(EqBand band, double sample_rate) noexcept;

} // namespace filter_core::eq
