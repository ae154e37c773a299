// The MPE note routing: which routed note a note-off ends, swallowed and unmatched offs, the
// sweep of notes that stopped sounding, and the channel and zone endings.
#include "synth_core/voices/mpe/routing/notes.hpp"

#include "mpe_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace mpe_routing_test {

using namespace synth_core;
using namespace synth_core::mpe;
using mpe_test::RecordingTracks;

namespace {

constexpr uint8_t CH = 3;
constexpr uint8_t NOTE = 60;

// One step of a scripted pair: route a note (A = 1, B = 2), drop a note-on, stop a voice by
// itself (then sweep), or a note-off with its expected result.
struct Step {
    char op; // 'r' route, 'd' drop, 's' stop voice + sweep, 'o' note-off
    uint64_t identity = 0;
    NoteOffResult expected = NoteOffUnmatched{};
};

} // namespace

TEST(MpeNoteRouting, ScriptedPairsFollowTheStackOfNoteOns) {
    const NoteOffResult swallowed = NoteOffSwallowed{};
    const NoteOffResult unmatched = NoteOffUnmatched{};
    auto ended = [](uint64_t id) { return NoteOffResult{NoteEnded{id}}; };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"later note ends first",
         {{'r', 1}, {'r', 2}, {'o', 0, ended(2)}, {'o', 0, ended(1)}, {'o', 0, unmatched}}},
        {"dropped above a routed note", {{'r', 1}, {'d'}, {'o', 0, swallowed}, {'o', 0, ended(1)}}},
        {"dropped below a routed note",
         {{'d'}, {'r', 1}, {'o', 0, ended(1)}, {'o', 0, swallowed}, {'o', 0, unmatched}}},
        {"older voice stops by itself",
         {{'r', 1}, {'r', 2}, {'s', 1}, {'o', 0, ended(2)}, {'o', 0, swallowed}}},
        {"newer voice stops by itself",
         {{'r', 1}, {'r', 2}, {'s', 2}, {'o', 0, swallowed}, {'o', 0, ended(1)}}},
        {"nothing routed", {{'o', 0, unmatched}, {'o', 0, unmatched}}},
        {"two drops then a note",
         {{'d'}, {'d'}, {'r', 1}, {'o', 0, ended(1)}, {'o', 0, swallowed}, {'o', 0, swallowed}}},
        {"a stopped voice with pending moves both counts",
         {{'d'},
          {'r', 1},
          {'r', 2},
          {'s', 1},
          {'o', 0, ended(2)},
          {'o', 0, swallowed},
          {'o', 0, swallowed},
          {'o', 0, unmatched}}},
    };
    for (const Case& c : cases) {
        RecordingTracks tracks(2);
        MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
        for (const Step& step : c.steps) {
            switch (step.op) {
            case 'r':
                tracks.active.insert(step.identity);
                ASSERT_TRUE(routing.insert(step.identity, 0, CH, NOTE, 0));
                break;
            case 'd':
                routing.note_dropped(CH, NOTE);
                break;
            case 's':
                tracks.active.erase(step.identity);
                routing.sweep_ended(tracks);
                break;
            case 'o':
                EXPECT_EQ(routing.end_note(CH, NOTE), step.expected) << c.name;
                break;
            }
        }
        EXPECT_TRUE(tracks.events.empty()) << c.name; // the routing itself sends no end
    }
}

TEST(MpeNoteRouting, SweepFreesMissingTracksAndSaturatedCountersSwallow) {
    RecordingTracks tracks(2);
    MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
    tracks.active = {1, 2};
    ASSERT_TRUE(routing.insert(1, 5, 0, 10, 0)); // track 5 is not below the count
    ASSERT_TRUE(routing.insert(2, 1, 0, 11, 1));
    routing.sweep_ended(tracks);
    EXPECT_EQ(routing.active_count(), 1u);
    EXPECT_EQ(routing.end_note(0, 10), NoteOffResult{NoteOffSwallowed{}});
    EXPECT_EQ(routing.end_note(0, 10), NoteOffResult{NoteOffUnmatched{}});

    routing.history[7 * 128 + 9] = std::numeric_limits<uint64_t>::max();
    EXPECT_TRUE(routing.history_saturated(7, 9));
    routing.note_dropped(7, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(routing.end_note(7, 9), NoteOffResult{NoteOffSwallowed{}});
    }
    EXPECT_TRUE(routing.history_saturated(7, 9));
    routing.clear_history_row(7);
    EXPECT_EQ(routing.end_note(7, 9), NoteOffResult{NoteOffUnmatched{}});
}

