// The MPE receiver against what its two zone tracks receive: notes with identities, per-note
// and channel-wide expression, registered parameters, the configuration message and resets.
#include "synth_core/voices/mpe/receiver/controls.hpp"

#include "mpe_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mpe_receiver_test {

using namespace synth_core;
using namespace synth_core::mpe;
using instrument::Expression;
using mpe_test::Global;
using mpe_test::RecordingTracks;
using mpe_test::Sent;
namespace ve = instrument::voice_event;

namespace {

// No field is masked to its valid range, so channel 16 or data byte 128 still fits its eight bits
// and reaches the receiver as given; the dropped-message cases depend on that.
uint32_t msg(uint32_t kind, uint32_t channel, uint32_t first = 0, uint32_t second = 0) {
    return kind | channel << 8 | first << 16 | second << 24;
}
uint32_t note_on(uint32_t channel, uint32_t note, uint32_t velocity = 100) {
    return msg(1, channel, note, velocity);
}
uint32_t note_off(uint32_t channel, uint32_t note) {
    return msg(0, channel, note, 0);
}
uint32_t cc(uint32_t channel, uint32_t number, uint32_t value) {
    return msg(3, channel, number, value);
}
// The value goes in whole from bit 16 instead of as two seven-bit halves: 0 is fully down, 8192
// the centre and 16383 fully up.
uint32_t bend(uint32_t channel, uint32_t value) {
    return 6 | channel << 8 | value << 16;
}

// Expected identities OR a running note number into the low bits, so the first note-on of a fresh
// receiver is ID | 1.
constexpr uint64_t ID = uint64_t{0x83} << 56; // input 3

// Input 3: lower zone on track 0 (members 1..=5), upper zone on track 1 (members 12..=14).
struct Fixture {
    // A lower count n covers channels 1 to n and an upper count n covers channels 15 - n to 14,
    // with managers on 0 and 15. The default {5, 3} leaves channels 6 to 11 outside both zones.
    explicit Fixture(MpeMemberCounts counts = {5, 3})
        : receiver(MpeInputConfig{3, 0, 1, counts}, MpeNoteRouting::create(MPE_HISTORY_LENGTH)) {}

    // True means the message was taken, not that a note sounds: a note-on whose start the track
    // refuses still returns true.
    bool send(uint32_t message) { return receiver.handle(message, tracks); }
    // Sends the registered parameter selection and its data entry on `channel`.
    bool rpn(uint32_t channel, uint32_t lsb, uint32_t value) {
        // The selection has to come before the data entry, which acts on whatever its channel has
        // selected. Selections are taken on every channel used here, so only the answer to the
        // data entry is handed back to the test.
        EXPECT_TRUE(send(cc(channel, 101, 0)));
        EXPECT_TRUE(send(cc(channel, 100, lsb)));
        return send(cc(channel, 6, value));
    }
    // Forgets the recordings alone. Routed notes, controller values, selections and counters stay
    // in the receiver, so a test can set up state and then look at one message's output.
    void clear() {
        tracks.events.clear();
        tracks.globals.clear();
    }

    RecordingTracks tracks{2};
    MpeReceiver receiver;
};

// The expression expected for a member channel's note. Bend is in semitones, while pressure and
// timbre are controller values from 0 to 127 scaled to 0..1. An untouched channel has timbre 64,
// about 0.504, and the third value, modulation, stays 0 because members do not take that
// controller.
Expression member(float bend_semitones = 0.0f, float pressure = 0.0f, float timbre = 64) {
    return {bend_semitones, pressure / 127.0f, 0.0f, timbre / 127.0f};
}

} // namespace

