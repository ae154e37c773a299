#pragma once

#include "synth_core/modular/patch/node_kind.hpp"

#include <cstdint>
#include <vector>

// Node kinds for tests and tools that walk the whole modular vocabulary.
namespace synth_core::testing {

// The kind of `tag` whose catalog-selecting member (a count, or the comb's or slew's mode
// byte) is `selector`; its other members take fixed values.
modular::patch::NodeKind modular_kind(modular::patch::NodeKindTag tag, uint8_t selector);

// The selector values worth visiting for `tag`: counts 0 to 65 for the kinds selected by a
// count, the mode bytes of the comb and the slew, 0 for every other kind.
std::vector<uint8_t> modular_kind_selectors(modular::patch::NodeKindTag tag);

} // namespace synth_core::testing