TEST(MpeNoteRouting, FullTableChannelAndZoneEndings) {
    RecordingTracks tracks(2);
    MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
    for (uint64_t i = 0; i < MPE_NOTE_SLOTS; ++i) {
        const auto channel = static_cast<uint8_t>(i % 4);
        ASSERT_TRUE(routing.insert(i + 1, channel < 2 ? 0 : 1, channel, 60, channel < 2 ? 0 : 1));
    }
    EXPECT_FALSE(routing.insert(999, 0, 0, 61, 0));
    EXPECT_EQ(routing.active_count(), MPE_NOTE_SLOTS);

    routing.note_dropped(1, 70);
    routing.end_channel(1, tracks);
    EXPECT_EQ(tracks.events.size(), 32u);
    EXPECT_EQ(tracks.events.front(), (mpe_test::Sent{0, instrument::voice_event::End{2}}));
    EXPECT_EQ(routing.end_note(1, 70), NoteOffResult{NoteOffUnmatched{}}); // row zeroed
    EXPECT_EQ(routing.end_note(0, 60), NoteOffResult{NoteEnded{125}});     // other channels stay

    tracks.events.clear();
    routing.end_zone(1, tracks);
    EXPECT_EQ(tracks.events.size(), 64u);
    EXPECT_EQ(tracks.events.back(), (mpe_test::Sent{1, instrument::voice_event::End{128}}));
    routing.send_channel_expression(0, {1, 2, 3, 4}, tracks);
    EXPECT_EQ(tracks.events.size(), 64u + 31u);
    EXPECT_EQ(tracks.events.back(),
              (mpe_test::Sent{0, instrument::voice_event::SetExpression{121, {1, 2, 3, 4}}}));
    tracks.events.clear();
    routing.free_zone(0);
    EXPECT_EQ(routing.active_count(), 0u);
    EXPECT_TRUE(tracks.events.empty());
}

// Random routed and dropped note-ons, self-ended voices and note-offs on a few pairs against
// a per-pair stack: an off ends the popped identity, is swallowed when that note-on never
// became a routed note (or its voice ended), and is unmatched on an empty stack.
TEST(MpeNoteRouting, RandomTrafficMatchesAPerPairStack) {
    std::mt19937_64 random(85);
    RecordingTracks tracks(1);
    MpeNoteRouting routing = MpeNoteRouting::create(MPE_HISTORY_LENGTH);
    std::map<int, std::vector<uint64_t>> stacks; // 0 marks a note-on without a routed note
    uint64_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        const auto channel = static_cast<uint8_t>(random() % 2);
        const auto note = static_cast<uint8_t>(random() % 3);
        std::vector<uint64_t>& stack = stacks[channel * 128 + note];
        const auto op = random() % 10;
        if (op < 3 && routing.active_count() < MPE_NOTE_SLOTS) {
            routing.sweep_ended(tracks);
            const uint64_t id = next++;
            tracks.active.insert(id);
            ASSERT_TRUE(routing.insert(id, 0, channel, note, 0));
            stack.push_back(id);
        } else if (op < 4) {
            routing.note_dropped(channel, note);
            stack.push_back(0);
        } else if (op < 5 && !tracks.active.empty()) {
            // A voice ends by itself: its note-off will be swallowed.
            auto it = tracks.active.begin();
            std::advance(it, static_cast<long>(random() % tracks.active.size()));
            const uint64_t id = *it;
            tracks.active.erase(it);
            for (auto& [pair, s] : stacks) {
                std::replace(s.begin(), s.end(), id, uint64_t{0});
            }
            routing.sweep_ended(tracks);
        } else {
            const NoteOffResult result = routing.end_note(channel, note);
            if (stack.empty()) {
                ASSERT_EQ(result, NoteOffResult{NoteOffUnmatched{}}) << step;
                continue;
            }
            const uint64_t top = stack.back();
            stack.pop_back();
            if (top == 0) {
                ASSERT_EQ(result, NoteOffResult{NoteOffSwallowed{}}) << step;
            } else {
                ASSERT_EQ(result, NoteOffResult{NoteEnded{top}}) << step;
                tracks.active.erase(top);
            }
        }
    }
}

TEST(MpeNoteRoutingDeathTest, TheHistoryHasOneShape) {
    EXPECT_DEATH((void)MpeNoteRouting::create(2047),
                 "MIDI channel/pitch history has a fixed shape");
}

} // namespace mpe_routing_test
