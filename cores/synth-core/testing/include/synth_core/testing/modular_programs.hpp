#pragma once

#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <cstdint>
#include <optional>

// Small compiled modular programs for the tests and benchmarks of the engine's parts: a patch
// document compiled as an application compiles one, then shared as a descriptor holds it.
namespace synth_core::testing {

struct SmallPatch {
    uint8_t quality = 0; // 0, 1, 2: rendered at x1, x2, x4
    bool monophonic = false;
};

// A sine oscillator at the voice frequency played on both sides of the output; the voice
// envelope attacks in 5 ms, sustains at 0.7 after 50 ms and releases in 50 ms; gain 0.5.
// Schema 27.
modular::patch::PatchDocument small_patch_document(SmallPatch options = {});

// The small patch compiled, as a value a test may change (a latency count, a work model)
// before sharing it.
modular::storage::ModularProgram small_program(SmallPatch options = {});

// A new shared block holding `program`; with a pool its block is reserved there, so the
// pool is the program's identity.
dsp_core::memory::Shared<modular::storage::ModularProgram>
share_program(modular::storage::ModularProgram program,
              const dsp_core::memory::ResourcePool& pool = {});

// A modular descriptor playing `program` on `voices` voices (0: the factory's default).
instrument::InstrumentSpec
modular_spec_of(dsp_core::memory::Shared<modular::storage::ModularProgram> program,
                uint64_t voices = 0);

// The storage the factory's modular instrument of `program` admits to a pool: the total
// of its storage recipe at `rate` for the voices the factory gives a descriptor asking for
// `voices`.
dsp_core::memory::StorageSize
modular_instrument_storage(const modular::storage::ModularProgram& program, uint64_t voices = 0,
                           float rate = 48000.0f);

} // namespace synth_core::testing
