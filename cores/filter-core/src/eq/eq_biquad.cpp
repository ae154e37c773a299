/*
 * Filters a stereo pair through one second-order section: both channels share the coefficients,
 * and each keeps its own last two inputs and outputs in binary64. create settles the sample rate,
 * then the band, then the coefficients, each step needing the one before. set_band recomputes only
 * when the clamped band differs and leaves the histories alone, so the signal carries on across a
 * change. process_block works in place and hands its histories on to the next block.
 */
#include "filter_core/eq/eq_biquad.hpp"

#include "base_core/arith.hpp"
#include "filter_core/silence/silence.hpp"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "base_core/numbers.hpp"

namespace filter_core::eq {

using base_core::finite_or;

namespace {

using base_core::TWO_PI;

double clamp_sample_rate(float sample_rate) noexcept {
    // Tested first because std::clamp would let a NaN through.
    if (!std::isfinite(sample_rate)) {
        return EQ_DEFAULT_SAMPLE_RATE;
    }
    return std::clamp(static_cast<double>(sample_rate), EQ_MIN_SAMPLE_RATE, EQ_MAX_SAMPLE_RATE);
}

} // namespace

// Holding the frequency to 0.45 of the rate keeps the angle in compute_coefficients at or below
// 0.9 pi, where the sine is positive. With q at least 0.1, alpha is then positive and finite.
EqBand clamp_eq_band(EqBand band, double sample_rate) noexcept {
    return EqBand{
        std::clamp(finite_or(band.frequency, 1000.0), 20.0, 0.45 * sample_rate),
        std::clamp(finite_or(band.gain_db, 0.0), -24.0, 24.0),
        std::clamp(finite_or(band.q, 0.707), 0.1, 24.0),
        band.band_type,
    };
}

EqBiquad EqBiquad::create(float sample_rate, EqBand band) noexcept {
    EqBiquad biquad;
    biquad.sample_rate = clamp_sample_rate(sample_rate);
    biquad.band = clamp_eq_band(band, biquad.sample_rate);
    biquad.coefficients = compute_coefficients(biquad.band, biquad.sample_rate);
    return biquad;
}

void EqBiquad::set_band(EqBand new_band) noexcept {
    const EqBand clamped = clamp_eq_band(new_band, sample_rate);
    // The stored band is already clamped, so asking again for 30 dB, held as 24, returns here
    // without any trigonometry.
    if (clamped == band) {
        return;
    }
    coefficients = compute_coefficients(clamped, sample_rate);
    band = clamped;
}

// Both channels side by side in the two lanes of one register where the machine has them,
// each lane taking step's operations in step's order (no fused multiply-add), so each sample
// is the one `process` gives.
void EqBiquad::process_block(float* left_samples, float* right_samples, std::size_t n) noexcept {
#if defined(__SSE2__)
    const EqCoefficients& c = coefficients;
    const __m128d b0 = _mm_set1_pd(c.b0);
    const __m128d b1 = _mm_set1_pd(c.b1);
    const __m128d b2 = _mm_set1_pd(c.b2);
    const __m128d a1 = _mm_set1_pd(c.a1);
    const __m128d a2 = _mm_set1_pd(c.a2);
    // _mm_set_pd takes the high lane first, so left sits in lane 0 and right in lane 1.
    __m128d x1 = _mm_set_pd(right.x1, left.x1);
    __m128d x2 = _mm_set_pd(right.x2, left.x2);
    __m128d y1 = _mm_set_pd(right.y1, left.y1);
    __m128d y2 = _mm_set_pd(right.y2, left.y2);
    for (std::size_t i = 0; i < n; ++i) {
        // Loads exactly one float from each channel, so there is no alignment demand and no read
        // past the end, then widens the pair to binary64.
        const __m128d x = _mm_cvtps_pd(
            _mm_unpacklo_ps(_mm_load_ss(left_samples + i), _mm_load_ss(right_samples + i)));
        __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1));
        y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
        y = _mm_sub_pd(y, _mm_mul_pd(a1, y1));
        y = _mm_sub_pd(y, _mm_mul_pd(a2, y2));
        // The older slot must be filled before the newer one is overwritten. y1 keeps the binary64
        // result, so rounding to float for the output never enters the feedback.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const __m128 out = _mm_cvtpd_ps(y);
        _mm_store_ss(left_samples + i, out);
        // The store writes lane 0, so the right sample is first copied down from lane 1.
        _mm_store_ss(right_samples + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    // Written back in the order x1, x2, y1, y2 so the next block continues from here. With n of 0
    // the histories return unchanged.
    left = {_mm_cvtsd_f64(x1), _mm_cvtsd_f64(x2), _mm_cvtsd_f64(y1), _mm_cvtsd_f64(y2)};
    right = {_mm_cvtsd_f64(_mm_unpackhi_pd(x1, x1)), _mm_cvtsd_f64(_mm_unpackhi_pd(x2, x2)),
             _mm_cvtsd_f64(_mm_unpackhi_pd(y1, y1)), _mm_cvtsd_f64(_mm_unpackhi_pd(y2, y2))};
#else
    for (std::size_t i = 0; i < n; ++i) {
        const auto [l, r] = process(left_samples[i], right_samples[i]);
        left_samples[i] = l;
        right_samples[i] = r;
    }
#endif
}

// The output histories count as well as the inputs, since a resonant tail can go on after the
// input has stopped.
bool EqBiquad::is_silent() const noexcept {
    using silence::is_silent_value;
    const auto channel_silent = [](const EqChannelState& s) {
        return is_silent_value(s.x1) && is_silent_value(s.x2) && is_silent_value(s.y1) &&
               is_silent_value(s.y2);
    };
    return channel_silent(left) && channel_silent(right);
}

EqCoefficients EqBiquad::compute_coefficients(EqBand band, double sample_rate) noexcept {
    // Angle per sample: 1000 Hz at 48000 Hz gives about 0.131 radians. The band must already be
    // clamped, as both callers here ensure.
    const double w = (band.frequency * TWO_PI) / sample_rate;
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double alpha = s / (2.0 * band.q);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (band.band_type) {
    case EqBandType::Peak: {
        // The square root of the linear gain, as it acts once in the numerator and once in the
        // denominator. At 12 dB a is about 1.995 and the gain at the centre a * a, about 3.98; at
        // 0 dB the two sides are equal and the signal passes unchanged.
        const double a = std::pow(10.0, band.gain_db / 40.0);
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / a;
        break;
    }
    case EqBandType::LowShelf: {
        const double a = std::pow(10.0, band.gain_db / 40.0);
        const double shelf = 2.0 * std::sqrt(a) * alpha;
        // The gain is a * a at zero frequency and falls to 1 at half the sample rate.
        b0 = a * ((a + 1.0) - (a - 1.0) * c + shelf);
        b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
        b2 = a * ((a + 1.0) - (a - 1.0) * c - shelf);
        a0 = (a + 1.0) + (a - 1.0) * c + shelf;
        a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
        a2 = (a + 1.0) + (a - 1.0) * c - shelf;
        break;
    }
    case EqBandType::HighShelf: {
        const double a = std::pow(10.0, band.gain_db / 40.0);
        const double shelf = 2.0 * std::sqrt(a) * alpha;
        // The low shelf mirrored in frequency: the sign of c is flipped, and b1 and a1 are
        // negated. The gain is 1 at zero frequency and a * a at half the sample rate.
        b0 = a * ((a + 1.0) + (a - 1.0) * c + shelf);
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
        b2 = a * ((a + 1.0) + (a - 1.0) * c - shelf);
        a0 = (a + 1.0) - (a - 1.0) * c + shelf;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
        a2 = (a + 1.0) - (a - 1.0) * c - shelf;
        break;
    }
    case EqBandType::Lowpass:
        // Both coefficient sums come to 2 (1 - c), so the gain at zero frequency is 1. The band's
        // gain_db plays no part here or in the highpass.
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
        b2 = (1.0 - c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case EqBandType::Highpass:
        // The numerator sums to 0, which blocks a constant input, while the gain at half the
        // sample rate is 1.
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
        b2 = (1.0 + c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    }
    // Scaling by a0 makes the leading feedback coefficient 1, so it need not be stored.
    return EqCoefficients{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

} // namespace filter_core::eq
