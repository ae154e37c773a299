#pragma once

#include "synth_core/voices/modular/patch/json_writer.hpp"

#include <expected>
#include <string>

namespace fx_core::graph {
struct EffectBusesDocument;
}

// The effect buses of a render as compact JSON, for a scene's canonical bytes: no blanks or
// line feeds outside strings, members in a fixed order, the effects graph's own names.
namespace synth_core::modular::patch {

// A fresh buffer holding the bus set's document. Nothing in a bus set can fail to be
// written; the error result is kept for the writers' common contract.
std::expected<std::string, JsonWriteError>
write_effect_buses_json(const fx_core::graph::EffectBusesDocument& buses);

} // namespace synth_core::modular::patch
