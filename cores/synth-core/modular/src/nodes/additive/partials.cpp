/*
 * Keeps the running phase and contour envelope of a set of sine partials and renders them as an
 * additive oscillator. PartialBank owns the partial states and an optional envelope cache shared
 * by them; its step_envelope supplies one gain per partial and sample. AdditiveNode::render
 * resolves the fundamental, advances each partial, applies envelope and alias fade, and sums the
 * sines. Controls come in fixed-size groups, one per partial, so the group order must match the
 * order of the states.
 */
#include "synth_core/modular/nodes/additive/partials.hpp"

#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

using envelope::ContourEnvelope;
using envelope::ContourSettings;
using envelope::PartialEnvelope;

// Takes the partial groups alone, without the node-wide slots in front. Phases start at 0 and
// gates low, so a gate that is high at the first step counts as a rising edge.
PartialBank PartialBank::create(uint32_t count, bool work_area, float sample_rate,
                                std::span<const float> partial_values) {
    base_core::check(count <= partial_values.size() / PARTIAL_GROUP_SLOTS,
                     "compiled partial controls match storage layout");
    PartialBank bank;
    bank.count = count;
    base_core::check(count <= partial_values.size() / PARTIAL_GROUP_SLOTS,
                     "additive partials need fourteen values each");
    bank.partials.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        const AdditivePartialState state =
            AdditivePartials::build_state(p, partial_values, sample_rate);
        // Stages are narrowed to float because step_envelope later compares the stored settings
        // with raw float controls.
        ContourSettings settings{};
        std::transform(state.stages.begin(), state.stages.end(), settings.begin(),
                       [](double v) { return static_cast<float>(v); });
        bank.partials.push_back(
            PartialState{0.0, ContourEnvelope::create(state.sample_rate, settings), false});
    }
    // Without a work area the pointer stays null, and the envelope calls receive that null cache.
    if (work_area) {
        bank.work_area = std::make_unique<envelope::PartialEnvelopeCache>();
    }
    return bank;
}

ContourSettings PartialBank::settings_of(std::span<const float> group) noexcept {
    base_core::check(group.size() >= PARTIAL_GROUP_SLOTS, "partial control group");
    ContourSettings raw{};
    std::copy_n(group.begin() + 4, raw.size(), raw.begin());
    return raw;
}

// Advances one partial's envelope by a sample and returns its gain. Changed settings go in before
// the gate edge, so a new note starts with them. It must be called once per sample even for a
// silent partial, or its envelope would fall behind.
float PartialBank::step_envelope(PartialState& partial, std::span<const float> group, bool gate,
                                 bool refresh) noexcept {
    ContourEnvelope& envelope = partial.envelope;
    envelope::PartialEnvelopeCache* cache = work_area.get();
    // Controls are compared only on refresh samples; a change made without the flag waits until
    // the next refresh.
    if (refresh) {
        const ContourSettings raw = settings_of(group);
        if (raw != envelope.settings) {
            PartialEnvelope::apply_settings(envelope, cache, raw);
        }
    }
    if (gate && !partial.gate) {
        // Slot 13 matters only on the rising edge; falling edges pass false.
        envelope.gate(true, group[13] >= 0.5f, cache);
    } else if (!gate && partial.gate) {
        envelope.gate(false, false, cache);
    }
    partial.gate = gate;
    const double level = envelope.next_sample(cache);
    const float amount = group[3];
    // Amount 0 bypasses the envelope with a gain of exactly 1, though the envelope has already
    // advanced. Otherwise the gain is blended towards 1: level 0.2 at amount 0.5 gives 0.6.
    if (amount == 0.0f) {
        return 1.0f;
    }
    return static_cast<float>(level) * amount + (1.0f - amount);
}