TEST(MpeReceiver, DroppedMessagesChangeNothing) {
    struct Case {
        std::string name;
        uint32_t message;
    };
    // The groups are fields out of range, kinds or controllers that are not handled, manager
    // controllers sent on a member, and channels 8 and 9, which lie in neither zone under the
    // default counts.
    const std::vector<Case> cases{
        {"kind 7", msg(7, 1, 60, 100)},
        {"channel 16", note_on(16, 60)},
        {"data 128", note_on(1, 128)},
        {"velocity 128", note_on(1, 60, 128)},
        {"bend 16384", bend(1, 16384)},
        {"polyphonic pressure", msg(2, 1, 60, 10)},
        {"program change", msg(4, 1, 5)},
        {"pressure 128", msg(5, 1, 128)},
        {"modulation on a member", cc(1, 1, 10)},
        {"sustain on a member", cc(2, 64, 127)},
        {"reset controllers on a member", cc(13, 121, 0)},
        {"unknown controller", cc(0, 7, 100)},
        {"note outside the zones", note_on(8, 60)},
        {"bend outside the zones", bend(8, 0)},
        {"timbre outside the zones", cc(9, 74, 1)},
    };
    for (const Case& c : cases) {
        Fixture f;
        // One routed note gives a wrongly accepted message something to change; the routed count
        // must still be 1 afterwards.
        ASSERT_TRUE(f.send(note_on(1, 50)));
        f.clear();
        EXPECT_FALSE(f.send(c.message)) << c.name;
        EXPECT_TRUE(f.tracks.events.empty()) << c.name;
        EXPECT_TRUE(f.tracks.globals.empty()) << c.name;
        EXPECT_EQ(f.receiver.status().routed_notes, 1u) << c.name;
    }
    // Outside the zones only parameter selections, data entries without effect and the
    // configuration message on channels 0 and 15 are taken.
    Fixture f({3, 0});
    EXPECT_TRUE(f.send(cc(8, 99, 1)));
    EXPECT_TRUE(f.send(cc(8, 38, 1)));
    EXPECT_TRUE(f.send(cc(8, 6, 1))); // no registered parameter selected
    EXPECT_FALSE(f.rpn(8, 0, 12));    // bend range outside the zones
    EXPECT_FALSE(f.rpn(8, 6, 3));     // configuration only on 0 and 15
    EXPECT_TRUE(f.rpn(15, 6, 2));     // the upper zone comes on
    EXPECT_EQ(f.receiver.status().live, (MpeMemberCounts{3, 2}));
}

TEST(MpeReceiver, NotesCarryIdentitiesAndTheirChannelsExpression) {
    Fixture f;
    // The channel keeps its controls without a sounding note, so the next start on it already
    // carries pressure 127 / 127 = 1.
    ASSERT_TRUE(f.send(msg(5, 2, 127))); // pressure on member 2 before its note
    ASSERT_TRUE(f.send(note_on(2, 60, 127)));
    ASSERT_TRUE(f.send(note_on(0, 40, 64))); // the manager's note carries zeros
    ASSERT_TRUE(f.send(note_on(13, 70, 1)));
    ASSERT_TRUE(f.send(note_on(2, 60, 0))); // velocity 0 ends the note
    const std::vector<Sent> expected{
        {0, ve::Start{{member(0, 127), ID | 1, 0.0f, 1.0f, 60}}},
        {0, ve::Start{{Expression{}, ID | 2, 0.0f, 64 / 127.0f, 40}}},
        {1, ve::Start{{member(), ID | 3, 0.0f, 1 / 127.0f, 70}}},
        {0, ve::End{ID | 1}},
    };
    EXPECT_EQ(f.tracks.events, expected);
    EXPECT_EQ(f.receiver.status().routed_notes, 2u);
    // The pair's single note-on has already been ended, so this second note-off is taken but
    // counted as unmatched.
    EXPECT_TRUE(f.send(note_off(2, 60)));
    EXPECT_EQ(f.receiver.status().unmatched_note_offs, 1u);

    // A refused start is dropped and its note-off swallowed; identities go on.
    f.tracks.refuse_starts = true;
    // The refused start still uses up identity 4, which is why the note after the reset below is
    // number 5.
    ASSERT_TRUE(f.send(note_on(3, 61)));
    f.tracks.refuse_starts = false;
    EXPECT_EQ(f.receiver.status().dropped_note_ons, 1u);
    f.clear();
    ASSERT_TRUE(f.send(note_off(3, 61)));
    EXPECT_TRUE(f.tracks.events.empty());
    EXPECT_EQ(f.receiver.status().unmatched_note_offs, 1u);
    // The control command: both tracks stop with zero expression, counters go to 0, and
    // identities continue.
    f.receiver.reset(f.tracks);
    EXPECT_EQ(f.tracks.events, (std::vector<Sent>{{0, ve::StopAll{}}, {1, ve::StopAll{}}}));
    EXPECT_EQ(f.tracks.globals, (std::vector<Global>{{0, {}}, {1, {}}}));
    const MpeInputStatus status = f.receiver.status();
    EXPECT_EQ(status.dropped_note_ons + status.unmatched_note_offs + status.routed_notes, 0u);
    f.clear();
    ASSERT_TRUE(f.send(note_on(1, 62)));
    EXPECT_EQ(std::get<ve::Start>(f.tracks.events.at(0).event).start.identity, ID | 5);
}

