#pragma once

#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/patch_error.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <cstdint>
#include <expected>

// Turns a patch document into the compiled program its instrument plays: the validated,
// normalised document laid out as node rows (parameter columns, output spans, cable lists
// and default sources), an evaluation order, the macros, the tuning (equal temperament, a
// key frequency table or a scale laid onto the keys), the voice settings and the prepared
// assets its nodes read (wavetables, spectra, samples; see `prepare_assets`). A step
// sequencer runs on its clock input when a cable feeds it; a musical clock renders its
// quadrature pair when something reads it. The authored document stays with the program.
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
// normalised copy. Refused with the storage-layout error InvalidShape: more than 128 nodes or
// 8 macros, repeated node ids, an output that is not an `Output` node, a cable, route or key
// naming a missing node, port or parameter slot, and a cycle that no unit delay breaks.
// Refused with a text naming the fault: a node reading an asset the patch does not hold, a
// spectral morph playing more partials than a frame of its spectrum holds, a malformed asset
// (`prepare_assets`) and an invalid scale tuning (`scale_key_table`). With a pool, the
// program block and every prepared asset are reserved there (the block's identity is the
// program's and the document's); a refusal gives the pool's error. Nothing is kept of a
// refused document.
std::expected<dsp_core::memory::Shared<storage::ModularProgram>, patch::SourceTransportError>
compile_patch(const patch::PatchDocument& document,
              const dsp_core::memory::ResourcePool& pool = {});

} // namespace synth_core::modular::compile
