/*
 * Splits each sample into parallel bands, a lowpass at the bottom, a highpass at the top and
 * bandpasses between, each holding two filter stages. create fixes the sample rate and sets every
 * band; update then compares the request with the cached clamped parameters and redoes only the
 * bands that changed. process feeds one bounded sample to each band and returns the outputs, which
 * apply_gains and sum_bands can weight and mix without touching filter state.
 */
#include "filter_core/bank/svf_bank.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace filter_core::bank {

using base_core::finite_or;

namespace {

constexpr float SAMPLE_LIMIT = 1000000.0f;
constexpr float GAIN_LIMIT = 4.0f;
// sqrt(sqrt(2) - 1) in binary32: two equal stages of this Q per unit quality make a
// bandpass whose -3 dB width follows the quality.
constexpr float BANDPASS_Q_PER_QUALITY = 0.6435942649841309f;
// The two section Q values of a fourth-order Butterworth response.
constexpr float BUTTERWORTH_Q_A = 0.5411961f;
constexpr float BUTTERWORTH_Q_B = 1.306563f;

// Non-finite -> 0, then within +-1e6.
float bounded_sample(float value) noexcept {
    return std::isfinite(value) ? std::clamp(value, -SAMPLE_LIMIT, SAMPLE_LIMIT) : 0.0f;
}

bool band_is_bandpass(size_t band) noexcept {
    return band >= 1 && band + 1 < BAND_COUNT;
}

// Exact comparison is enough for change detection. A NaN centre equals nothing, itself included,
// so it sends update on to the clamp.
bool same_centres(const SvfBankParameters& a, const SvfBankParameters& b) noexcept {
    return a.center01 == b.center01 && a.center02 == b.center02 && a.center03 == b.center03 &&
           a.center04 == b.center04 && a.center05 == b.center05 && a.center06 == b.center06 &&
           a.center07 == b.center07 && a.center08 == b.center08 && a.center09 == b.center09 &&
           a.center10 == b.center10 && a.center11 == b.center11 && a.center12 == b.center12;
}

} // namespace

// The fallback goes through the same clamp as the value, so a default above 0.45 of a low sample
// rate is lowered too. At 48000 Hz the upper limit is 21600 Hz.
SvfBankParameters SvfBankParameters::clamp(float sample_rate) const noexcept {
    const SvfBankParameters defaults;
    const float limit = 0.45f * sample_rate;
    const auto frequency = [limit](float value, float fallback) {
        return std::clamp(finite_or(value, fallback), 20.0f, limit);
    };
    // The values are matched by position, so their order must stay that of the struct's fields.
    return SvfBankParameters{
        frequency(center01, defaults.center01),
        frequency(center02, defaults.center02),
        frequency(center03, defaults.center03),
        frequency(center04, defaults.center04),
        frequency(center05, defaults.center05),
        frequency(center06, defaults.center06),
        frequency(center07, defaults.center07),
        frequency(center08, defaults.center08),
        frequency(center09, defaults.center09),
        frequency(center10, defaults.center10),
        frequency(center11, defaults.center11),
        frequency(center12, defaults.center12),
        std::clamp(finite_or(shift, defaults.shift), -192.0f, 192.0f),
        std::clamp(finite_or(quality, defaults.quality), 0.5f, 32.0f),
        std::clamp(finite_or(spacing, defaults.spacing), 0.25f, 4.0f),
        frequency(low_cutoff, defaults.low_cutoff),
        frequency(high_cutoff, defaults.high_cutoff),
    };
}

// The order here is the order of the bands: low cutoff at index 0, high cutoff at the last.
// compute_bands pairs the two by index.
BandValues SvfBankParameters::band_frequencies() const noexcept {
    return {low_cutoff, center01, center02, center03, center04, center05, center06,
            center07,   center08, center09, center10, center11, center12, high_cutoff};
}

SvfBank SvfBank::create(float sample_rate) noexcept {
    SvfBank bank;
    bank.sample_rate = std::isfinite(sample_rate)
                           ? std::clamp(sample_rate, BANK_MIN_SAMPLE_RATE, BANK_MAX_SAMPLE_RATE)
                           : 48000.0f;
    // The frequency limit depends on the sample rate, so the rate has to be settled first.
    const SvfBankParameters clamped = SvfBankParameters{}.clamp(bank.sample_rate);
    const svf::Svf32 stage = svf::Svf32::create(bank.sample_rate);
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        bank.bands[i] = SvfBand{1.0f, stage, stage,
                                i == 0                ? SvfBandKind::Lowpass
                                : band_is_bandpass(i) ? SvfBandKind::Bandpass
                                                      : SvfBandKind::Highpass};
    }
    // Forced because the cached parameters may already equal the clamped defaults, in which case
    // no band would count as moved and no cutoff would be set.
    bank.compute_bands(clamped, true);
    return bank;
}