TEST(MpeReceiver, MemberControlsReachOnlyTheirChannelsNotes) {
    struct Case {
        std::string name;
        uint32_t message;
        Expression sent;
    };
    // With the default member range of 48 semitones, both ends reach exactly 48 although 0 lies
    // 8192 steps below the centre and 16383 only 8191 above it.
    const std::vector<Case> cases{
        {"bend 0", bend(1, 0), member(-48)},       {"bend 16383", bend(1, 16383), member(48)},
        {"bend 8192", bend(1, 8192), member(0)},   {"pressure", msg(5, 1, 127), member(0, 127)},
        {"timbre", cc(1, 74, 0), member(0, 0, 0)},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.send(note_on(1, 60)));
        ASSERT_TRUE(f.send(note_on(1, 64)));
        // Same pitch on another channel: it must get no event, which shows that controls are
        // matched by channel and not by note number.
        ASSERT_TRUE(f.send(note_on(2, 60)));
        f.clear();
        ASSERT_TRUE(f.send(c.message)) << c.name;
        const std::vector<Sent> expected{{0, ve::SetExpression{ID | 1, c.sent}},
                                         {0, ve::SetExpression{ID | 2, c.sent}}};
        EXPECT_EQ(f.tracks.events, expected) << c.name;
        EXPECT_TRUE(f.tracks.globals.empty()) << c.name;
    }
}

TEST(MpeReceiver, ManagerControlsAreTheTracksGlobalExpression) {
    Fixture f;
    ASSERT_TRUE(f.send(note_on(0, 60)));
    ASSERT_TRUE(f.send(note_on(1, 60)));
    f.clear();
    ASSERT_TRUE(f.send(bend(0, 0)));
    ASSERT_TRUE(f.send(cc(0, 1, 127)));
    ASSERT_TRUE(f.send(msg(5, 15, 127)));
    ASSERT_TRUE(f.send(cc(15, 74, 127)));
    EXPECT_TRUE(f.tracks.events.empty()); // not the manager's own note
    // Each global carries the track's full current state in the order bend, pressure, modulation,
    // timbre, so the modulation message repeats the earlier bend. Bend 0 gives -2 because the
    // manager range starts at 2 semitones.
    const std::vector<Global> expected{
        {0, {-2.0f, 0, 0, 0}}, {0, {-2.0f, 0, 1, 0}}, {1, {0, 1, 0, 0}}, {1, {0, 1, 0, 1}}};
    EXPECT_EQ(f.tracks.globals, expected);
    // The pedal counts as down from 64 upwards: 64 gives 1 and 63 gives 0. It travels as a track
    // event, not as part of the global expression.
    ASSERT_TRUE(f.send(cc(0, 64, 64)));
    ASSERT_TRUE(f.send(cc(15, 64, 63)));
    EXPECT_EQ(f.tracks.events, (std::vector<Sent>{{0, ve::Sustain{1}}, {1, ve::Sustain{0}}}));
}

