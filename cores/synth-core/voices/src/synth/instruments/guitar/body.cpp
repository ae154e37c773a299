/*
 * Colours a signal with five state-variable filters. Three band-passes run in parallel on the
 * input, and their weighted sum joins the dry signal before a high-pass and a low-pass in series.
 * The filters carry state from sample to sample, so samples must arrive in order, with clear
 * between unrelated sounds.
 */
#include "synth_core/synth/instruments/guitar/body.hpp"

#include <algorithm>

namespace synth_core::instruments::guitar {

namespace {

constexpr std::array<float, 3> RESONANCES = {110.0f, 205.0f, 435.0f};
constexpr std::array<float, 3> RESONANCE_Q = {6.5f, 8.5f, 7.0f};

float output_of(const filter_core::svf::SvfOutputs<float>& out, uint8_t mode) noexcept {
    switch (mode) {
    case SVF_LOWPASS:
        return out.low;
    case SVF_BANDPASS:
        return out.band;
    default:
        return out.high;
    }
}

} // namespace

GuitarBody GuitarBody::create(float sample_rate, float body_size) noexcept {
    GuitarBody body;
    for (filter_core::svf::Svf32& filter : body.filters) {
        filter = filter_core::svf::Svf32::create(sample_rate);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        body.filters[i].response = SVF_BANDPASS;
    }
    body.filters[3].response = SVF_HIGHPASS;
    body.filters[4].response = SVF_LOWPASS;
    body.set_size(body_size);
    body.filters[3].set_cutoff_q(48.0f, 0.7f);
    // The cutoff scales with low sample rates: 22050 Hz gives 7056 Hz, while 48000 Hz meets the
    // 8500 Hz cap.
    body.filters[4].set_cutoff_q(std::min(0.32f * body.filters[4].sample_rate, 8500.0f), 0.7f);
    return body;
}

void GuitarBody::set_size(float body_size) noexcept {
    for (std::size_t i = 0; i < 3; ++i) {
        // Size divides the frequency, so it must not be zero: size 2 moves the 110 Hz resonance to
        // 55 Hz.
        filters[i].set_cutoff_q(RESONANCES[i] / body_size, RESONANCE_Q[i]);
    }
}

// Flattened: the five filter steps inline, in the same order and operations.
[[gnu::flatten]] float GuitarBody::process(float x, float mix) noexcept {
    const float b1 = output_of(filters[0].process(x), filters[0].response);
    const float b2 = output_of(filters[1].process(x), filters[1].response);
    const float b3 = output_of(filters[2].process(x), filters[2].response);
    // The divisors repeat RESONANCE_Q and must change with it. Mix scales only the resonances; the
    // dry share stays at 0.72.
    const float y = mix * (0.54f * b1 / 6.5f + 0.3f * b2 / 8.5f + 0.18f * b3 / 7.0f) + 0.72f * x;
    const float high = output_of(filters[3].process(y), filters[3].response);
    return output_of(filters[4].process(high), filters[4].response);
}

void GuitarBody::clear() noexcept {
    for (filter_core::svf::Svf32& filter : filters) {
        // Only the integrator memories are zeroed; tuning and responses survive.
        filter.ic1eq = 0.0f;
        filter.ic2eq = 0.0f;
    }
}

} // namespace synth_core::instruments::guitar
