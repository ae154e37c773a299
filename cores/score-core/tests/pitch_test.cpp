/*
 * Checks pitches, key signatures, MusicXML words, note values and metronome tempos against exact
 * expected results. Lengths and tempos are worked out in quarter notes throughout. Input without
 * an answer mostly gives an empty optional or a catch-all value such as Other, while an invalid
 * step stops the program in diatonic_index(). Several cases use extreme numbers to show that the
 * arithmetic does not wrap round to a plausible result.
 */
#include "score_core/model/pitch.hpp"
#include "score_core/timeline/metronome.hpp"

#include <gtest/gtest.h>

namespace pitch_test {

using namespace score_core::model;
namespace timeline = score_core::timeline;

namespace {
// Steps count from A, but octave numbers change at C, so Bb3 lies just below C4.
constexpr uint8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6;
}

TEST(Pitch, SpelledNamesKeysAndStaffPositions) {
    struct Case {
        Pitch pitch;
        const char* name;
        // The key is 12 * (octave + 1) plus the semitones above C plus the alter: C#4 gives 60 + 0
        // + 1 = 61. It is signed because Cb-1 comes out as -1.
        int32_t key;
        bool playable;
        // Seven steps an octave, counted from C and ignoring the alter: Ebb-1 gives -7 + 2 = -5,
        // and G#9 shares 67 with G9.
        int32_t diatonic;
    };
    const Case cases[] = {
        {{C, 1, 4}, "C#4", 61, true, 28},    {{B, -1, 3}, "Bb3", 58, true, 27},
        {{E, -2, -1}, "Ebb-1", 2, true, -5}, {{A, 0, 0}, "A0", 21, true, 5},
        {{C, 0, 4}, "C4", 60, true, 28},     {{G, 0, 9}, "G9", 127, true, 67},
        {{G, 1, 9}, "G#9", 128, false, 67},  {{C, -1, -1}, "Cb-1", -1, false, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pitch.spelled_name(), c.name);
        EXPECT_EQ(c.pitch.midi_key(), c.key);
        EXPECT_EQ(c.pitch.is_midi_playable(), c.playable);
        EXPECT_EQ(c.pitch.diatonic_index(), c.diatonic);
    }
    // Extreme octaves cannot wrap into the playable range.
    EXPECT_FALSE((Pitch{B, 127, 127}).is_midi_playable());
    EXPECT_FALSE((Pitch{C, -128, -128}).is_midi_playable());
    EXPECT_FALSE((Pitch{7, 0, 4}).is_midi_playable());
}

TEST(PitchDeathTest, StepOutsideTheLettersStops) {
    // is_midi_playable() answers false for the same step, but a staff position has no such way
    // out.
    EXPECT_DEATH((void)(Pitch{7, 0, 4}).diatonic_index(), "staff letters contain every step");
}

TEST(Key, AltersTheLettersOfItsSignature) {
    // Sharps are added in the order F, C, G and flats in the order B, E, A, D, so two sharps reach
    // C but not G.
    EXPECT_EQ(Key::alter_for_step(2, F), 1);
    EXPECT_EQ(Key::alter_for_step(2, C), 1);
    EXPECT_EQ(Key::alter_for_step(2, G), 0);
    EXPECT_EQ(Key::alter_for_step(-3, B), -1);
    EXPECT_EQ(Key::alter_for_step(-3, E), -1);
    EXPECT_EQ(Key::alter_for_step(-3, A), -1);
    EXPECT_EQ(Key::alter_for_step(-3, D), 0);
    EXPECT_EQ(Key::alter_for_step(0, F), 0);
    // Counts beyond seven alter each letter once, never twice.
    for (uint8_t step = 0; step < 7; ++step) {
        EXPECT_EQ(Key::alter_for_step(9, step), 1);
        EXPECT_EQ(Key::alter_for_step(-128, step), -1);
    }
    EXPECT_EQ(Key::alter_for_step(3, 9), 0); // a step outside the letters is never altered
}

TEST(MusicXmlWords, ParseAsWritten) {
    // Key modes ignore case. Clef signs and bar styles do not, so "tab" and "Regular" below become
    // Other.
    EXPECT_EQ(parse_key_mode("Minor"), KeyMode::Minor);
    EXPECT_EQ(parse_key_mode("major"), KeyMode::Major);
    EXPECT_EQ(parse_key_mode("dorian"), KeyMode::None);
    EXPECT_EQ(parse_key_mode(""), KeyMode::None);
    EXPECT_EQ(parse_clef_sign("TAB"), ClefSign::Tab);
    EXPECT_EQ(parse_clef_sign("tab"), ClefSign::Other);
    EXPECT_EQ(parse_clef_sign("percussion"), ClefSign::Percussion);
    EXPECT_EQ(parse_bar_style("Regular"), BarStyle::Other);
    EXPECT_EQ(parse_bar_style("light-heavy"), BarStyle::LightHeavy);
    EXPECT_EQ(bar_style_word(BarStyle::Dotted), "dotted");
    EXPECT_EQ(clef_sign_word(ClefSign::F), "F");
    EXPECT_EQ(clef_sign_from_byte(6), ClefSign::Other);
    // A byte past the last value gives an empty result, which differs from byte 6, the valid value
    // Other.
    EXPECT_FALSE(clef_sign_from_byte(7));
    EXPECT_FALSE(bar_style_from_byte(10));
}

TEST(NoteValue, FromDurationFindsPlainAndDottedValues) {
    struct Case {
        uint64_t duration, divisions;
        const char* type; // nullptr: none
        uint8_t dots;
    };
    // The length in quarters is duration / divisions: 6/4 is 1.5, a dotted quarter, and 7/2 is
    // 3.5, a half with two dots (2 + 1 + 0.5). Zero divisions give no value.
    const Case cases[] = {
        {6, 4, "quarter", 1}, {7, 2, "half", 2},  {1, 16, "64th", 0}, {3, 32, "64th", 1},
        {16, 4, "whole", 0},  {5, 4, nullptr, 0}, {0, 4, nullptr, 0}, {4, 0, nullptr, 0},
        {7, 8, "eighth", 2},  {1, 3, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << "/" << c.divisions);
        const auto value = NoteValue::from_duration(c.duration, c.divisions);
        if (c.type == nullptr) {
            EXPECT_FALSE(value);
            continue;
        }
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->dots, c.dots);
        EXPECT_FALSE(value->tuplet);
    }
    // Huge values cannot wrap into a false match.
    EXPECT_FALSE(NoteValue::from_duration(UINT64_MAX, UINT64_MAX / 4 + 1));
}

