/*
 * Supplies complete voice programs and turns a program into a voice that can be played. The
 * programs share one shape: a source at index 0 feeds both inputs of an output node at index 1.
 * `VoiceFixture::build` prepares resources and a storage plan before it creates the voice, and
 * `start_voice_note` then puts that voice into its sounding state.
 */
#include "synth_core/testing/voice_fixture.hpp"

#include "synth_core/testing/source_fixtures.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace synth_core::testing {

NodeFixture output_node_fixture() {
    NodeFixture f = NodeFixture::of(modular::patch::NodeKind::output());
    f.node.input_count = 2;
    f.node.output_count = 2;
    return f.set(0, 1.0).set(1, 0.0);
}

ProgramFixture sine_voice_program(uint8_t quality) {
    ProgramFixture f = ProgramFixture::of(
        {NodeFixture::oscillator(modular::patch::Waveform::Sine, 0), output_node_fixture()});
    // Input 0 of the source takes the note frequency as its default, so no cable is needed there.
    // The same source output goes to both inputs of the output node.
    f.default_source(0, 0, modular::nodes::DefaultSource::Frequency)
        .connect(0, 0, 1, 0)
        .connect(0, 0, 1, 1);
    f.program.quality = quality;
    f.program.voice.gain = 0.5f;
    f.program.voice.velocity_amount = 1.0f;
    return f.finish(1);
}

// Key 69 gets 440 Hz and every 12 keys double the frequency: key 81 gives 880 and key 57 gives
// 220.
void map_equal_tempered_keys(modular::storage::ModularProgram& program) {
    for (std::size_t key = 0; key < program.key_frequencies.size(); ++key) {
        program.key_frequencies[key] = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
}

// Key frequencies are filled in here, unlike in `sine_voice_program`, which leaves them as they
// were.
modular::storage::ModularProgram
moment_wavetable_program(wavetable::reconstruction::WavetableTemplate wavetable) {
    modular::nodes::NodeLaws laws;
    laws.source_law = modular::patch::PhaseSourceLaw::Moment20;
    NodeFixture wave =
        NodeFixture::of(modular::patch::NodeKind::wavetable(modular::patch::WavetableId{0}), laws);
    wave.node.asset_resolved = true;
    wave.node.input_count = 5;
    wave.set(4, 0.5);
    ProgramFixture f = ProgramFixture::of({wave, output_node_fixture()});
    f.default_source(0, 0, modular::nodes::DefaultSource::Frequency)
        .connect(0, 0, 1, 0)
        .connect(0, 0, 1, 1);
    f.finish(1);
    // The program is taken out only after `finish`, so its cable sources are already flat indices.
    modular::storage::ModularProgram program = std::move(f.program);
    program.wavetables = {shape_bank()};
    program.templates = {modular::storage::ProgramTemplate{
        dsp_core::memory::Shared<wavetable::reconstruction::WavetableTemplate>::create(
            std::nullopt, std::move(wavetable))}};
    // Must agree with the length of `templates`, which holds one entry.
    program.template_count = 1;
    map_equal_tempered_keys(program);
    return program;
}

VoiceFixture VoiceFixture::build(const modular::storage::ModularProgram& program, float sample_rate,
                                 uint64_t index) {
    VoiceFixture b;
    b.program =
        dsp_core::memory::Shared<modular::storage::ModularProgram>::create(std::nullopt, program);
    // Resources are built for the internal rate, the planned output rate times the quality factor,
    // while the plan and the voice receive the plain sample rate. Mixing up the two would prepare
    // resources for the wrong rate whenever they differ.
    const float internal = modular::storage::planned_output_rate(sample_rate) *
                           static_cast<float>(program.quality_factor());
    b.resources = modular::nodes::PreparedResources::build(program, internal, std::nullopt);
    auto plan =
        modular::storage::VoiceStoragePlan::compute(program, sample_rate, 1, program.voice_mode);
    base_core::check(plan.has_value(), "fixture voice must plan");
    b.plan = *plan;
    b.voice = modular::runtime::ModularVoice::create(b.program.clone(), sample_rate, index, {},
                                                     b.resources, b.plan);
    return b;
}

// `pitch` and `key_frequency` are stored independently; neither is derived from the other, so the
// caller must pass a matching pair.
void start_voice_note(modular::runtime::ModularVoice& voice, float pitch, float velocity,
                      double key_frequency) noexcept {
    voice.pitch = pitch;
    voice.key_frequency = key_frequency;
    voice.velocity = velocity;
    voice.gate = true;
    // Clears any fade left from earlier use, so the note starts at full gain.
    voice.fading = false;
    voice.fade_gain = 1.0f;
    voice.envelope.gate_on();
}

} // namespace synth_core::testing
