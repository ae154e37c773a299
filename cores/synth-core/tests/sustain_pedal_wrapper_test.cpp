// The sustain-pedal wrapper over a recording instrument: what reaches the inner instrument,
// and when, with and without a pedal of its own.
#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sustain_pedal_wrapper_test {

using namespace synth_core::instrument;
using synth_core::instruments::stand_in::SustainPedalWrapper;
using synth_core::testing::FakeAnswers;
using synth_core::testing::FakeInstrument;
using synth_core::testing::Slot;

namespace {

// What the inner instrument was told, one word per call: "on 60", "off 60", "pedal 1",
// "start 7", "end 7", "release all". Queries are left out.
std::vector<std::string> told(const FakeInstrument& inner) {
    std::vector<std::string> words;
    for (const auto& call : inner.calls) {
        // Calls are recorded as slots, and only those that can make or stop sound become words.
        // The rest fall to the default branch and add nothing, so a query the wrapper makes of the
        // inner instrument cannot upset an expected list.
        switch (call.slot) {
        case Slot::NoteOn:
            words.push_back("on " + std::to_string(call.key));
            break;
        case Slot::NoteOff:
            words.push_back("off " + std::to_string(call.key));
            break;
        case Slot::SetSustain:
            words.push_back(std::string("pedal ") + (call.down ? "1" : "0"));
            break;
        case Slot::VoiceEvent:
            if (const NoteStart* start = note_start_of(*call.event)) {
                words.push_back("start " + std::to_string(start->identity));
            } else if (const auto* end = std::get_if<voice_event::End>(&*call.event)) {
                words.push_back("end " + std::to_string(end->identity));
            } else {
                // Other event kinds print their number, so one that reaches the inner instrument
                // unexpectedly still shows up in the comparison.
                words.push_back("event " + std::to_string(voice_event_kind(*call.event)));
            }
            break;
        case Slot::ReleaseAll:
            words.push_back("release all");
            break;
        default:
            break;
        }
    }
    return words;
}

// Every start built here has key 60, so tests tell notes apart by identity alone. Passing velocity
// 0 gives a start that acts as an end.
VoiceEvent start_of(NoteIdentity identity, float velocity = 0.8f) {
    NoteStart start;
    start.identity = identity;
    start.velocity = velocity;
    start.key = 60;
    return voice_event::Start{start};
}

} // namespace