TEST(MpeReceiver, BendRangesApplyPerZone) {
    Fixture f;
    // The higher channel gets its note first, so the resend below, ID | 2 before ID | 1, follows
    // channel order and not identity order.
    ASSERT_TRUE(f.send(note_on(3, 60)));
    ASSERT_TRUE(f.send(note_on(1, 61)));
    ASSERT_TRUE(f.send(note_on(12, 62)));
    ASSERT_TRUE(f.send(bend(1, 16383)));
    ASSERT_TRUE(f.send(bend(3, 0)));
    f.clear();
    // 96 semitones is the largest range taken; 97 is refused and leaves the notes as they are.
    EXPECT_FALSE(f.rpn(2, 0, 97));
    EXPECT_TRUE(f.tracks.events.empty());
    // Set on member 2, the range serves every lower member; both notes go again, ascending.
    EXPECT_TRUE(f.rpn(2, 0, 96));
    const std::vector<Sent> expected{{0, ve::SetExpression{ID | 2, member(96)}},
                                     {0, ve::SetExpression{ID | 1, member(-96)}}};
    EXPECT_EQ(f.tracks.events, expected);
    EXPECT_TRUE(f.send(cc(2, 6, 12))); // the selection stays for the next data entry
    EXPECT_EQ(f.receiver.status().lower_member_range, 12);
    EXPECT_TRUE(f.rpn(15, 0, 7)); // the upper manager's range
    // The new range sends the global expression again even though the upper manager's bend is
    // centred and the values stay zero.
    EXPECT_EQ(f.tracks.globals.back(), (Global{1, {0, 0, 0, 0}}));
    const MpeInputStatus status = f.receiver.status();
    EXPECT_EQ(status.upper_manager_range, 7);
    EXPECT_EQ(status.upper_member_range, 48);
    EXPECT_EQ(status.lower_manager_range, 2);
    // The data entry after this is still taken, but it no longer reaches the bend range, which
    // stays at 12 instead of becoming 30.
    EXPECT_TRUE(f.send(cc(2, 98, 0))); // a non-registered selection ends the effect
    EXPECT_TRUE(f.send(cc(2, 6, 30)));
    EXPECT_EQ(f.receiver.status().lower_member_range, 12);
}

TEST(MpeReceiver, ResetControllersAndAllNotesOff) {
    Fixture f;
    ASSERT_TRUE(f.send(note_on(1, 60)));
    ASSERT_TRUE(f.send(note_on(2, 60)));
    ASSERT_TRUE(f.send(note_on(13, 60)));
    ASSERT_TRUE(f.send(bend(1, 0)));
    ASSERT_TRUE(f.send(cc(0, 1, 127)));
    // Leaves a half-made parameter selection on the manager, so that the reset has one to clear.
    ASSERT_TRUE(f.send(cc(0, 101, 3)));
    f.clear();
    // On a manager the reset lifts the pedal, returns every note of the zone's members to rest,
    // including the one on channel 2 that was never bent, and zeroes the global. The notes keep
    // sounding, and the upper zone's note gets nothing.
    ASSERT_TRUE(f.send(cc(0, 121, 0)));
    const std::vector<Sent> expected{{0, ve::Sustain{0}},
                                     {0, ve::SetExpression{ID | 1, member()}},
                                     {0, ve::SetExpression{ID | 2, member()}}};
    EXPECT_EQ(f.tracks.events, expected);
    EXPECT_EQ(f.tracks.globals, (std::vector<Global>{{0, {}}}));
    EXPECT_EQ(f.receiver.rpn()[0], RpnState{});
    EXPECT_EQ(f.receiver.status().routed_notes, 3u);

    f.clear();
    ASSERT_TRUE(f.send(cc(2, 123, 0)));  // a member: its own notes
    ASSERT_TRUE(f.send(cc(15, 123, 0))); // the upper manager: the whole upper zone
    EXPECT_EQ(f.tracks.events, (std::vector<Sent>{{0, ve::End{ID | 2}}, {1, ve::End{ID | 3}}}));
    EXPECT_EQ(f.receiver.status().routed_notes, 1u);
}

