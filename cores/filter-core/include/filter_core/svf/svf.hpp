#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Second-order state-variable filters in the trapezoidal (topology-preserving) form: two
// integrator states, and lowpass, bandpass and highpass outputs from one step. The binary32
// and binary64 forms compute in their own precision with the same operation order, so a
// caller can rely on their exact bits.
//
// Setters take cutoff and damping as often as every sample: they compare first and return
// without arithmetic when the clamped values are the stored ones, and evaluate the tangent
// only when the cutoff changed. Non-finite input samples propagate into the states; the
// callers clamp their inputs and outputs. Build filters with `create`; a default-constructed
// one passes nothing until its first setter.
namespace filter_core::svf {

template <typename T> struct SvfOutputs {
    T low = 0;
    T band = 0;
    T high = 0;

    bool operator==(const SvfOutputs&) const = default;
};

namespace detail {

// One trapezoidal step, the same operation order in both precisions.
template <typename T, typename Filter> SvfOutputs<T> step(Filter& f, T x) noexcept {
    const T d = x - f.ic2eq;
    const T band = f.a2 * d + f.a1 * f.ic1eq;
    const T low = f.a3 * d + (f.ic2eq + f.a2 * f.ic1eq);
    f.ic1eq = T(2) * band - f.ic1eq;
    f.ic2eq = T(2) * low - f.ic2eq;
    return {low, band, x - f.k * band - low};
}

} // namespace detail

template <typename T> struct SvfCoefficients {
    T a1;
    T a2;
    T a3;
};

// a1 = 1/((g + k) x g + 1), a2 = g x a1, a3 = g x a2 in the tangent's type: a scalar, or a
// vector of lanes that each take the scalar operations (a caller tuning a run of samples).
template <typename T, typename K> SvfCoefficients<T> svf_coefficients(T g, K k) noexcept {
    const T a1 = K(1) / ((g + k) * g + K(1));
    const T a2 = g * a1;
    return {a1, a2, g * a2};
}

namespace detail {

template <typename Filter> void derive_coefficients(Filter& f) noexcept {
    const auto c = svf_coefficients(f.g, f.k);
    f.a1 = c.a1;
    f.a2 = c.a2;
    f.a3 = c.a3;
}

// Nothing when cutoff and damping are the stored ones; the tangent only for a new cutoff.
template <typename Filter, typename T, typename Tangent>
void retune(Filter& f, T cutoff, T k, T pi, Tangent&& tangent) noexcept {
    if (cutoff == f.cutoff && k == f.k) {
        return;
    }
    if (cutoff != f.cutoff) {
        f.cutoff = cutoff;
        f.g = tangent(cutoff * pi / f.sample_rate);
    }
    f.k = k;
    derive_coefficients(f);
}

template <typename Filter, typename T> void retune(Filter& f, T cutoff, T k, T pi) noexcept {
    retune(f, cutoff, k, pi, [](T x) { return std::tan(x); });
}

inline constexpr float PI_F32 = 3.1415927f;
inline constexpr float DEFAULT_CUTOFF = 1000.0f;

} // namespace detail

inline constexpr float SVF_MIN_SAMPLE_RATE = 8000.0f;
inline constexpr float SVF_DEFAULT_SAMPLE_RATE = 48000.0f;

struct Svf32 {
    float sample_rate = SVF_DEFAULT_SAMPLE_RATE; // at least 8000, no upper bound
    float g = 0.0f;                              // tan(pi x cutoff / sample_rate)
    float cutoff = 0.0f;                         // clamped, Hz; g was computed from it
    float k = 2.0f;                              // damping: 1/Q or 2 - 1.9 x resonance
    float a1 = 1.0f;                             // 1/((g + k) x g + 1)
    float a2 = 0.0f;                             // g x a1
    float a3 = 0.0f;                             // g x a2
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
    uint8_t response = 0; // owner's choice (0 lowpass, 1 bandpass, other highpass), never read

    // At rest: cutoff 1000 Hz, k = 2. A non-finite rate becomes 48000, a lower one 8000.
    static Svf32 create(float sample_rate) noexcept;

    // Cutoff: non-finite -> 1000, clamped to 20..=0.45 x rate. Resonance: non-finite -> 0,
    // clamped to 0..=1; k = 2 - 1.9 x resonance. The states stay.
    // Kept in the header: a voice retunes its filter every sample.
    void set_cutoff_resonance(float cutoff_hz, float resonance) noexcept {
        detail::retune(*this, clamped_cutoff(cutoff_hz), resonance_damping(resonance),
                       detail::PI_F32);
    }
    // The same with a tangent of the owner's own, taken at tangent_argument(the clamped cutoff).
    template <typename Tangent>
    void set_cutoff_resonance(float cutoff_hz, float resonance, Tangent&& tangent) noexcept {
        detail::retune(*this, clamped_cutoff(cutoff_hz), resonance_damping(resonance),
                       detail::PI_F32, tangent);
    }
    // The cutoff as the setters take it, and k of a resonance as set_cutoff_resonance takes it.
    float clamped_cutoff(float cutoff_hz) const noexcept {
        return std::clamp(std::isfinite(cutoff_hz) ? cutoff_hz : detail::DEFAULT_CUTOFF, 20.0f,
                          0.45f * sample_rate);
    }
    static float resonance_damping(float resonance) noexcept {
        const float amount = std::clamp(std::isfinite(resonance) ? resonance : 0.0f, 0.0f, 1.0f);
        return (-1.9f * amount) + 2.0f;
    }
    // For an owner that tunes a run of samples ahead with a tangent of its own: the stored
    // cutoff moved to `cutoff_hz` as set_cutoff_resonance takes it, `tangent` evaluated at
    // tangent_argument(the clamped cutoff) only when the cutoff changed; returns g. The
    // damping and the coefficients (svf_coefficients) are the owner's to set.
    template <typename Tangent> float retune_tangent(float cutoff_hz, Tangent&& tangent) noexcept {
        const float clamped = clamped_cutoff(cutoff_hz);
        if (clamped != cutoff) {
            cutoff = clamped;
            g = tangent(tangent_argument(clamped));
        }
        return g;
    }
    // pi x cutoff / rate, whose tangent is g.
    float tangent_argument(float clamped_cutoff_hz) const noexcept {
        return clamped_cutoff_hz * detail::PI_F32 / sample_rate;
    }
    // Q: non-finite -> 1, clamped to 0.25..=32; k = 1/Q.
    void set_cutoff_q(float cutoff_hz, float q) noexcept;

    SvfOutputs<float> process(float x) noexcept { return detail::step(*this, x); }

    bool operator==(const Svf32&) const = default;
};

struct Svf64 {
    double sample_rate = SVF_DEFAULT_SAMPLE_RATE;
    double cutoff = 0.0;
    double k = 1.0;
    double g = 0.0;
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double ic1eq = 0.0;
    double ic2eq = 0.0;

    // At rest: cutoff 1000 Hz, k = 1. The rate rule is the binary32 filter's, taken in
    // binary32 and then widened.
    static Svf64 create(float sample_rate) noexcept;

    void set_cutoff_q(double cutoff_hz, double q) noexcept;
    // Defaults and the Q clamp in binary32, the cutoff clamp and 1/Q in binary64.
    void set_cutoff_q_f32(float cutoff_hz, float q) noexcept;

    // Binary32 callers' samples widen exactly.
    SvfOutputs<double> process(double x) noexcept { return detail::step(*this, x); }

    bool operator==(const Svf64&) const = default;
};

} // namespace filter_core::svf
