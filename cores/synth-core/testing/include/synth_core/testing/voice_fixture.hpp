#pragma once

#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/proven/wavetable/reconstruction/template.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <cstdint>

// A modular voice built for tests, probes and benchmarks from a fixture program, with what it
// was built from, and a note start that sets what the host's note path sets on the voice.
namespace synth_core::testing {

// Output node with gain 1 and balance 0 (two inputs, two outputs).
NodeFixture output_node_fixture();

// A sine oscillator at the voice frequency into both channels of an output node.
ProgramFixture sine_voice_program(uint8_t quality);

// Fills the program's key table with equal-tempered frequencies, key 69 at 440 Hz.
void map_equal_tempered_keys(modular::storage::ModularProgram& program);

// A moment20 wavetable (the checked source, frame position 0.5) playing `wavetable` at the
// voice frequency into both output channels; wavetable 0 is the shape bank, the keys are
// equal-tempered.
modular::storage::ModularProgram
moment_wavetable_program(wavetable::reconstruction::WavetableTemplate wavetable);

struct VoiceFixture {
    dsp_core::memory::Shared<modular::storage::ModularProgram> program;
    modular::nodes::PreparedResources resources;
    modular::storage::VoiceStoragePlan plan;
    modular::runtime::ModularVoice voice;

    // The program's resources at its internal rate, a one-voice plan and voice `index`.
    static VoiceFixture build(const modular::storage::ModularProgram& program,
                              float sample_rate = 48000.0f, uint64_t index = 0);
};

// Pitch, key frequency, velocity, gate on, no fade, the envelope's attack.
void start_voice_note(modular::runtime::ModularVoice& voice, float pitch, float velocity,
                      double key_frequency = 440.0) noexcept;

} // namespace synth_core::testing
