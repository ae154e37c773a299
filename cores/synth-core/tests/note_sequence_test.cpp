/*
 * Checks how normalize_note_sequence repairs and orders a note list and finds its end frame. A
 * table of small lists covers limits, ties, saturation and spare capacity, comparing whole
 * results. A list of 300 notes then tests ordering by its properties, with no expected list
 * written out. Both tests use keys to tell notes on one frame apart.
 */
#include "synth_core/engine/playback/note_sequence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace note_sequence_test {

using synth_core::playback::normalize_note_sequence;
using synth_core::playback::SequencedNote;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// `count` notes on one frame, told apart by their keys (in input order).
std::vector<SequencedNote> same_frame(std::size_t count) {
    std::vector<SequencedNote> notes;
    for (std::size_t i = 0; i < count; ++i) {
        // Keys fall as the index rises (90, 89, 88), so a sort that also put keys in rising order
        // would reverse the list and fail. Start 100 plus length 4 gives the end frame 104 used
        // below.
        notes.push_back({100, 4, 0.0f, 0.5f, static_cast<uint8_t>(90 - i)});
    }
    return notes;
}

} // namespace

TEST(NoteSequence, NormalisesRangesOrderAndEnd) {
    struct Case {
        const char* name;
        std::vector<SequencedNote> input;
        std::vector<SequencedNote> expected;
        uint64_t end_frame;
    };
    // The end is the largest frame plus length, not the end of the last note in order: in the
    // sorted case 0 + 50 beats 30 + 1. In the last case U64_MAX - 3 + 10 would wrap round to 6, so
    // the sum must stop at U64_MAX.
    const std::vector<Case> cases = {
        {"empty", {}, {}, 0},
        {"length 0 becomes 1", {{10, 0, 0.0f, 0.5f, 60}}, {{10, 1, 0.0f, 0.5f, 60}}, 11},
        {"clamps",
         {{0, 5, 5000.0f, 1.5f, 200},
          {1, 5, -INF, -0.2f, 61},
          {2, 5, NaN, NaN, 62},
          {3, 5, -1300.0f, 0.25f, 63}},
         {{0, 5, 1200.0f, 1.0f, 127},
          {1, 5, 0.0f, 0.0f, 61},
          {2, 5, 0.0f, 0.0f, 62},
          {3, 5, -1200.0f, 0.25f, 63}},
         8},
        {"sorted by frame, ties keep input order",
         {{30, 1, 0.0f, 0.5f, 70},
          {10, 1, 0.0f, 0.5f, 72},
          {10, 1, 0.0f, 0.5f, 71},
          {0, 50, 0.0f, 0.5f, 60}},
         {{0, 50, 0.0f, 0.5f, 60},
          {10, 1, 0.0f, 0.5f, 72},
          {10, 1, 0.0f, 0.5f, 71},
          {30, 1, 0.0f, 0.5f, 70}},
         50},
        {"20 notes on one frame", same_frame(20), same_frame(20), 104},
        {"21 notes on one frame", same_frame(21), same_frame(21), 104},
        {"saturating end",
         {{U64_MAX - 3, 10, 0.0f, 0.5f, 60}, {5, 5, 0.0f, 0.5f, 60}},
         {{5, 5, 0.0f, 0.5f, 60}, {U64_MAX - 3, 10, 0.0f, 0.5f, 60}},
         U64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SequencedNote> input = c.input;
        input.reserve(input.size() + 40); // spare capacity that must not survive
        const auto result = normalize_note_sequence(std::move(input));
        EXPECT_EQ(result.notes, c.expected);
        EXPECT_EQ(result.end_frame, c.end_frame);
        EXPECT_EQ(result.notes.capacity(), result.notes.size());
    }
}

TEST(NoteSequence, LongListsSortStablyByFrameOnly) {
    std::vector<SequencedNote> notes;
    for (uint32_t i = 0; i < 300; ++i) {
        // 7919 leaves 2 modulo 13, so frames run 0, 2, 4 and so on, and each of the 13 gets 23 or
        // 24 notes. Notes that share both frame and key would be 1664 apart, so keys are distinct
        // within a frame.
        notes.push_back({(i * 7919u) % 13u, 1, 0.0f, 0.5f, static_cast<uint8_t>(i % 128)});
    }
    const auto result = normalize_note_sequence(notes);
    ASSERT_EQ(result.notes.size(), notes.size());
    // Within each frame the notes come in input order.
    for (uint64_t frame = 0; frame < 13; ++frame) {
        std::vector<uint8_t> in_keys;
        std::vector<uint8_t> out_keys;
        for (const auto& note : notes) {
            if (note.frame == frame) {
                in_keys.push_back(note.key);
            }
        }
        for (const auto& note : result.notes) {
            if (note.frame == frame) {
                out_keys.push_back(note.key);
            }
        }
        EXPECT_EQ(in_keys, out_keys) << frame;
    }
    for (std::size_t i = 1; i < result.notes.size(); ++i) {
        EXPECT_LE(result.notes[i - 1].frame, result.notes[i].frame);
    }
}

} // namespace note_sequence_test
