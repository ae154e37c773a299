#pragma once

#include "synth_core/synth/modular/patch/node_kind.hpp"
#include "synth_core/synth/modular/patch/patch_error.hpp"
#include "synth_core/synth/modular/storage/program.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <cstdint>
#include <expected>

// Turns a patch document into the compiled program its instrument plays: the validated,
// normalised document laid out as node rows (parameter columns, output spans, cable lists
// and default sources), an evaluation order, the macros, the tuning and the voice settings.
// The authored document stays with the program.
namespace synth_core::modular::patch {
struct PatchDocument;
}

namespace synth_core::modular::compile {

// A node kind's signal ports.
struct PortCounts {
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    bool operator==(const PortCounts&) const = default;
};

PortCounts port_counts(const patch::NodeKind& kind) noexcept;

// Validates the document (an invalid one gives the invalid-patch error) and compiles its
// normalised copy. Refused with the storage-layout error InvalidShape: documents holding
// wavetable, spectrum or sample assets or nodes naming one, scale tunings, more than 128
// nodes or 8 macros, repeated node ids, an output that is not an `Output` node, a cable,
// route or key naming a missing node, port or parameter slot, and a cycle that no unit delay
// breaks. With a pool, the program block is reserved there (its identity is the program's and
// the document's); a refusal gives the pool's error.
std::expected<dsp_core::memory::Shared<storage::ModularProgram>, patch::SourceTransportError>
compile_patch(const patch::PatchDocument& document,
              const dsp_core::memory::ResourcePool& pool = {});

} // namespace synth_core::modular::compile