// Each row plays a script on a fresh wrapper and compares the whole list of words, so a missing,
// extra or reordered call fails the row.
TEST(SustainPedalWrapper, DefersNoteEndsWhileThePedalIsDown) {
    struct Case {
        const char* name;
        bool native;
        std::function<void(SustainPedalWrapper&)> play;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the note-off arrives at pedal-up",
         false,
         [](SustainPedalWrapper& w) {
             w.note_on(60, 0.0f, 0.8f);
             w.set_sustain(true);
             w.note_off(60);
             // Deferred ends go out before the pedal-up itself, hence "off 60" ahead of "pedal 0".
             w.set_sustain(false);
         },
         {"on 60", "pedal 1", "off 60", "pedal 0"}},
        {"a new strike cancels the deferred note-off",
         false,
         [](SustainPedalWrapper& w) {
             w.set_sustain(true);
             w.note_off(60);
             w.note_on(60, 0.0f, 0.8f);
             w.set_sustain(false);
         },
         {"pedal 1", "on 60", "pedal 0"}},
        {"velocity 0 is a note-off, deferred or not",
         false,
         [](SustainPedalWrapper& w) {
             // The pedal is still up here, so the note-off goes straight through.
             w.note_on(61, 0.0f, 0.0f);
             w.set_sustain(true);
             // 0.003 is not exactly zero but is still expected as "off 62", so a test for velocity
             // == 0 would not be enough.
             w.note_on(62, 0.0f, 0.003f);
             w.set_sustain(false);
         },
         {"off 61", "pedal 1", "off 62", "pedal 0"}},
        {"deferred keys ascend, before deferred identities",
         false,
         [](SustainPedalWrapper& w) {
             // Identity 7 must be sounding before its end can be deferred. The keys below need no
             // such start: their note-offs are held and delivered without any note-on.
             w.voice_event(start_of(7));
             w.set_sustain(true);
             w.voice_event(voice_event::End{7});
             w.note_off(72);
             w.note_off(200); // acts on 127
             w.note_off(48);
             w.set_sustain(false);
         },
         {"start 7", "pedal 1", "off 48", "off 72", "off 127", "end 7", "pedal 0"}},
        {"the pedal goes down once",
         false,
         [](SustainPedalWrapper& w) {
             w.set_sustain(true);
             // Only changes of the pedal are forwarded; repeating the current position reaches the
             // inner instrument as nothing.
             w.set_sustain(true);
             w.set_sustain(false);
             w.set_sustain(false);
         },
         {"pedal 1", "pedal 0"}},
        {"a native pedal gets every call at once",
         true,
         [](SustainPedalWrapper& w) {
             w.set_sustain(true);
             w.note_off(60);
             w.voice_event(start_of(3));
             w.voice_event(voice_event::End{3});
             w.note_on(64, 0.0f, 0.0f);
             // With a native pedal the repeat is forwarded too, giving a second "pedal 1".
             w.set_sustain(true);
         },
         {"pedal 1", "off 60", "start 3", "end 3", "off 64", "pedal 1"}},
        {"release_all drops the deferred note-offs",
         false,
         [](SustainPedalWrapper& w) {
             w.note_on(60, 0.0f, 0.8f);
             w.set_sustain(true);
             w.note_off(60);
             w.release_all();
             // Nothing is forwarded here, not even "pedal 0": release_all has also put the
             // wrapper's pedal up, so this call changes nothing.
             w.set_sustain(false);
         },
         {"on 60", "pedal 1", "release all"}},
        {"a start of a deferred identity cancels its end",
         false,
         [](SustainPedalWrapper& w) {
             w.voice_event(start_of(9));
             w.set_sustain(true);
             w.voice_event(start_of(9, 0.0f)); // a zero-velocity start ends it: deferred
             // The restart is forwarded and takes identity 9 out of the deferred ends, so pedal-up
             // sends no "end 9" that would cut off the new note.
             w.voice_event(start_of(9));
             w.set_sustain(false);
         },
         {"start 9", "pedal 1", "start 9", "pedal 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAnswers answers;
        answers.native_sustain = c.native;
        // The rows with identities need this; an inner instrument without independent notes defers
        // no identity ends.
        answers.independent_notes = true;
        auto owned = std::make_unique<FakeInstrument>(answers);
        // Taken before the move. Moving the unique_ptr leaves the object in place, so the
        // reference holds for as long as the wrapper lives.
        FakeInstrument& inner = *owned;
        SustainPedalWrapper wrapper(std::move(owned));
        EXPECT_EQ(wrapper.has_native_sustain(), c.native); // the inner's answer, not true
        c.play(wrapper);
        EXPECT_EQ(told(inner), c.expected);
        // This holds for the native row as well, although its script finishes with the pedal down:
        // the wrapper leaves the pedal's state to the inner instrument.
        EXPECT_FALSE(wrapper.pedal_down());
    }
}

TEST(SustainPedalWrapper, IdentityEndsThatCannotBeDeferred) {
    FakeAnswers answers;
    answers.independent_notes = true;
    auto owned = std::make_unique<FakeInstrument>(answers);
    FakeInstrument& inner = *owned;
    SustainPedalWrapper wrapper(std::move(owned));
    // 66 notes are two more than the 64 ends that can be deferred: 65 tries the full table and 66
    // tries it after a slot comes free.
    for (NoteIdentity id = 1; id <= 66; ++id) {
        ASSERT_TRUE(wrapper.voice_event(start_of(id)));
    }
    wrapper.set_sustain(true);
    // Not sounding: neither deferred nor forwarded.
    EXPECT_FALSE(wrapper.voice_event(voice_event::End{500}));
    // Fills the table in order, so identity 1 sits in slot 0.
    for (NoteIdentity id = 1; id <= 64; ++id) {
        EXPECT_TRUE(wrapper.voice_event(voice_event::End{id}));
    }
    EXPECT_TRUE(wrapper.voice_event(voice_event::End{3})); // already deferred
    inner.calls.clear();
    // The 65th sounding identity finds every slot deferred and none purgeable: its end goes
    // through at once instead of being lost.
    EXPECT_TRUE(wrapper.voice_event(voice_event::End{65}));
    EXPECT_EQ(told(inner), (std::vector<std::string>{"end 65"}));
    // Once a deferred note has ended inside, its slot is purged for the next one.
    inner.active_identities.erase(inner.active_identities.begin()); // identity 1 ended
    inner.calls.clear();
    // True means the end was accepted, not that it was forwarded; the next check shows that
    // nothing went through.
    EXPECT_TRUE(wrapper.voice_event(voice_event::End{66}));
    EXPECT_TRUE(told(inner).empty());
    // Identity 66 takes over slot 0, which identity 1 held, while the other entries stay where
    // they are.
    EXPECT_EQ(wrapper.deferred()[0].identity, 66u);

    // An inner instrument without identified notes defers nothing.
    auto plain = std::make_unique<FakeInstrument>();
    FakeInstrument& plain_inner = *plain;
    SustainPedalWrapper plain_wrapper(std::move(plain));
    plain_wrapper.voice_event(start_of(4));
    plain_wrapper.set_sustain(true);
    // Drops the start and pedal calls, so the last check sees only what the end causes.
    plain_inner.calls.clear();
    EXPECT_FALSE(plain_wrapper.voice_event(voice_event::End{4}));
    EXPECT_TRUE(told(plain_inner).empty());
}

// Runs the deferring paths for keys and identities, with parameters and rendering while ends are
// held, and expects no heap traffic.
TEST(SustainPedalWrapper, PedalCallsAllocateNothing) {
    FakeAnswers answers;
    answers.independent_notes = true;
    SustainPedalWrapper wrapper(std::make_unique<FakeInstrument>(answers));
    std::vector<float> left(256), right(256);
    // Counting starts after the wrapper and buffers are built, so their own allocations stay out
    // of it. The first round is counted like the rest, so a one-time allocation on first use would
    // fail too.
    base_core::testing::CountAllocations counting;
    for (int round = 0; round < 4; ++round) {
        wrapper.voice_event(start_of(11));
        wrapper.note_on(60, 0.0f, 0.8f);
        wrapper.set_sustain(true);
        wrapper.note_off(60);
        wrapper.voice_event(voice_event::End{11});
        wrapper.set_parameters({});
        wrapper.render(left, right);
        // Flushes both held ends, key 60 and identity 11, inside the counted stretch.
        wrapper.set_sustain(false);
        wrapper.stop_all();
        wrapper.reset();
    }
    EXPECT_EQ(counting.counts().allocations, 0u);
    // Frees are checked separately because a call could release memory obtained before counting
    // began, which the allocation count would not show.
    EXPECT_EQ(counting.counts().frees, 0u);
}

} // namespace sustain_pedal_wrapper_test
