// The modular instrument's observation probe and effective controls: the probe's refusals
// with their texts, the voice it picks, a parameter's present, authored and effective values,
// and a node output read while the voice renders.
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace modular_probe_test {

namespace {

using dsp_core::memory::Shared;
using synth_core::instrument::CompactProbeResult;
using synth_core::instrument::NewestVoice;
using synth_core::instrument::ProbePoint;
using synth_core::instrument::ProbePrecision;
using synth_core::instrument::ProbeRequest;
using synth_core::instrument::ProbeValue;
using synth_core::instrument::VoiceByIdentity;
using synth_core::instrument::VoiceByIndex;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::patch::ParameterId;
using synth_core::modular::patch::ParameterKey;
using synth_core::modular::patch::ParameterTag;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::storage::ModularProgram;

// Used both as an index into the oscillator's catalog and as the column in the effective rows.
constexpr std::size_t LEVEL = 3; // the oscillator's level slot

// A sine oscillator (node id 1) into the output (node id 2), every key tuned.
ModularProgram sine_program() {
    ModularProgram program = synth_core::testing::sine_voice_program(0).program;
    for (std::size_t key = 0; key < program.key_frequencies.size(); ++key) {
        // Equal temperament around key 69 = 440 Hz; key 57 gets 440 * 2^-1 = 220.
        program.key_frequencies[key] = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return program;
}

// Builds at 48000 Hz with four voices unless told otherwise, so slots run from 0 to 3. A gtest
// ASSERT can only be used in a function returning void, so a failure is recorded and null is
// returned.
std::unique_ptr<ModularInstrument> build(ModularProgram program, uint64_t voices = 4) {
    auto built = ModularInstrument::build(Shared<ModularProgram>::create(std::nullopt, program),
                                          48000.0f, voices);
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
}

// Goes through the catalog of the first node, which must be the oscillator, so that the address
// carries the node's id and not its position.
uint64_t level_address(const ModularProgram& program) {
    const auto catalog =
        synth_core::modular::nodes::parameter_catalog(program.nodes[0].compiled.kind);
    return ParameterKey{{program.nodes[0].id}, catalog[LEVEL].key}.pack();
}

void render(ModularInstrument& m, std::size_t frames) {
    std::vector<float> left(frames, 0.0f);
    std::vector<float> right(frames, 0.0f);
    m.render(left, right);
}

// Fills the request's slots from 0 in the order given, so a default ProbePoint in the list leaves
// an empty slot and keeps the later ones in place. Slots past the list keep their defaults, and
// the list must not be longer than the request's points.
ProbeRequest request_of(std::initializer_list<ProbePoint> points) {
    ProbeRequest request;
    std::size_t i = 0;
    for (const ProbePoint& point : points) {
        request.points[i++] = point;
    }
    return request;
}

// A refusal is reported in a fixed order: an empty request, then the first bad address, then the
// voice, then whether its note has rendered. The table is run with no note playing, so address
// errors must win over the missing voice. The number in a text is the slot in the request, with
// empty slots counted.
TEST(ModularProbe, RefusalsCarryTheirTexts) {
    const ModularProgram program = sine_program();
    const auto m = build(program);
    const uint64_t level = level_address(program);
    const ProbePoint oscillator = ProbePoint::of_output(1, 0);
    // An oscillator has no cutoff.
    const uint64_t cutoff = ParameterKey{{1}, ParameterId{ParameterTag::Cutoff}}.pack();

    const struct {
        ProbeRequest request;
        const char* text;
    } before_notes[] = {
        {ProbeRequest{}, "select at least one graph signal or parameter"},
        {request_of({ProbePoint::of_output(9, 0)}), "graph probe address 0 is unavailable"},
        // Addresses are checked in slot order before a voice is looked for.
        {request_of({oscillator, ProbePoint{}, ProbePoint::of_output(1, 1)}),
         "graph probe address 2 is unavailable"},
        {request_of({oscillator, ProbePoint::of_parameter(cutoff)}),
         "graph probe address 1 is unavailable"},
        {request_of({ProbePoint::of_parameter(level | 0xffff'ffffull)}),
         "graph probe address 0 is unavailable"},
        {request_of({oscillator, ProbePoint::of_parameter(level)}),
         "selected voice is not audible"},
    };
    for (const auto& c : before_notes) {
        const auto probed = m->probe(c.request);
        ASSERT_FALSE(probed.has_value()) << c.text;
        EXPECT_EQ(probed.error().message(), c.text);
        EXPECT_EQ(m->probe_compact(c.request).error(), probed.error()) << c.text;
    }

    m->note_on(69, 0.0f, 0.8f);
    const ProbeRequest request = request_of({oscillator});
    // The note has a voice from note_on but no node output until a frame is rendered.
    EXPECT_EQ(m->probe(request).error().message(), "selected note has not rendered yet");
    render(*m, 16);
    ASSERT_TRUE(m->probe(request).has_value());
    // Another slot than the sounding one is not audible.
    ProbeRequest elsewhere = request;
    elsewhere.voice = VoiceByIndex{3};
    EXPECT_EQ(m->probe(elsewhere).error().message(), "selected voice is not audible");

    // The only note took slot 0. Its flag is cleared by hand to reach the last refusal.
    auto& voice = m->voices().polyphonic()->voices()[0].voice;
    voice.note_serial_valid = false;
    EXPECT_EQ(m->probe(request).error().message(), "voice activation identities are exhausted");
}

// Two notes sound: key 57 from note_on, without an identity, and then key 64 from a start event
// with identity 77. A request picks the newest voice by default, and the same voice must be found
// by its identity and the other by its slot.
TEST(ModularProbe, ReadsTheSelectedVoice) {
    const auto m = build(sine_program());
    m->note_on(57, 0.0f, 0.8f);
    synth_core::instrument::NoteStart start;
    start.identity = 77;
    start.key = 64;
    start.velocity = 0.5f;
    ASSERT_TRUE(m->voice_event(synth_core::instrument::voice_event::Start{start}));
    render(*m, 8);

    const auto newest = m->probe(request_of({ProbePoint::of_output(1, 0)}));
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->voice.identity, 77u);
    EXPECT_EQ(newest->voice.key, 64);
    EXPECT_EQ(newest->voice.releasing, 0);
    EXPECT_EQ(newest->quality, 0);
    const auto& voices = m->voices().polyphonic()->voices();
    EXPECT_EQ(newest->note_serial, voices[newest->voice.slot].voice.note_serial);

    ProbeRequest by_identity = request_of({ProbePoint::of_output(1, 0)});
    by_identity.voice = VoiceByIdentity{77};
    EXPECT_EQ(m->probe(by_identity)->voice, newest->voice);

    // Picks the other of the first two slots, so the test does not depend on which note got which.
    const uint8_t other = newest->voice.slot == 0 ? 1 : 0;
    ProbeRequest by_index = request_of({ProbePoint::of_output(1, 0)});
    by_index.voice = VoiceByIndex{other};
    const auto keyed = m->probe(by_index);
    ASSERT_TRUE(keyed.has_value());
    EXPECT_EQ(keyed->voice.slot, other);
    EXPECT_EQ(keyed->voice.key, 57);
    EXPECT_FALSE(keyed->voice.identity.has_value());
    EXPECT_NE(keyed->readings[0].output, newest->readings[0].output);

    m->note_off(57);
    EXPECT_EQ(m->probe(by_index)->voice.releasing, 1);
}

// A parameter reading has three values: authored is what was set last, effective adds the macro,
// and current is where the voice's smoothing has got to. An output reading carries only the
// output.
TEST(ModularProbe, ParameterReadingsAreModulatedAuthoredAndEffective) {
    ModularProgram program = sine_program();
    const uint64_t address = level_address(program);
    // A macro at 1.0 moves the level by 0.25 over its authored value.
    program.macros = {
        {ParameterValue::binary32(1.0f), 0, {{ParameterValue::binary32(0.25f), 0, LEVEL}}, 5}};
    const auto m = build(program);
    m->note_on(69, 0.0f, 0.8f);
    render(*m, 256);
    // Replaces the authored level under a sounding voice; the single frame rendered next catches
    // the smoothing just after it starts.
    ASSERT_TRUE(m->set_parameter(address, ParameterValue::binary32(0.5f)));
    render(*m, 1);

    const ProbeRequest request =
        request_of({ProbePoint{}, ProbePoint::of_parameter(address), ProbePoint::of_output(1, 0)});
    const auto probed = m->probe(request);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->readings[0], synth_core::instrument::ProbeReading{});
    const auto& reading = probed->readings[1];
    EXPECT_EQ(reading.kind, ProbePoint::PARAMETER);
    EXPECT_EQ(reading.authored, (ProbeValue{0.5, ProbePrecision::Binary32}));
    // Row 0 is the oscillator by position in the program, not by its id 1.
    const double effective = m->effective().rows.at(0).at(LEVEL).as_binary64();
    EXPECT_EQ(reading.effective, (ProbeValue{effective, ProbePrecision::Binary32}));
    EXPECT_NE(effective, 0.5);
    // The voice is still gliding from 1.25 towards the new effective value.
    ASSERT_TRUE(reading.current.has_value());
    // Strictly between the old and the new value: the frame has moved the level but not finished
    // the move.
    EXPECT_LT(*reading.current, 1.25f);
    EXPECT_GT(*reading.current, static_cast<float>(effective));
    EXPECT_FALSE(reading.current_wide.has_value()); // a binary32 column
    EXPECT_FALSE(reading.output.has_value());
    EXPECT_FALSE(probed->readings[2].authored.has_value());

    render(*m, 4800);
    const auto settled = m->probe(request);
    ASSERT_TRUE(settled.has_value());
    // The smoother has closed in on the effective value.
    ASSERT_TRUE(settled->readings[1].current.has_value());
    EXPECT_NEAR(*settled->readings[1].current, effective, 1e-4);

    // The binary32 form narrows every value and keeps which parts are present.
    const auto compact = m->probe_compact(request);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(*compact, CompactProbeResult::narrowed(*settled));
    EXPECT_EQ(compact->readings[1].authored->value, 0.5f);
    EXPECT_EQ(compact->readings[2].output, static_cast<float>(*settled->readings[2].output));
    EXPECT_FALSE(compact->readings[2].current.has_value());
}

// Output probes taken after every rendered frame follow the oscillator: successive values of
// a 440 Hz sine obey y[n+1] + y[n-1] = 2 cos(w) y[n], and the output node passes it through.
TEST(ModularProbe, OutputProbeFollowsTheRenderedSignal) {
    const auto m = build(sine_program());
    m->note_on(69, 0.0f, 1.0f);
    const ProbeRequest request = request_of(
        {ProbePoint::of_output(1, 0), ProbePoint::of_output(2, 0), ProbePoint::of_output(2, 1)});
    std::vector<double> oscillator;
    float peak = 0.0f;
    // Rendered one frame at a time because a probe gives only the latest output of a node.
    for (int frame = 0; frame < 2400; ++frame) {
        float left = 0.0f;
        float right = 0.0f;
        m->render({&left, 1}, {&right, 1});
        const auto probed = m->probe(request);
        ASSERT_TRUE(probed.has_value()) << frame;
        const double y = *probed->readings[0].output;
        EXPECT_EQ(*probed->readings[1].output, y) << frame;
        EXPECT_EQ(*probed->readings[2].output, y) << frame;
        // The voice's sound is the probed signal scaled by its envelope and gains.
        EXPECT_LE(std::abs(left), std::abs(y) + 1e-6) << frame;
        peak = std::max(peak, std::abs(left));
        oscillator.push_back(y);
    }
    // Guards the bound above, which silence would also pass.
    EXPECT_GT(peak, 0.1f);
    // 440 Hz advances w = 2 pi * 440 / 48000, about 0.0576 radians, a frame, which makes the
    // factor about 1.99668.
    const double twice_cos = 2.0 * std::cos(2.0 * std::numbers::pi * 440.0 / 48000.0);
    double amplitude = 0.0;
    // Each step needs a neighbour on both sides. Writing n + 1 < size() avoids subtracting from an
    // unsigned size.
    for (std::size_t n = 1; n + 1 < oscillator.size(); ++n) {
        EXPECT_NEAR(oscillator[n + 1] + oscillator[n - 1], twice_cos * oscillator[n], 1e-4) << n;
        amplitude = std::max(amplitude, std::abs(oscillator[n]));
    }
    // The sine has about 109 samples a period, so some sample lies within w / 2 of a peak and
    // reaches at least cos(0.0288), about 0.9996, which the tolerance covers.
    EXPECT_NEAR(amplitude, 1.0, 1e-3);
}

// The controls merge the settings that were sent with the program's own: the transpose of 2 comes
// from the update, while the base reference is the program's 432. These voices are polyphonic, so
// there are no mono settings.
TEST(ModularInstrumentControls, EffectiveControlsAreTheSettingsOverTheProgram) {
    ModularProgram program = sine_program();
    program.reference_hz = 432.0;
    const auto m = build(program);
    m->set_parameters(synth_core::modular::host::ModularUpdate{
        synth_core::modular::host::update::Tuning{2.0f, 10.0f, std::nullopt}}
                          .to_parameters());
    const auto controls = m->effective_controls();
    ASSERT_TRUE(controls.has_value());
    EXPECT_EQ(controls->controls, m->global_settings());
    EXPECT_EQ(controls->controls.master_transpose, 2.0f);
    EXPECT_EQ(controls->controls.base_reference_hz, 432.0);
    EXPECT_FALSE(controls->controls.mono.has_value());
}

} // namespace

} // namespace modular_probe_test
