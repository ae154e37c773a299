/*
 * Drives a single-string guitar voice through note, pedal, parameter, stop and reset calls and
 * checks both its exposed state and the audio it renders. Each test builds its own synth at one
 * fixed rate, so ramp lengths can be checked as exact sample counts. State moves at two moments:
 * calls such as a new note or a stop arm a crossfade or mute ramp, and rendering then consumes it,
 * so the number of frames rendered between calls is part of each check. One test goes through the
 * instrument factory instead, to check that pedal events arrive through the wrapper.
 */
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/guitar_string/synth.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace guitar_string_test {

namespace {

using namespace model_test_support;
using namespace synth_core::instruments::guitar_string;
using synth_core::instrument::InstrumentKind;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Expected ramp lengths depend on this rate: 192 samples are 4 ms and 144 samples are 3 ms, so
// changing it means recomputing them.
constexpr float RATE = 48000.0f;

// Fields not set here keep their defaults, which the exact decay, damping and attack expectations
// rely on.
GuitarStringParameters string_of(uint8_t open_key, uint8_t capo = 0, uint8_t number = 0) {
    GuitarStringParameters p;
    p.open_key = open_key;
    p.capo = capo;
    p.string_number = number;
    return p;
}

TEST(GuitarStringSynth, PlaysOnlyTheNotesItsStringReaches) {
    struct Case {
        uint8_t open_key, capo, key;
        bool plays;
    };
    // The playable range runs from open key plus capo up to open key plus 24. With open key 40
    // that is 40 to 64, and capo 2 raises only the bottom, to 42. Key 100 lies within 24 of open
    // key 97 and key 60 lies above capo 13, yet both stay silent, because those settings
    // themselves are refused.
    const Case cases[] = {
        {40, 0, 40, true},  {40, 0, 64, true},   {40, 0, 65, false},  {40, 0, 39, false},
        {40, 2, 41, false}, {40, 2, 42, true},   {40, 2, 64, true},   {40, 2, 65, false},
        {0, 0, 40, false},  {97, 0, 100, false}, {40, 13, 60, false}, {96, 0, 96, true},
    };
    for (const Case& c : cases) {
        // The casts matter because a uint8_t streams as a character, not a number.
        SCOPED_TRACE(testing::Message()
                     << int(c.open_key) << " capo " << int(c.capo) << " key " << int(c.key));
        GuitarStringSynth string(RATE, string_of(c.open_key, c.capo));
        string.note_on(c.key, 0.0f, 0.9f);
        EXPECT_EQ(string.sounding(), c.plays);
        EXPECT_EQ(string.is_key_active(c.key), c.plays);
        EXPECT_LE(string.active_voice_count(), 1u);
    }
    // Non-finite velocity and detune are ignored.
    GuitarStringSynth string(RATE, string_of(40));
    string.note_on(45, 0.0f, NaN);
    string.note_on(45, NaN, 1.0f);
    EXPECT_FALSE(string.sounding());
}

TEST(GuitarStringSynth, FretsShapeTheNoteExactlyAtTheTableRows) {
    EXPECT_EQ(articulation_factors(2, 7, 0), (ArticulationFactors{1.08f, -0.025f, 0.92f}));
    EXPECT_EQ(articulation_factors(2, 24, 0), (ArticulationFactors{0.92f, 0.045f, 1.14f}));
    // String number 2 at fret 5 lands on the same row as string 0 at fret 7.
    EXPECT_EQ(articulation_factors(2, 5, 2), (ArticulationFactors{1.08f, -0.025f, 0.92f}));
    EXPECT_EQ(articulation_factors(0, 9, 0), (ArticulationFactors{1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(articulation_factors(1, 0, 3), (ArticulationFactors{1.04f, 0.025f, 1.08f}));
    const ArticulationFactors between = articulation_factors(2, 4, 0); // halfway 1..7
    // Fret 4 is midway between 1 and 7, so a decay of 0.98 against 1.08 at fret 7 implies 0.88 at
    // fret 1. The tolerant comparison allows for rounding in the interpolation.
    EXPECT_FLOAT_EQ(between.decay, 0.98f);

    GuitarStringSynth string(RATE, string_of(40));
    string.note_on(47, 0.0f, 1.0f); // fret 7
    EXPECT_EQ(string.articulation(), 2);
    EXPECT_EQ(string.fret(), 7);
    // These comparisons are exact, so the expressions must round just as the synth's do;
    // regrouping the factors can change the last bit.
    EXPECT_EQ(string.string().decay_seconds(), 1.08f * 4.2f);
    EXPECT_EQ(string.string().damping(), std::clamp(0.3f - 0.025f, 0.0f, 1.0f) * 0.6f);
    // The attack lasts 0.92 times 0.6 ms, about 26.5 samples at 48 kHz, and the increment is its
    // reciprocal.
    EXPECT_EQ(string.attack_increment(), 1.0f / (0.92f * RATE * 0.6f * 0.001f));
    GuitarStringSynth capo(RATE, string_of(40, 3));
    // Key 43 is the open note above capo 3, which selects articulation 1 instead of the fretted 2.
    capo.note_on(43, 0.0f, 1.0f);
    EXPECT_EQ(capo.articulation(), 1);
}

TEST(GuitarStringSynth, VelocityZeroReleasesOnlyItsKeyAndThePedalHoldsTheRelease) {
    GuitarStringSynth string(RATE, string_of(40));
    string.note_on(45, 0.0f, 1.0f);
    string.note_on(47, 0.0f, 0.0f); // another key: nothing
    EXPECT_FALSE(string.released());
    string.note_on(45, 0.0f, 0.0f);
    EXPECT_TRUE(string.released());
    // Release works by shortening the string's decay to 110 ms.
    EXPECT_EQ(string.string().decay_seconds(), 110.0f * 0.001f);

    // Through the factory's wrapper the pedal reaches the string.
    synth_core::instrument::InstrumentSpec spec{
        synth_core::instrument::spec::GuitarString{0, string_of(40)}};
    auto built = synth_core::instrument::build_instrument(RATE, spec, {}, false);
    ASSERT_TRUE(built.has_value());
    auto& wrapped = **built;
    EXPECT_TRUE(wrapped.has_native_sustain());
    wrapped.note_on(52, 0.0f, 1.0f);
    wrapped.set_sustain(true);
    wrapped.note_off(52);
    EXPECT_TRUE(wrapped.is_key_active(52));
    // Rendering 200 ms after the key is lifted outlasts the 110 ms release decay, so sound still
    // present shows that the pedal is holding the note.
    const float held = wrapped.is_silent() ? 0.0f : peak(render(wrapped, 9600).left, 4800);
    EXPECT_GT(held, 0.01f);
    wrapped.set_sustain(false);
    // Lifting the pedal lets the deferred release run, and one second is enough for it to reach
    // silence.
    render(wrapped, 48000);
    EXPECT_TRUE(wrapped.is_silent());
}

TEST(GuitarStringSynth, ANewNoteOrDetuneCrossfadesTheOldSound) {
    GuitarStringSynth string(RATE, string_of(40));
    EXPECT_EQ(string.crossfade_length(), 192u);
    string.note_on(45, 0.0f, 1.0f);
    render(string, 2400);
    // The same key and detune re-pluck without a tail.
    string.note_on(45, 0.0f, 1.0f);
    EXPECT_EQ(string.crossfade_remaining(), 0u);
    // Another detune crossfades.
    string.note_on(45, 20.0f, 1.0f);
    EXPECT_EQ(string.crossfade_remaining(), 192u);
    const Rendered tail = render(string, 192);
    // The tail is spent after exactly as many frames as the crossfade length.
    EXPECT_EQ(string.crossfade_remaining(), 0u);
    EXPECT_GT(peak(tail.left, 0, 8), 0.01f); // the old note carries into the new one

    // Changing the open key cuts the note through the tail.
    render(string, 2400);
    GuitarStringParameters moved = string_of(45);
    // The old note belongs to the previous tuning, so it loses its key and articulation at once
    // and survives only as the fading tail.
    string.set_parameters(message(InstrumentKind::GuitarString, moved));
    EXPECT_EQ(string.crossfade_remaining(), 192u);
    EXPECT_FALSE(string.is_key_active(45));
    EXPECT_EQ(string.articulation(), ARTICULATION_NONE);
    render(string, 48000 * 3);
    EXPECT_TRUE(string.is_silent());
    // Another kind's message changes nothing.
    string.set_parameters(message(InstrumentKind::Guitar, string_of(30)));
    string.note_on(45, 0.0f, 1.0f);
    EXPECT_TRUE(string.sounding());
}

TEST(GuitarStringSynth, StopAllRampsOutAndANoteRampsBackIn) {
    GuitarStringSynth string(RATE, string_of(40));
    string.note_on(52, 0.0f, 1.0f);
    render(string, 2400);
    string.stop_all();
    EXPECT_EQ(string.mute_count(), 144u);
    // Stopping after 100 of 144 frames leaves the ramp partway, so the level must lie strictly
    // between 0 and 1.
    const Rendered fade = render(string, 100);
    EXPECT_GT(string.mute_level(), 0.0f);
    EXPECT_LT(string.mute_level(), 1.0f);
    // A note during the fade ramps back to 1 over the same 144 samples.
    string.note_on(52, 0.0f, 1.0f);
    // The count restarts in full instead of continuing from the 44 samples left.
    EXPECT_EQ(string.mute_count(), 144u);
    render(string, 144);
    EXPECT_EQ(string.mute_level(), 1.0f);
    EXPECT_GT(peak(fade.left), 0.0f);
    string.stop_all();
    render(string, 144);
    EXPECT_TRUE(string.is_silent());
    // The level returns to 1 once the fade ends, so the next note does not start muted.
    EXPECT_EQ(string.mute_level(), 1.0f);
    EXPECT_FALSE(string.reuses_sounding_voice());
}

TEST(GuitarStringSynth, ResetAndNoSlotAllocates) {
    GuitarStringSynth string(RATE, string_of(40, 0, 3));
    GuitarStringSynth fresh(RATE, string_of(40, 0, 3));
    // The buffers are allocated before counting begins, and the counted section renders straight
    // into them because the render helper returns buffers of its own.
    std::vector<float> left(512), right(512);
    const base_core::testing::CountAllocations counter;
    string.note_on(50, 0.0f, 1.0f);
    string.render(left, right);
    string.note_on(52, 0.0f, 1.0f);
    string.set_sustain(true);
    string.note_off(52);
    string.set_sustain(false);
    string.set_parameters(message(InstrumentKind::GuitarString, string_of(41, 1, 2)));
    string.release_all();
    string.render(left, right);
    string.stop_all();
    string.render(left, right);
    // The original parameters are put back before the reset so that the string matches the
    // untouched one.
    string.set_parameters(message(InstrumentKind::GuitarString, string_of(40, 0, 3)));
    string.reset();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
    string.note_on(55, 0.0f, 0.7f);
    fresh.note_on(55, 0.0f, 0.7f);
    // Sample-for-sample equality shows that no earlier note, pedal, tail or mute state survives
    // the reset.
    EXPECT_EQ(render(string, 1000).left, render(fresh, 1000).left);
}

} // namespace

} // namespace guitar_string_test
