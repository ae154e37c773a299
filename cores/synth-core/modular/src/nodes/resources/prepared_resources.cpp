/*
 * Prepares data that nodes use while rendering: comb delay layouts, grain window tables, unison
 * voices, additive partial states and the combined resource set. PreparedResources::build derives
 * the external sample rate, makes a ResourcePlan and lets it build everything from the optional
 * reservation, with the comb layouts and window tables coming back through the helpers here.
 * PreparedResources::clone_for_twin makes a second set from an existing one by cloning handles, so
 * nothing is planned or computed again.
 */
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"

#include "synth_core/modular/nodes/resources/plan.hpp"
#include "synth_core/modular/storage/construction/construction.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace synth_core::modular::nodes {

namespace {

using dsp_core::memory::Reservation;

// Prints the code first because the failure text does not carry it: 0 is the internal rate, 1 the
// minimum frequency and 2 the sample count.
[[noreturn]] void comb_failure(int code) noexcept {
    std::fprintf(stderr, "prepared comb construction and bounded internal sample rate: code %d\n",
                 code);
    base_core::fail_check("prepared comb construction and bounded internal sample rate");
}

} // namespace

// Returns one layout per node, so the result can be indexed by node; nodes of other kinds keep a
// default layout.
std::vector<CombLayout> CombLayout::plan_for_nodes(std::size_t count,
                                                   const storage::ModularProgram& program,
                                                   float internal_rate) {
    base_core::check(count <= program.nodes.size(), "comb layouts for the program's nodes");
    std::vector<CombLayout> layouts(count);
    for (std::size_t i = 0; i < count; ++i) {
        const patch::NodeKind& kind = program.nodes[i].compiled.kind;
        if (kind.tag() != patch::NodeKindTag::CombResonator) {
            continue;
        }
        const double rate = internal_rate;
        if (!std::isfinite(rate) || rate < 8000.0 || rate > 1536000.0) {
            comb_failure(0);
        }
        const uint16_t minimum = kind.minimum_frequency_hz();
        // This also rules out a zero divisor below. Together with the rate limit it bounds the
        // longest period at 1536000 / 20 = 76800 samples.
        if (minimum < 20 || minimum > 1000) {
            comb_failure(1);
        }
        const double samples = std::ceil(rate / minimum);
        if (!(samples >= 0.0 && samples < 0x1p61 - 4.0)) {
            comb_failure(2);
        }
        // One period of the lowest frequency, rounded up, plus four samples, at eight bytes each.
        // At 44100 Hz and a minimum of 32 Hz, 1378.125 becomes 1379, the capacity 1383 and the
        // size 11064 bytes.
        const auto capacity = static_cast<uint64_t>(samples) + 4;
        layouts[i] = {1, rate, capacity, 8 * capacity, minimum};
    }
    return layouts;
}

// Evaluates the first `points` values of the curve. Reserving up front keeps the table to a single
// allocation, which is what the plan counts for it.
std::vector<double> grain_window_table(std::size_t points, const sample::GrainWindowSpec& spec) {
    std::vector<double> table;
    table.reserve(points);
    for (std::size_t k = 0; k < points; ++k) {
        table.push_back(spec.value_at(k));
    }
    return table;
}

// Voices differ only in their spread. A NaN sample rate becomes 8000, because fmax returns the
// other operand.
std::vector<UnisonVoice> UnisonVoices::build(std::size_t count, float sample_rate,
                                             uint8_t waveform) {
    const float rate = std::fmax(sample_rate, 8000.0f);
    const float normalised = std::fmin(0.45f * rate, 440.0f) / rate;
    const float quarter = normalised / 4.0f;
    const float floor = 1.0f / (0.15f * rate);
    // At 48000 Hz the quarter is about 0.00229 and the floor about 0.00014, so smoothing is about
    // 0.9977.
    const float smoothing = 1.0f - (std::isnan(quarter) ? floor : std::max(floor, quarter));
    std::vector<UnisonVoice> voices;
    voices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        UnisonVoice voice;
        // Spreads the voices evenly over -1 to 1: five voices get -1, -0.5, 0, 0.5 and 1. A single
        // voice sits at 0, which also avoids dividing by zero.
        voice.spread = count == 1 ? 0.0 : 2.0 * double(i) / double(count - 1) - 1.0;
        voice.sample_rate = rate;
        voice.normalised_rate = normalised;
        voice.smoothing = smoothing;
        voice.waveform = waveform;
        voices.push_back(voice);
    }
    return voices;
}