void SvfBank::update(const SvfBankParameters& incoming) noexcept {
    const SvfBankParameters& cached = parameters;
    // Spares the clamp when a request repeats in-range values. A quality of 50 is cached as 32, so
    // repeating it gets past this test and stops at the next one.
    if (incoming.shift == cached.shift && incoming.quality == cached.quality &&
        incoming.spacing == cached.spacing && incoming.low_cutoff == cached.low_cutoff &&
        incoming.high_cutoff == cached.high_cutoff && same_centres(incoming, cached)) {
        return;
    }
    const SvfBankParameters clamped = incoming.clamp(sample_rate);
    if (clamped == cached) {
        return;
    }
    compute_bands(clamped, false);
}

void SvfBank::compute_bands(const SvfBankParameters& clamped, bool force) noexcept {
    // Shift and spacing enter every cutoff, so a change in either moves all bands. Quality touches
    // the bandpasses alone.
    const bool all =
        force || clamped.shift != parameters.shift || clamped.spacing != parameters.spacing;
    const bool quality_changed = clamped.quality != parameters.quality;
    // Shift counts semitones: 12 doubles each frequency and -12 halves it.
    const double ratio = std::exp2(static_cast<double>(clamped.shift) / 12.0);
    const float limit = 0.45f * sample_rate;
    const BandValues frequencies = clamped.band_frequencies();
    const BandValues cached = parameters.band_frequencies();

    for (size_t i = 0; i < BAND_COUNT; ++i) {
        const bool moved = all || frequencies[i] != cached[i];
        if (moved) {
            // Spacing stretches distances from 1000 Hz on a log scale: at 2, 2000 Hz becomes 4000
            // and 500 becomes 250, while 1000 stays put. At exactly 1 the power is skipped.
            double spread = static_cast<double>(frequencies[i]);
            if (clamped.spacing != 1.0f) {
                spread = std::pow(spread / 1000.0, static_cast<double>(clamped.spacing)) * 1000.0;
            }
            // Bounded again, since spacing and shift can carry a clamped frequency out of range.
            // The result is kept so that a later change of quality alone can reuse it.
            band_cutoffs[i] = std::min(limit, std::max(20.0f, static_cast<float>(spread * ratio)));
        }
        const bool bandpass = band_is_bandpass(i);
        if (!moved && !(bandpass && quality_changed)) {
            continue;
        }
        SvfBand& band = bands[i];
        const float cutoff = band_cutoffs[i];
        if (bandpass) {
            // Quality 1 gives q of about 0.644 and norm of about 1.554. The two end bands keep the
            // norm of 1 from create.
            const float q = BANDPASS_Q_PER_QUALITY * clamped.quality;
            band.norm = 1.0f / q;
            band.stage_a.set_cutoff_q(cutoff, q);
            band.stage_b.set_cutoff_q(cutoff, q);
        } else {
            band.stage_a.set_cutoff_q(cutoff, BUTTERWORTH_Q_A);
            band.stage_b.set_cutoff_q(cutoff, BUTTERWORTH_Q_B);
        }
    }
    // Stored last, because the comparisons above need the previous values.
    parameters = clamped;
}

BandValues SvfBank::process(float x) noexcept {
    // A NaN or infinite sample enters the bands as 0, so it is not passed on to the recursive
    // stages.
    const float input = bounded_sample(x);
    BandValues outputs;
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        outputs[i] = bounded_sample(bands[i].process(input));
    }
    return outputs;
}

BandValues SvfBank::apply_gains(BandValues outputs, const BandValues& gains) noexcept {
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        // A gain that is not finite mutes its band; a negative one inverts it. The outputs came in
        // by value, so the caller's array is unchanged.
        outputs[i] *= std::clamp(finite_or(gains[i], 0.0f), -GAIN_LIMIT, GAIN_LIMIT);
    }
    return outputs;
}

float SvfBank::sum_bands(const BandValues& values) noexcept {
    float sum = values[0];
    for (size_t i = 1; i < BAND_COUNT; ++i) {
        sum += values[i];
    }
    return sum;
}

// Clears the signal memory alone. Cutoffs and cached parameters stay valid, so no update is needed
// before the next sample.
void SvfBank::reset() noexcept {
    for (SvfBand& band : bands) {
        band.stage_a.ic1eq = 0.0f;
        band.stage_a.ic2eq = 0.0f;
        band.stage_b.ic1eq = 0.0f;
        band.stage_b.ic2eq = 0.0f;
    }
}

} // namespace filter_core::bank
