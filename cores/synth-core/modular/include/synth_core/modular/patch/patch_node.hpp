#pragma once

#include "synth_core/modular/patch/identifiers.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

// One node of a patch: its identifier, kind, per-node laws and authored parameter values.
namespace synth_core::modular::patch {

using Binary32Parameters = std::vector<std::pair<ParameterId, float>>;
using Binary64Parameters = std::vector<std::pair<ParameterId, double>>;

// A node's authored values in one precision (the alternative's index is the precision tag),
// in the order they were authored; a key may appear more than once.
using NodeParameters = std::variant<Binary32Parameters, Binary64Parameters>;

struct PatchNode {
    NodeId id;
    NodeKind kind;
    std::optional<uint32_t> stochastic_identity;
    std::optional<SyncFilter> sync_filter;
    PhaseSourceLaw phase_source_law = PhaseSourceLaw::LegacyPoint;
    LawAccuracy lfo_phase_law = LawAccuracy::LegacyF32;
    LawAccuracy oscillator_phase_law = LawAccuracy::LegacyF32;
    NumericPrecision oscillator_tuning_law = NumericPrecision::LegacyF32;
    NumericsLaw oscillator_precision = NumericsLaw::Original;
    LawAccuracy envelope_law = LawAccuracy::LegacyF32;
    NumericsLaw filter_numerics = NumericsLaw::Original;
    NumericsLaw function_numerics = NumericsLaw::Original;
    NumericsLaw fm_numerics = NumericsLaw::Original;
    NodeParameters parameters;

    bool operator==(const PatchNode&) const = default;
};

// Whether any node is a contour envelope or carries a partial envelope key (tags 174 to 184)
// in either precision.
bool uses_contour_features(std::span<const PatchNode> nodes) noexcept;

} // namespace synth_core::modular::patch
