#pragma once

#include "synth_core/modular/patch/patch_document.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace fx_core::graph {
struct EffectBusesDocument;
}

// Reads the patch, tuning and effect-bus documents back, for tests and tools: the program
// itself only writes them. The reader is strict: every member must stand where the writer
// puts it (members in order, optional ones left out or present, nothing else), repeated
// parameter keys are kept in order, each number's text is read in its member's own width, and
// null reads as not-a-number or as an absent optional. A failure names what was wrong.
namespace synth_core::testing {

std::expected<modular::patch::PatchDocument, std::string> read_patch_json(std::string_view text);
std::expected<modular::patch::TuningDocument, std::string> read_tuning_json(std::string_view text);
std::expected<fx_core::graph::EffectBusesDocument, std::string>
read_effect_buses_json(std::string_view text);

} // namespace synth_core::testing