TEST(NoteValue, FromTupletDurationTriesTheRatiosInOrder) {
    // Two thirds of a quarter is a quarter played three in the time of two. One fifth is a 16th
    // times 4/5.
    const auto triplet_quarter = NoteValue::from_tuplet_duration(2, 3);
    ASSERT_TRUE(triplet_quarter);
    EXPECT_EQ(triplet_quarter->type, "quarter");
    EXPECT_EQ(triplet_quarter->tuplet, (TupletRatio{3, 2}));
    const auto quintuplet = NoteValue::from_tuplet_duration(1, 5);
    ASSERT_TRUE(quintuplet);
    EXPECT_EQ(quintuplet->type, "16th");
    EXPECT_EQ(quintuplet->tuplet, (TupletRatio{5, 4}));
    EXPECT_FALSE(NoteValue::from_tuplet_duration(4, 4)); // a plain quarter
    EXPECT_FALSE(NoteValue::from_tuplet_duration(0, 4));
}

TEST(NoteValue, TypesAndLengths) {
    EXPECT_EQ(NoteValue::parse_type("eighth"), "eighth");
    EXPECT_FALSE(NoteValue::parse_type("Eighth"));
    EXPECT_FALSE(NoteValue::parse_type("breve"));
    // The length is a fraction of a quarter, numerator first.
    EXPECT_EQ(NoteValue::quarters("16th"), (std::pair<uint64_t, uint64_t>{1, 4}));
    EXPECT_FALSE(NoteValue::quarters("128th"));
}

TEST(Metronome, TempoInQuarterNotesPerMinute) {
    // The beat's length in quarters times the count: 1.5 * 60 = 90, and below, 0.875 * 100 = 87.5.
    EXPECT_EQ(timeline::metronome_bpm("quarter", 1, "60"), 90.0f);
    EXPECT_EQ(timeline::metronome_bpm("half", 0, "60"), 120.0f);
    EXPECT_EQ(timeline::metronome_bpm("eighth", 2, "100"), 87.5f);
    EXPECT_FALSE(timeline::metronome_bpm("half", 0, "600"));    // 1200 is too fast
    EXPECT_FALSE(timeline::metronome_bpm("64th", 0, "8"));      // 0.5 is too slow
    EXPECT_FALSE(timeline::metronome_bpm("crotchet", 0, "60")); // unknown beat unit
    EXPECT_FALSE(timeline::metronome_bpm("quarter", 0, "fast"));
    // Numeric, but larger than a float can hold.
    EXPECT_FALSE(timeline::metronome_bpm("quarter", 0, "1e40"));
}

} // namespace pitch_test
