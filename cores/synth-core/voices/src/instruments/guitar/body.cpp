/*
 * Shapes a string's signal into that of a guitar body: three parallel band-passes are mixed with
 * the direct sound, then pass a high-pass and a low-pass. GuitarBody::process does this one sample
 * at a time on the filter objects. GuitarBodyRun does the same on copies, with the three
 * band-passes side by side in vector lanes. A run is used in the order fits, construction, step
 * for each sample, then finish, and until finish the body's own filter states are out of date.
 */
#include "synth_core/voices/instruments/guitar/body.hpp"

#include <algorithm>

namespace synth_core::instruments::guitar {

namespace {

// Centre frequencies in hertz for a body size of 1, paired by index with the Q values below.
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

// The resonators' bands mixed with the direct sound.
float resonator_mix(float b1, float b2, float b3, float x, float mix) noexcept {
    // The divisors repeat RESONANCE_Q and must change along with it. `mix` scales the resonances
    // alone, so at 0 the result is still 0.72 * x.
    return mix * (0.54f * b1 / 6.5f + 0.3f * b2 / 8.5f + 0.18f * b3 / 7.0f) + 0.72f * x;
}

// The resonators' mix, then the body's high-pass and low-pass.
float after_resonators(std::array<filter_core::svf::Svf32, 5>& filters, float b1, float b2,
                       float b3, float x, float mix) noexcept {
    const float y = resonator_mix(b1, b2, b3, x, mix);
    const float high = output_of(filters[3].process(y), filters[3].response);
    return output_of(filters[4].process(high), filters[4].response);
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
    // The cutoff follows low sample rates down: 16000 Hz gives 5120 Hz, while 48000 Hz would give
    // 15360 and is held at 8500.
    body.filters[4].set_cutoff_q(std::min(0.32f * body.filters[4].sample_rate, 8500.0f), 0.7f);
    return body;
}

// A larger body resonates lower: size 1.4 moves 110 Hz to about 78.6, and 0.7 moves it to about
// 157. The size is a divisor and must not be zero.
void GuitarBody::set_size(float body_size) noexcept {
    for (std::size_t i = 0; i < 3; ++i) {
        filters[i].set_cutoff_q(RESONANCES[i] / body_size, RESONANCE_Q[i]);
    }
}

// Flattened: the five filter steps inline, in the same order and operations.
[[gnu::flatten]] float GuitarBody::process(float x, float mix) noexcept {
    const float b1 = output_of(filters[0].process(x), filters[0].response);
    const float b2 = output_of(filters[1].process(x), filters[1].response);
    const float b3 = output_of(filters[2].process(x), filters[2].response);
    return after_resonators(filters, b1, b2, b3, x, mix);
}

// step has the band, high and low outputs built in, so a body with other responses must go through
// process instead.
bool GuitarBodyRun::fits(const GuitarBody& body) noexcept {
    return body.filters[0].response == SVF_BANDPASS && body.filters[1].response == SVF_BANDPASS &&
           body.filters[2].response == SVF_BANDPASS && body.filters[3].response == SVF_HIGHPASS &&
           body.filters[4].response == SVF_LOWPASS;
}

GuitarBodyRun::GuitarBodyRun(GuitarBody& body) noexcept : body_(&body) {
    const auto lanes = [&](auto field) {
        // The fourth lane is padding. Its zero coefficients and states keep it at zero, and finish
        // ignores it.
        return Lanes{body.filters[0].*field, body.filters[1].*field, body.filters[2].*field, 0.0f};
    };
    using filter_core::svf::Svf32;
    a1_ = lanes(&Svf32::a1);
    a2_ = lanes(&Svf32::a2);
    a3_ = lanes(&Svf32::a3);
    ic1_ = lanes(&Svf32::ic1eq);
    ic2_ = lanes(&Svf32::ic2eq);
    const auto stage = [](const Svf32& f) {
        return Stage{f.a1, f.a2, f.a3, f.k, f.ic1eq, f.ic2eq};
    };
    high_ = stage(body.filters[3]);
    low_ = stage(body.filters[4]);
}

// filter_core::svf::detail::step lane by lane, then what process does with the bands.
[[gnu::flatten]] float GuitarBodyRun::step(float x, float mix) noexcept {
    const Lanes d = x - ic2_;
    const Lanes band = a2_ * d + a1_ * ic1_;
    const Lanes low = a3_ * d + (ic2_ + a2_ * ic1_);
    // The states are updated last because both outputs above need their old values.
    ic1_ = 2.0f * band - ic1_;
    ic2_ = 2.0f * low - ic2_;
    const float y = resonator_mix(band[0], band[1], band[2], x, mix);
    const float high = filter_core::svf::detail::step(high_, y).high;
    return filter_core::svf::detail::step(low_, high).low;
}

// Writes back the filter states alone, since step leaves the coefficients as they were.
void GuitarBodyRun::finish() noexcept {
    for (std::size_t f = 0; f < 3; ++f) {
        body_->filters[f].ic1eq = ic1_[f];
        body_->filters[f].ic2eq = ic2_[f];
    }
    body_->filters[3].ic1eq = high_.ic1eq;
    body_->filters[3].ic2eq = high_.ic2eq;
    body_->filters[4].ic1eq = low_.ic1eq;
    body_->filters[4].ic2eq = low_.ic2eq;
}

// A GuitarBodyRun taken earlier still holds the old states, so it has to be built anew after this.
void GuitarBody::clear() noexcept {
    for (filter_core::svf::Svf32& filter : filters) {
        filter.ic1eq = 0.0f;
        filter.ic2eq = 0.0f;
    }
}

} // namespace synth_core::instruments::guitar