AdditivePartialState AdditivePartials::build_state(std::size_t partial,
                                                   std::span<const float> partial_values,
                                                   double sample_rate) noexcept {
    base_core::check(partial_values.size() >= 14 * (partial + 1),
                     "additive partials need fourteen values each");
    // Finiteness is tested first because clamp would let NaN through; an infinite rate also
    // becomes 48000 instead of the upper limit.
    const double rate =
        std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0, 1536000.0) : 48000.0;
    envelope::ContourSettings raw{};
    // Each partial owns fourteen consecutive values, with its contour settings starting at the
    // fifth: partial 2 reads from index 14 * 2 + 4 = 32.
    std::copy_n(partial_values.begin() + 14 * partial + 4, raw.size(), raw.begin());
    const envelope::ContourSettings sanitised = envelope::ContourStages::sanitise(raw);
    AdditivePartialState state;
    std::copy(sanitised.begin(), sanitised.end(), state.stages.begin());
    state.sample_rate = rate;
    return state;
}

std::vector<AdditivePartialState>
AdditivePartials::build_states(std::size_t partials, std::span<const float> partial_values,
                               double sample_rate) {
    base_core::check(partial_values.size() >= 14 * partials,
                     "additive partials need fourteen values each");
    std::vector<AdditivePartialState> states;
    states.reserve(partials);
    for (std::size_t i = 0; i < partials; ++i) {
        states.push_back(build_state(i, partial_values, sample_rate));
    }
    return states;
}

// ResourcePlan::plan multiplies by the quality factor itself, so the internal rate is divided
// first: 192000 at factor 4 is passed as 48000. Exceeding the limits or overflowing the cost sum
// fails the check.
PreparedResources PreparedResources::build(const storage::ModularProgram& program,
                                           float internal_rate,
                                           std::optional<Reservation> reservation) {
    const float sample_rate = internal_rate / static_cast<float>(program.quality_factor());
    const auto construction = storage::StorageConstruction::of(program, internal_rate);
    const auto plan = ResourcePlan::plan(program, sample_rate, construction);
    base_core::check(plan.has_value(), "prepared resources fit their limits");
    return plan->build({program.nodes.size(), program.nodes.size(), program.templates.size()},
                       std::move(reservation));
}

// The expected counts are checked before anything is cloned. Comb layouts are plain values and are
// copied; the other resources go through their handles, and no reservation is needed.
PreparedResources PreparedResources::clone_for_twin(const Counts& expected) const {
    base_core::check(expected.grain_windows == grain_windows.size(),
                     "cold twin uses its owner's grain windows");
    base_core::check(expected.comb_layouts == comb_layouts.size(),
                     "cold twin uses its owner's comb layouts");
    base_core::check(expected.template_items == template_items.size(),
                     "cold twin uses its owner's template items");
    PreparedResources twin;
    twin.owner = owner.clone();
    twin.grain_windows.reserve(grain_windows.size());
    for (const auto& window : grain_windows) {
        twin.grain_windows.push_back(window.clone());
    }
    twin.comb_layouts = comb_layouts;
    twin.tables = tables.clone();
    twin.prefilter = prefilter.clone();
    twin.template_items.reserve(template_items.size());
    for (const TemplateItem& item : template_items) {
        twin.template_items.push_back(item.clone());
    }
    twin.return_plan = return_plan.clone();
    twin.internal_rate = internal_rate;
    twin.window_bytes = window_bytes;
    return twin;
}

} // namespace synth_core::modular::nodes