TEST(MpeReceiver, ReconfiguredCounts) {
    struct Case {
        MpeMemberCounts from;
        uint8_t zone;
        uint8_t requested;
        std::optional<MpeMemberCounts> to;
    };
    // The addressed zone gets what it asks for and the other keeps at most 14 minus that: lower 13
    // cuts an upper 3 to 1, and upper 12 cuts a lower 3 to 2. Requests of 14 or 15 leave the other
    // zone nothing, 0 turns off just the addressed zone, and 16 is refused.
    const std::vector<Case> cases{
        {{3, 4}, 0, 15, MpeMemberCounts{15, 0}}, {{3, 4}, 0, 14, MpeMemberCounts{14, 0}},
        {{3, 3}, 0, 13, MpeMemberCounts{13, 1}}, {{3, 4}, 0, 0, MpeMemberCounts{0, 4}},
        {{0, 4}, 0, 5, MpeMemberCounts{5, 4}},   {{3, 4}, 1, 12, MpeMemberCounts{2, 12}},
        {{3, 4}, 1, 16, std::nullopt},           {{0, 0}, 1, 15, MpeMemberCounts{0, 15}},
    };
    for (const Case& c : cases) {
        // The zone and the request are eight-bit values, which a stream would print as characters
        // without the conversion.
        EXPECT_EQ(c.from.reconfigured(c.zone, c.requested), c.to)
            << int{c.from.lower} << "," << int{c.from.upper} << " z" << int{c.zone} << "="
            << int{c.requested};
    }
}

TEST(MpeReceiver, TheConfigurationMessageResetsTheAddressedAndChangedZones) {
    Fixture f({3, 4}); // lower 1..=3, upper 11..=14
    ASSERT_TRUE(f.send(note_on(1, 60)));
    ASSERT_TRUE(f.send(note_on(12, 60)));
    ASSERT_TRUE(f.send(bend(12, 0)));
    ASSERT_TRUE(f.send(cc(13, 74, 1)));
    ASSERT_TRUE(f.send(bend(15, 0)));
    ASSERT_TRUE(f.rpn(12, 0, 24));
    f.clear();
    // Lower 3 -> 3 again (addressed), upper unchanged: only the lower zone resets.
    ASSERT_TRUE(f.rpn(0, 6, 3));
    EXPECT_EQ(f.tracks.events, (std::vector<Sent>{{0, ve::StopAll{}}}));
    EXPECT_EQ(f.tracks.globals, (std::vector<Global>{{0, {}}}));
    EXPECT_EQ(f.receiver.status().routed_notes, 1u);
    EXPECT_EQ(f.receiver.status().upper_member_range, 24);
    f.clear();
    // Lower 12 shrinks the upper zone to 2: both reset, changed roles reset their controls.
    ASSERT_TRUE(f.rpn(0, 6, 12));
    EXPECT_EQ(f.tracks.events, (std::vector<Sent>{{0, ve::StopAll{}}, {1, ve::StopAll{}}}));
    EXPECT_EQ(f.tracks.globals, (std::vector<Global>{{0, {}}, {1, {-2.0f, 0, 0, 0}}}));
    const MpeInputStatus status = f.receiver.status();
    EXPECT_EQ(status.live, (MpeMemberCounts{12, 2}));
    EXPECT_EQ(status.routed_notes, 0u);
    EXPECT_EQ(status.upper_member_range, 48);
    EXPECT_EQ(f.receiver.controls()[12].pitch_bend, 8192); // now a lower member
    EXPECT_EQ(f.receiver.controls()[13].timbre, 1);        // still an upper member
    f.clear();
    ASSERT_TRUE(f.send(note_off(12, 60))); // its note was freed silently
    EXPECT_TRUE(f.tracks.events.empty());
    // Zero members turn the zone off: zeros to its track.
    ASSERT_TRUE(f.rpn(15, 6, 0));
    EXPECT_EQ(f.tracks.globals.back(), (Global{1, {}}));
    EXPECT_FALSE(f.send(note_on(14, 60)));
    EXPECT_FALSE(f.rpn(15, 6, 16));
}

