/*
 * Plays lists of notes through a sequencer into a fake instrument that logs its calls, and
 * compares the log with what should be heard. Starting a note arms its key with a due frame, and a
 * later dispatch releases it. A cursor marks the next note to start, and `next_due` tells a caller
 * which frame to dispatch next. Scripted steps cover the edge cases, and random note lists show
 * that jumping between due frames gives the same calls as visiting every frame.
 */
#include "synth_core/engine/playback/sequencer.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

namespace sequencer_test {

using synth_core::playback::SequencedNote;
using synth_core::playback::Sequencer;
using synth_core::testing::FakeCall;
using synth_core::testing::FakeInstrument;
using synth_core::testing::Slot;

namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// One scripted action. `next` is compared only for NextDue, where an empty value means that
// nothing more is due; an empty `cursor` leaves the cursor unchecked.
struct Step {
    enum class Op { Dispatch, Seek, ReleaseArmed, NextDue } op;
    uint64_t frame = 0;
    std::optional<uint64_t> next = std::nullopt;   // NextDue's expected answer
    std::optional<uint64_t> cursor = std::nullopt; // the cursor after the step, when given
};

Step dispatch(uint64_t frame) {
    return {Step::Op::Dispatch, frame};
}
// The expected cursor is the number of notes that start before `frame`. With notes at 0, 10, 10
// and 20, seeking to 10 gives 1 and to 11 gives 3.
Step seek(uint64_t frame, uint64_t cursor) {
    return {Step::Op::Seek, frame, std::nullopt, cursor};
}
Step release_armed() {
    return {Step::Op::ReleaseArmed};
}
Step next_due(uint64_t from, std::optional<uint64_t> expected) {
    return {Step::Op::NextDue, from, expected};
}

// A logged note call: on or off, at a frame, for a key.
using Heard = std::tuple<Slot, uint64_t, uint8_t>;
Heard on(uint64_t frame, uint8_t key) {
    return {Slot::NoteOn, frame, key};
}
Heard off(uint64_t frame, uint8_t key) {
    return {Slot::NoteOff, frame, key};
}

// Keeps only slot, frame and key, in the order of the calls, so a release and a start at the same
// frame can be told apart by position.
std::vector<Heard> heard(const FakeInstrument& instrument) {
    std::vector<Heard> result;
    for (const FakeCall& call : instrument.calls_of({Slot::NoteOn, Slot::NoteOff})) {
        result.emplace_back(call.slot, call.frame, call.key);
    }
    return result;
}

SequencedNote note(uint64_t frame, uint64_t length, uint8_t key) {
    return {frame, length, 3.0f, 0.75f, key};
}

} // namespace

