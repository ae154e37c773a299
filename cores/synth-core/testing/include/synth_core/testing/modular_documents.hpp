#pragma once

#include "fx_core/graph/buses.hpp"
#include "synth_core/modular/patch/patch_document.hpp"

#include <cstdint>
#include <random>

// Seeded generators of patch, tuning and effect-bus documents for property tests and tools.
// They reach every record, variant and omission, and the awkward values: not-a-number with
// any payload, infinities, negative zero, subnormals, values on both sides of the plain and
// scientific number forms, repeated parameter keys, and names holding control characters,
// quotes, backslashes and multi-byte characters.
namespace synth_core::testing {

modular::patch::PatchDocument random_patch_document(std::mt19937_64& random);
modular::patch::TuningDocument random_tuning_document(std::mt19937_64& random);
fx_core::graph::EffectBusesDocument random_effect_buses(std::mt19937_64& random);

// The effect kind with tag `tag` (0..=11) and its members' defaults.
fx_core::graph::EffectNodeKind effect_node_kind(uint8_t tag);
inline constexpr uint8_t EFFECT_NODE_KIND_COUNT = 12;

} // namespace synth_core::testing