TEST(MpeReceiver, AFullTableResetsBothZones) {
    Fixture f({15, 0});
    // 128 notes fill the routing table. Note 127 lands on channel 8, so the extra note-on below,
    // on channel 1, is a new pair.
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_TRUE(f.send(note_on(1 + i % 15, i)));
    }
    // Moves the range away from its default, so that its return to 48 shows the reset reached the
    // ranges too.
    ASSERT_TRUE(f.rpn(1, 0, 12));
    f.clear();
    ASSERT_TRUE(f.send(note_on(1, 127)));
    ASSERT_EQ(f.tracks.events.size(), 3u);
    EXPECT_EQ(f.tracks.events[1], (Sent{0, ve::StopAll{}}));
    EXPECT_EQ(f.tracks.events[2], (Sent{1, ve::StopAll{}}));
    MpeInputStatus status = f.receiver.status();
    EXPECT_EQ(status.dropped_note_ons, 1u);
    EXPECT_EQ(status.unmatched_note_offs, 0u);
    EXPECT_EQ(status.routed_notes, 0u);
    EXPECT_EQ(status.lower_member_range, 48);
    f.clear();
    // The dropped note-on must still be remembered after the reset; otherwise this note-off would
    // count as unmatched.
    ASSERT_TRUE(f.send(note_off(1, 127)));
    EXPECT_TRUE(f.tracks.events.empty());
    EXPECT_EQ(f.receiver.status().unmatched_note_offs, 0u);
}

// Configured counts above 15 act as 15 through every channel loop.
TEST(MpeReceiver, CountsAbove15ActAs15) {
    for (const MpeMemberCounts counts : {MpeMemberCounts{200, 0}, MpeMemberCounts{0, 200}}) {
        Fixture f(counts);
        // With 15 members a zone reaches the far end channel, which would otherwise be the other
        // zone's manager: channel 15 for the lower zone, channel 0 for the upper.
        const uint32_t manager = counts.lower != 0 ? 0 : 15;
        const uint32_t member = counts.lower != 0 ? 15 : 0;
        ASSERT_TRUE(f.send(note_on(member, 60)));
        ASSERT_TRUE(f.send(note_on(7, 61)));
        f.clear();
        ASSERT_TRUE(f.send(cc(manager, 121, 0)));
        EXPECT_EQ(f.tracks.events.size(), 3u); // the pedal and both notes
        ASSERT_TRUE(f.send(cc(manager, 123, 0)));
        EXPECT_EQ(f.receiver.status().routed_notes, 0u);
        ASSERT_TRUE(f.send(note_on(member, 60)));
        // A configuration message replaces the live count with the requested 15, while the reset
        // below brings back the configured counts exactly as given, 200 included.
        ASSERT_TRUE(f.rpn(manager, 6, 15));
        EXPECT_EQ(f.receiver.status().live,
                  counts.lower != 0 ? (MpeMemberCounts{15, 0}) : (MpeMemberCounts{0, 15}));
        f.receiver.reset(f.tracks);
        EXPECT_EQ(f.receiver.status().live, counts);
        // The 129th note-on finds all 128 slots taken. The channels run through all 16, manager
        // included, and the reset this causes must leave the configured counts in force.
        for (uint32_t i = 0; i < 129; ++i) { // the table-full reset
            ASSERT_TRUE(f.send(note_on(i % 16, i % 128)));
        }
        EXPECT_EQ(f.receiver.status().dropped_note_ons, 1u);
        EXPECT_EQ(f.receiver.status().live, counts);
    }
}

} // namespace mpe_receiver_test