TEST(Sequencer, PlaysItsNotesAtTheirFrames) {
    struct Case {
        const char* name;
        std::vector<SequencedNote> notes;
        std::vector<Step> steps;
        std::vector<Heard> expected;
    };
    // Some results worth tracing: key 64 is armed for 100, then armed again at 20 for 20 + 10 =
    // 30, so it is released once, at 30, and not at 100. The longest note starts at 5, and its due
    // frame stops at the largest value instead of wrapping round to 4. The note of length 0 is
    // already due at 10, so `next_due(11)` finds nothing, yet the dispatch at 11 still releases
    // it.
    const std::vector<Case> cases = {
        {"release then start at one frame",
         {note(0, 10, 60), note(10, 5, 60)},
         {dispatch(0), next_due(1, 10), dispatch(10), next_due(11, 15), dispatch(15),
          next_due(16, std::nullopt)},
         {on(0, 60), off(10, 60), on(10, 60), off(15, 60)}},
        {"a note before the first dispatch never sounds",
         {note(5, 10, 62), note(9, 1, 63)},
         {dispatch(8), next_due(9, 9), dispatch(9), dispatch(10), dispatch(20)},
         {on(9, 63), off(10, 63)}},
        {"a second note re-arms its key with its own due frame",
         {note(0, 100, 64), note(20, 10, 64)},
         {dispatch(0), dispatch(20), next_due(21, 30), dispatch(30), dispatch(100)},
         {on(0, 64), on(20, 64), off(30, 64)}},
        {"key 200 plays key 127",
         {note(0, 5, 200)},
         {dispatch(0), next_due(1, 5), dispatch(5)},
         {on(0, 127), off(5, 127)}},
        {"length 0 is released at the next dispatch",
         {note(10, 0, 60)},
         {dispatch(10), next_due(11, std::nullopt), dispatch(11)},
         {on(10, 60), off(11, 60)}},
        {"the longest note waits for a release",
         {note(5, U64_MAX, 60)},
         {dispatch(5), next_due(6, U64_MAX), dispatch(1'000'000), release_armed(),
          next_due(0, std::nullopt)},
         {on(5, 60), off(1'000'000, 60)}},
        {"seek past the end forgets armed keys silently",
         {note(0, 50, 60), note(10, 5, 61)},
         {dispatch(0), seek(100, 2), next_due(0, std::nullopt), dispatch(100)},
         {on(0, 60)}},
        {"seek to frame 0 starts the first note again",
         {note(0, 3, 60), note(10, 3, 61)},
         {dispatch(0), dispatch(10), seek(0, 0), next_due(0, 0), dispatch(0)},
         {on(0, 60), off(10, 60), on(10, 61), on(0, 60)}},
        {"seek between notes",
         {note(0, 1, 60), note(10, 1, 61), note(10, 1, 62), note(20, 1, 63)},
         {seek(10, 1), seek(11, 3), seek(20, 3), seek(21, 4), seek(0, 0), seek(5, 1)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the end frame. Zero does not stop the notes from playing, so
        // dispatching does not depend on it.
        Sequencer sequencer(c.notes, 0);
        FakeInstrument instrument;
        for (const Step& step : c.steps) {
            // The fake stamps each call with this frame, so it has to be set before the sequencer
            // is called.
            instrument.frame = step.frame;
            switch (step.op) {
            case Step::Op::Dispatch:
                sequencer.dispatch_due(step.frame, instrument);
                break;
            case Step::Op::Seek:
                sequencer.seek(step.frame);
                // Seeking disarms keys without sending note-offs, so a caller that needs silence
                // has to release them first.
                EXPECT_EQ(sequencer.armed_count(), 0u);
                break;
            case Step::Op::ReleaseArmed:
                // This step carries no frame of its own, so the zero set above is replaced with
                // the frame its case expects.
                instrument.frame = 1'000'000;
                sequencer.release_armed(instrument);
                EXPECT_EQ(sequencer.armed_count(), 0u);
                break;
            case Step::Op::NextDue:
                EXPECT_EQ(sequencer.next_due(step.frame), step.next) << "from " << step.frame;
                break;
            }
            if (step.cursor.has_value()) {
                EXPECT_EQ(sequencer.cursor(), *step.cursor) << "after step at " << step.frame;
            }
            // Recounts the armed slots after every step, so a running count that drifts from them
            // shows at the step that caused it.
            const auto armed =
                std::count_if(sequencer.key_slots().begin(), sequencer.key_slots().end(),
                              [](const auto& slot) { return slot.armed != 0; });
            EXPECT_EQ(sequencer.armed_count(), static_cast<uint64_t>(armed));
        }
        EXPECT_EQ(heard(instrument), c.expected);
    }
}

// The cents are negative and the velocity lies above 1, so any clamping on the way to the
// instrument would show.
TEST(Sequencer, PassesNoteValuesUnchanged) {
    Sequencer sequencer({{0, 4, -37.5f, 1.75f, 60}}, 4);
    FakeInstrument instrument;
    sequencer.dispatch_due(0, instrument);
    const auto calls = instrument.calls_of({Slot::NoteOn});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cents, -37.5f);
    EXPECT_EQ(calls[0].velocity, 1.75f);
    EXPECT_EQ(sequencer.end_frame(), 4u);
    EXPECT_EQ(sequencer.key_slots()[60].due_frame, 4u);
}

// Dispatching at every frame and dispatching only where next_due points give the same calls
// at the same frames.
TEST(Sequencer, NextDuePointsAtEveryFrameThatMatters) {
    std::mt19937_64 random(21);
    for (int round = 0; round < 60; ++round) {
        std::vector<SequencedNote> notes;
        const std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            // Only ten keys for up to 39 notes, so notes often start a key again before its
            // release.
            notes.push_back({random() % 400, 1 + random() % 60, static_cast<float>(random() % 100),
                             0.5f, static_cast<uint8_t>(55 + random() % 10)});
        }
        // The sort is stable, so notes that share a frame keep the order they were drawn in.
        std::stable_sort(notes.begin(), notes.end(),
                         [](const auto& a, const auto& b) { return a.frame < b.frame; });
        // The latest start is 399 and the longest length 60, so the last release is due by 459 and
        // both runs finish before the end.
        constexpr uint64_t END = 500;

        Sequencer every(notes, 0);
        FakeInstrument every_log;
        for (uint64_t position = 0; position <= END; ++position) {
            every_log.frame = position;
            every.dispatch_due(position, every_log);
        }

        Sequencer jumping(notes, 0);
        FakeInstrument jumping_log;
        uint64_t position = 0;
        int dispatches = 0;
        while (true) {
            jumping_log.frame = position;
            jumping.dispatch_due(position, jumping_log);
            ++dispatches;
            // The dispatch has dealt with everything up to `position`, so the question starts one
            // frame later.
            const std::optional<uint64_t> next = jumping.next_due(position + 1);
            if (!next.has_value() || *next > END) {
                break;
            }
            // A result that did not move forward would keep this loop running for ever.
            ASSERT_GT(*next, position);
            position = *next;
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(every_log.calls_of({Slot::NoteOn, Slot::NoteOff}),
                  jumping_log.calls_of({Slot::NoteOn, Slot::NoteOff}));
        // A note adds at most two frames, its start and its release, and the first dispatch at 0
        // adds one. A sequencer that merely answered with the next frame every time would exceed
        // this.
        EXPECT_LE(dispatches, static_cast<int>(2 * count + 1));
        EXPECT_EQ(jumping.armed_count(), 0u);
    }
}

} // namespace sequencer_test
