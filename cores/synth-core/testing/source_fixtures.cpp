/*
 * Builds the wavetable and phase reconstruction objects that a source needs before it can render:
 * banks, shared tables and a template item bound to a sample rate. Raw frames come from the
 * wavetable fixtures, and each validated result is wrapped in a shared handle.
 */
#include "synth_core/testing/source_fixtures.hpp"

#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"

#include "base_core/check.hpp"

namespace synth_core::testing {

using namespace modular::nodes;

// Levels that `create` rejects fail the check before the optional is dereferenced.
WavetableBankHandle wavetable_bank(std::vector<wavetable::WavetableBankLevel> levels) {
    auto bank = wavetable::WavetableBank::create(std::move(levels));
    base_core::check(bank.has_value(), "fixture wavetable bank");
    return std::make_shared<const wavetable::WavetableBank>(std::move(*bank));
}

WavetableBankHandle shape_bank() {
    std::vector<wavetable::WavetableBankLevel> levels;
    for (auto& level : shape_levels()) {
        // The frames can be moved out because `shape_levels` returns a fresh list on every call.
        levels.push_back({level.harmonic_limit, std::move(level.frames)});
    }
    return wavetable_bank(std::move(levels));
}

PreparedResources source_resources() {
    // Both tables are function statics, built on the first call and shared by every later result,
    // so repeated calls cost only handle copies.
    static const auto plan = std::make_shared<const phase_reconstruction::PhaseSourcePlan>(
        phase_reconstruction::PhaseSourcePlan::build());
    static const auto kernel = std::make_shared<const phase_reconstruction::MomentPrefilterKernel>(
        phase_reconstruction::MomentPrefilterKernel::build());
    PreparedResources resources;
    resources.tables = SharedHandle<phase_reconstruction::PhaseSourcePlan>(plan);
    resources.prefilter = SharedHandle<phase_reconstruction::MomentPrefilterKernel>(kernel);
    return resources;
}

// Goes from bank levels to a template, then to geometry for `rate`, and finally to an item that
// holds the geometry. The item is tied to that rate, so another rate needs another call.
TemplateItem bound_item(const wavetable::WavetableBank& bank, double rate) {
    std::vector<wavetable::reconstruction::WavetableLevel> levels;
    for (const auto& level : bank.levels()) {
        levels.push_back({level.harmonic_limit, level.frames});
    }
    auto wavetable = wavetable::reconstruction::WavetableTemplate::from_frames(levels);
    base_core::check(wavetable.has_value(), "fixture template");
    auto geometry = bind_geometry(std::move(*wavetable), rate);
    return TemplateItem::bound(phase_reconstruction::GeometryHandle(
        std::make_shared<const wavetable::reconstruction::WavetableGeometry>(std::move(geometry))));
}

} // namespace synth_core::testing