void PartialBank::start_envelopes(std::span<const float> partial_values) noexcept {
    envelope::PartialEnvelopeCache* cache = work_area.get();
    const std::size_t n =
        std::min<std::size_t>(partials.size(), partial_values.size() / PARTIAL_GROUP_SLOTS);
    for (std::size_t k = 0; k < n; ++k) {
        const auto group = partial_values.subspan(PARTIAL_GROUP_SLOTS * k, PARTIAL_GROUP_SLOTS);
        PartialState& partial = partials[k];
        const ContourSettings raw = settings_of(group);
        if (raw != partial.envelope.settings) {
            PartialEnvelope::apply_settings(partial.envelope, cache, raw);
        }
        partial.envelope.gate(true, group[13] >= 0.5f, cache);
        // Records the gate as already high, so a held gate does not trigger the envelope a second
        // time in the next step_envelope call.
        partial.gate = true;
    }
}

void AdditivePartials::start_envelopes(PartialBank& bank,
                                       std::span<const float> partial_values) noexcept {
    bank.start_envelopes(partial_values);
}

// Fades a partial out before it reaches half the sample rate. At 48000 Hz the fade runs from 19200
// to 21600 Hz. The absolute value treats negative frequencies alike.
double alias_fade(double cycles_per_frame) noexcept {
    const double x = std::fabs(cycles_per_frame);
    if (x <= 0.4) {
        return 1.0;
    }
    // Written as a negated comparison so that NaN also yields silence.
    if (!(x < 0.45)) {
        return 0.0;
    }
    // A smooth cubic with zero slope at both ends: x = 0.425 gives v = 0.5 and a gain of 0.5.
    const double v = (0.45 - x) / 0.05;
    return v * v * (3.0 - 2.0 * v);
}

void set_partial_start_phases(PartialBank& bank, std::span<const float> partial_values,
                              double start_phase) noexcept {
    const std::size_t n =
        std::min<std::size_t>(bank.partials.size(), partial_values.size() / PARTIAL_GROUP_SLOTS);
    for (std::size_t p = 0; p < n; ++p) {
        const double ratio = partial_values[PARTIAL_GROUP_SLOTS * p];
        // Scaling by the ratio keeps the partials aligned as if they shared one starting point:
        // ratio 3 with start phase 0.25 passes 0.75 to start_phase_of.
        bank.partials[p].phase = start_phase_of(ratio * start_phase);
    }
}

AdditiveNode AdditiveNode::create(uint32_t count, bool work_area, float sample_rate,
                                  std::span<const float> partial_values) {
    return AdditiveNode{PartialBank::create(count, work_area, sample_rate, partial_values), {}};
}

float AdditiveNode::render(std::span<const float> inputs, std::span<const float> values,
                           float sample_rate, bool refresh) noexcept {
    base_core::check(values.size() >= ADDITIVE_NODE_SLOTS && inputs.size() >= 5,
                     "additive needs seven control values and five inputs");
    const double f0 = tuning::resolve_frequency(cache, inputs, values);
    const double modulation = static_cast<double>(values[4]) * static_cast<double>(inputs[3]);
    const double rate = sample_rate;
    const bool gate = inputs[4] >= 0.5f;
    // Here the values do include the node-wide slots, which are skipped to reach the partial
    // groups.
    const std::span<const float> groups = values.subspan(ADDITIVE_NODE_SLOTS);
    const std::size_t n =
        std::min<std::size_t>(groups.size() / PARTIAL_GROUP_SLOTS, bank.partials.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto group = groups.subspan(PARTIAL_GROUP_SLOTS * k, PARTIAL_GROUP_SLOTS);
        PartialState& partial = bank.partials[k];
        const double ratio = group[0];
        const double x = f0 * ratio / rate;
        // The sine uses the phase from before the advance, so a start phase is heard unshifted on
        // the first sample.
        const double before = partial.phase;
        partial.phase = wrap_phase_step(partial.phase, x);
        const double factor = bank.step_envelope(partial, group, gate, refresh);
        const double fade = alias_fade(x);
        const double level = group[1];
        // Skips only the sine; phase and envelope have already moved on, so a partial whose level
        // returns continues in place.
        if (level != 0.0 && fade != 0.0) {
            sum += factor *
                   std::sin(ratio * modulation +
                            2.0 * std::numbers::pi * (before + static_cast<double>(group[2]))) *
                   level * fade;
        }
    }
    return static_cast<float>(static_cast<double>(values[3]) * sum);
}

} // namespace synth_core::modular::nodes
