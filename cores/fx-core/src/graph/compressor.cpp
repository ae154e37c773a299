/*
 * Compresses a stereo signal with one gain for both channels, so the balance between them does not
 * shift. Each frame's peak becomes a level in dB, the static curve turns it into a gain change,
 * and the section smooths that change over time before makeup and the dry/wet blend. Settings are
 * sanitized and turned into coefficients only when they change, which keeps the per-sample path
 * short.
 */
#include "fx_core/graph/compressor.hpp"

#include "base_core/arith.hpp"
#include "fx_core/graph/cached_values.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::graph {

namespace {

using base_core::finite_or;

// 1 - e^(-1 / (time x rate)), the time in seconds at least 1 us.
float time_coefficient(float time_ms, float rate) noexcept {
    // At 10 ms and 48000 Hz the time spans 480 samples, giving about 0.0021 per sample.
    return 1.0f - std::exp(-1.0f / (std::max(time_ms / 1000.0f, 0.000001f) * rate));
}

// Takes the first six values by position; the seventh is the mix, which the callers read
// themselves.
CompressorSettings settings_of(const std::array<float, 7>& values) noexcept {
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

} // namespace

// Non-finite fields are replaced before clamping, because a clamp would let NaN through.
// Afterwards the ratio is at least 1 and both times are above zero, as the divisions elsewhere
// need.
CompressorSettings sanitize_compressor_settings(CompressorSettings raw) noexcept {
    return CompressorSettings{
        std::clamp(finite_or(raw.threshold_db, -20.0f), -120.0f, 0.0f),
        std::clamp(finite_or(raw.ratio, 4.0f), 1.0f, 100.0f),
        std::clamp(finite_or(raw.attack_ms, 10.0f), 0.01f, 1000.0f),
        std::clamp(finite_or(raw.release_ms, 120.0f), 1.0f, 5000.0f),
        std::clamp(finite_or(raw.knee_db, 6.0f), 0.0f, 48.0f),
        std::clamp(finite_or(raw.makeup_db, 0.0f), -24.0f, 48.0f),
    };
}

// Returns zero or a negative change. With threshold -20, ratio 4 and knee 6, a level of -8 is 12
// over and gives -0.75 x 12 = -9 dB. Exactly at the threshold the knee gives -0.75 x 9 / 12, about
// -0.56 dB. The curve meets the straight line at the knee's upper edge.
float compressor_gain_change_db(const CompressorSettings& settings, float level_db) noexcept {
    const float over = level_db - settings.threshold_db;
    const float slope = 1.0f / settings.ratio - 1.0f;
    const float knee = settings.knee_db;
    if (knee > 0.0f && knee / 2.0f > std::fabs(over)) {
        const float into_knee = over + knee / 2.0f;
        return slope * (into_knee * into_knee) / (2.0f * knee);
    }
    return over > 0.0f ? slope * over : 0.0f;
}

// Needs rate to be set already. The envelope is left as it is, so new settings take over without a
// jump in gain reduction.
void CompressorSection::apply(CompressorSettings raw) noexcept {
    settings = sanitize_compressor_settings(raw);
    attack_coefficient = time_coefficient(settings.attack_ms, rate);
    release_coefficient = time_coefficient(settings.release_ms, rate);
    makeup_gain = std::pow(10.0f, settings.makeup_db / 20.0f);
}

float CompressorSection::follow(float level_db) noexcept {
    const float change = compressor_gain_change_db(settings, level_db);
    // A change below the envelope means more reduction is wanted, so attack applies; otherwise
    // release.
    const float c = change < envelope_db ? attack_coefficient : release_coefficient;
    envelope_db += (change - envelope_db) * c;
    return std::pow(10.0f, envelope_db / 20.0f);
}

Compressor Compressor::create(float sample_rate, std::span<const double> values) noexcept {
    const std::array<float, 7> v = first_as_f32<7>(values);
    Compressor compressor;
    // NaN is handled apart because std::max would return it when it is the first argument.
    compressor.section.rate = std::isnan(sample_rate) ? 1000.0f : std::max(sample_rate, 1000.0f);
    compressor.raw_settings = settings_of(v);
    compressor.section.apply(compressor.raw_settings);
    compressor.mix = v[6];
    return compressor;
}

void Compressor::configure(CompressorSettings settings) noexcept {
    section.apply(settings);
}

void Compressor::refresh(std::span<const double> values) noexcept {
    const std::array<float, 7> v = first_as_f32<7>(values);
    const CompressorSettings incoming = settings_of(v);
    const auto bits = [](const CompressorSettings& s) {
        return std::array<float, 6>{s.threshold_db, s.ratio,   s.attack_ms,
                                    s.release_ms,   s.knee_db, s.makeup_db};
    };
    // The unsanitized values are compared, so a setting that was clamped does not look new at each
    // call. The mix is outside this test and is always taken over.
    if (!same_bits(bits(incoming), bits(raw_settings))) {
        configure(incoming);
        raw_settings = incoming;
    }
    mix = v[6];
}

std::pair<float, float> Compressor::process(float left, float right) noexcept {
    // fmax ignores a NaN in one channel. If the peak is still not finite, the level falls to the
    // -120 dB floor, so the envelope is not poisoned.
    const float peak = std::fmax(std::fabs(left), std::fabs(right));
    const float level_db =
        std::isfinite(peak) ? 20.0f * std::log10(std::max(peak, 0.000001f)) : -120.0f;
    // Runs even when the mix is fully dry, so the envelope is current once the mix is raised
    // again.
    const float gain = section.follow(level_db);
    if (mix == 0.0f) {
        return {left, right};
    }
    const float g = gain * section.makeup_gain;
    if (mix == 1.0f) {
        return {left * g, right * g};
    }
    return {left * g * mix + left * (1.0f - mix), right * g * mix + right * (1.0f - mix)};
}

static_assert(sizeof(Compressor) <= 72, "the compressor fits its planned block");

} // namespace fx_core::graph
