/*
 * Exercises a voice bank in both its forms, one monophonic voice or a polyphonic pool, using fake
 * voices that record the calls they receive. Events enter through dispatch_event together with a
 * predicate for mapped keys, and the returned bool tells whether the event was accepted. The tests
 * then read the result from the recorded calls, the held notes, or the queries by identity, key
 * and index. Further tests cover transport scaling, topology comparison, setups that stop the
 * program, and the absence of allocations once everything is built.
 */
#include "synth_core/testing/fake_voice.hpp"
#include "synth_core/voices/voice/allocation/bank.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace voice_bank_test {

using namespace synth_core::voice;
using synth_core::instrument::Expression;
using synth_core::instrument::MusicalTransport;
using synth_core::instrument::NoteStart;
using synth_core::instrument::VoiceByIdentity;
using synth_core::instrument::VoiceByIndex;
using synth_core::instrument::VoiceEvent;
namespace voice_event = synth_core::instrument::voice_event;
using synth_core::testing::FakeModularVoice;
using synth_core::testing::VoiceCallKind;

namespace {

using Bank = VoiceBank<FakeModularVoice>;

// Keys 100 and above are not mapped by the program.
const auto key_is_mapped = [](uint8_t key) { return key < 100; };

// The addresses of these ints act as handles; their values play no part.
int program = 0;
int resources = 0;

// Rate and program handle are parameters so that the topology test can vary one while the other
// stays equal.
Bank mono_bank(double rate = 48000.0, const void* program_handle = &program) {
    std::vector<FakeModularVoice> voices;
    voices.emplace_back(program_handle, &resources, rate);
    return Bank::create(MonophonicSetup{MonophonicConfig::fallback()}, std::move(voices));
}

Bank poly_bank(std::vector<FakeModularVoice> voices) {
    // The count is taken before the vector is moved into create. Inside the call, the order of the
    // arguments would be unspecified and the size might be read after the move.
    const auto count = voices.size();
    return Bank::create(PolyphonicSetup{VoiceStorageLayout::of(count, 64)}, std::move(voices));
}

Bank poly_bank(std::size_t count, double rate = 48000.0) {
    std::vector<FakeModularVoice> voices;
    for (std::size_t i = 0; i < count; ++i) {
        voices.emplace_back(&program, &resources, rate);
    }
    return poly_bank(std::move(voices));
}

// This helper takes the key before the velocity, whereas NoteStart takes the key last.
VoiceEvent start(uint64_t identity, uint8_t key, float velocity) {
    return voice_event::Start{NoteStart{{}, identity, 0.0f, velocity, key}};
}

// The total over all voices serves as a change detector: if it is the same before and after an
// event, no voice recorded a call. monophonic() gives null for a pool, which selects the branch.
std::size_t voice_calls(const Bank& bank) {
    if (const auto* mono = bank.monophonic()) {
        return mono->voice().calls.size();
    }
    std::size_t calls = 0;
    for (const auto& voice : bank.polyphonic()->voices()) {
        calls += voice.calls.size();
    }
    return calls;
}

} // namespace

// The limit of half a velocity step is 0.5/127, about 0.0039. A velocity of 1/127, about 0.0079,
// lies above it and starts a note, while 0.003 lies below and acts as an end. That end is accepted
// on unmapped key 120, so the key map restricts only real starts.
TEST(VoiceBank, StartsOfMappedKeysAndEndsBelowOneVelocityStep) {
    for (const bool mono : {true, false}) {
        SCOPED_TRACE(mono);
        Bank bank = mono ? mono_bank() : poly_bank(4);
        // An unmapped key with a velocity is refused and nothing changes.
        const std::size_t before = voice_calls(bank);
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, start(1, 100, 0.5f)));
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, start(1, 200, 0.5f))); // key 127
        EXPECT_EQ(voice_calls(bank), before);
        EXPECT_FALSE(bank.is_note_active(1));
        // 1/127 starts.
        EXPECT_TRUE(bank.dispatch_event(key_is_mapped, start(1, 60, 1.0f / 127.0f)));
        EXPECT_TRUE(bank.is_note_active(1));
        // Below 0.5/127 the start ends its identity, even on an unmapped key.
        EXPECT_TRUE(bank.dispatch_event(key_is_mapped, start(1, 120, 0.003f)));
        // The identity was started on key 60 and ended with an event naming key 120, so the match
        // is made by identity, not by key. It can still be found while its voice sounds in
        // release.
        const auto ended = bank.find_voice(VoiceByIdentity{1});
        ASSERT_TRUE(ended.has_value()); // sounding in its release
        EXPECT_EQ(ended->releasing, 1);
        // Kind 6 always answers true.
        EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::ReleaseKey{61}));
        // Kinds the routing handles itself never reach a bank.
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, voice_event::NoteOn{0.0f, 0.5f, 60}));
        // Ends and expression of identities not held.
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, voice_event::End{77}));
        // Key 60 belongs to a note started above, but identity 77 does not, and the unknown
        // identity alone makes the bank refuse.
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, voice_event::EndKeyHeld{1, 60, 77}));
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, voice_event::SetExpression{77, {}}));
        EXPECT_FALSE(bank.dispatch_event(key_is_mapped, voice_event::SetTargets{77, {}}));
    }
}

TEST(VoiceBank, DispatchesEveryKindToItsForm) {
    Bank bank = poly_bank(2);
    EXPECT_TRUE(bank.dispatch_event(
        key_is_mapped,
        voice_event::StartWithTargets{NoteStart{{}, 5, 0.0f, 0.5f, 60}, {1.0f, 0.5f, 0.5f, 0.5f}}));
    EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::SetExpression{5, {2, 0, 0, 0}}));
    EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::SetTargets{5, {3, 0, 0, 0}}));
    // This ends identity 5 but leaves key 60 holding the voice, so the gate stays open until
    // ReleaseKey{60} arrives.
    EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::EndKeyHeld{1, 60, 5}));
    const auto& voice = bank.polyphonic()->voices()[0];
    // One of the two target calls comes from StartWithTargets and the other from SetTargets.
    // SetExpression reaches the voice through its own call and must not add to this count.
    EXPECT_EQ(voice.calls_of(VoiceCallKind::SetPerformanceTargets).size(), 2u);
    EXPECT_EQ(voice.calls_of(VoiceCallKind::SetNoteExpression).size(), 1u);
    EXPECT_TRUE(voice.gated()); // its key still holds it
    EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::ReleaseKey{60}));
    EXPECT_FALSE(voice.gated());
    bank.dispatch_event(key_is_mapped, start(6, 61, 0.5f));
    EXPECT_TRUE(bank.dispatch_event(key_is_mapped, voice_event::End{6}));
    bank.release_all();
    EXPECT_FALSE(bank.polyphonic()->voices()[1].gated());
}

TEST(VoiceBank, MonophonicStartsKeepTargetsOfKindThree) {
    Bank bank = mono_bank();
    bank.dispatch_event(key_is_mapped,
                        voice_event::StartWithTargets{NoteStart{{}, 1, 0.0f, 0.5f, 60},
                                                      {200.0f, 0.5f, 0.25f, 2.0f}});
    bank.dispatch_event(key_is_mapped, start(2, 62, 0.5f));
    const HeldNotes& held = bank.monophonic()->held();
    ASSERT_EQ(held.count(), 2u);
    // Targets are limited before they are stored: 200 becomes 120 and 2.0 becomes 1.0, while 0.5
    // and 0.25 are in range and pass unchanged. They stay in the slot of note 1 after note 2 has
    // taken over.
    EXPECT_EQ(held.slots()[0].targets, (Expression{120.0f, 0.5f, 0.25f, 1.0f}));
    // A plain start carries no targets, so its slot holds the default expression instead of
    // inheriting that of the note before.
    EXPECT_EQ(held.slots()[1].targets, Expression{});
}

TEST(VoiceBank, MonophonicQueries) {
    Bank bank = mono_bank();
    EXPECT_FALSE(bank.find_voice(synth_core::instrument::NewestVoice{}).has_value());
    bank.dispatch_event(key_is_mapped, start(1, 60, 0.5f));
    // A note started by key has no identity. It takes over the only voice, while identity 1 stays
    // on the held stack beneath it.
    bank.monophonic()->note_on(64, 0.0f, 0.5f); // now the current note, by key
    EXPECT_TRUE(bank.is_note_active(1));        // held, not sounding
    EXPECT_TRUE(bank.is_key_active(64));
    EXPECT_FALSE(bank.is_key_active(60)); // the identified note's key is not a key note
    const auto found = bank.find_voice(VoiceByIndex{0});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->key, 64);
    // The current note came in by key, so the answer carries an empty identity entry, although an
    // identified note is still held.
    EXPECT_EQ(found->identity, IdentityEntry{});
    EXPECT_EQ(found->releasing, 0);
    EXPECT_FALSE(bank.find_voice(VoiceByIndex{1}).has_value());
    EXPECT_FALSE(bank.find_voice(VoiceByIdentity{1}).has_value()); // held, not current
    // The voice falls silent: a held identity stays active, the key does not.
    bank.monophonic()->voice().finish_release();
    // The voice was silenced directly, without a note-off, so the held stack still lists identity
    // 1. is_note_active accepts held notes, whereas is_key_active and find_voice need a sounding
    // voice.
    EXPECT_TRUE(bank.is_note_active(1));
    EXPECT_FALSE(bank.is_key_active(64));
    EXPECT_FALSE(bank.find_voice(synth_core::instrument::NewestVoice{}).has_value());
    // An identified current note is found by its identity.
    bank.dispatch_event(key_is_mapped, start(3, 62, 0.5f));
    const auto by_identity = bank.find_voice(VoiceByIdentity{3});
    ASSERT_TRUE(by_identity.has_value());
    EXPECT_EQ(by_identity->identity, (IdentityEntry{1, 3}));
    EXPECT_EQ(by_identity->index, 0);
    EXPECT_EQ(by_identity->key, 62);
    bank.release_all();
    // release_all empties the stack at once, but the voice goes on sounding in its release. It is
    // therefore still found as the newest voice while identity 1 no longer counts as active.
    EXPECT_EQ(bank.find_voice(synth_core::instrument::NewestVoice{})->releasing, 1);
    EXPECT_FALSE(bank.is_note_active(1)); // the stack is empty
}

TEST(VoiceBank, AdvancesTransportPerVoiceRate) {
    std::vector<FakeModularVoice> voices;
    // The third constructor number after the handles is each voice's rate factor, so one pool
    // mixes three internal rates.
    for (const uint32_t factor : {1u, 2u, 4u}) {
        voices.emplace_back(&program, &resources, 48000.0, factor);
    }
    Bank bank = poly_bank(std::move(voices));
    using Frames = MusicalTransport::Frames;
    MusicalTransport transport{1000, 2.0, 90.0, 48000.0, 1};
    bank.advance_transport(transport);
    const auto& pool = *bank.polyphonic();
    for (std::size_t i = 0; i < 3; ++i) {
        // The shift rebuilds the factors 1, 2 and 4 from the index. For the last voice, 1000
        // frames at 48000 become 4000 at 192000: the same stretch of time, with beat and tempo
        // unchanged.
        const Frames factor = Frames{1} << i;
        EXPECT_EQ(
            pool.voices()[i].transport,
            (MusicalTransport{1000 * factor, 2.0, 90.0, 48000.0 * static_cast<double>(factor), 1}));
    }
    // Frames x 4 passes 128 bits; x 2 does not: only the fastest voice folds them into beats.
    transport.frames_since_anchor = (Frames{1} << 126) + 5;
    // Four times 2^126 + 5 is 2^128 + 20, which does not fit in 128 bits, while twice it is 2^127
    // + 10, which does. The limit is thus met per voice, and the slower voices keep exact frame
    // counts.
    bank.advance_transport(transport);
    EXPECT_EQ(pool.voices()[0].transport.frames_since_anchor, transport.frames_since_anchor);
    EXPECT_EQ(pool.voices()[1].transport.frames_since_anchor, transport.frames_since_anchor * 2);
    EXPECT_EQ(pool.voices()[1].transport.beat_position, 2.0);
    EXPECT_EQ(pool.voices()[2].transport.frames_since_anchor, Frames{0});
    // The elapsed frames turn into beats at 90 / (60 * 48000) per frame, added to the starting
    // beat of 2.0. The extra 5 frames are missing from the expected value because a double cannot
    // resolve them at 2^126.
    EXPECT_DOUBLE_EQ(pool.voices()[2].transport.beat_position,
                     2.0 + std::ldexp(1.0, 126) * 90.0 / (60.0 * 48000.0));
    EXPECT_EQ(pool.voices()[2].transport.sample_rate, 192000.0);
    // The monophonic form scales its one voice.
    std::vector<FakeModularVoice> one;
    // The voice is built at 48000 but receives a transport at 44100. The result is 88200, so the
    // scaled rate comes from the transport times the factor 2, not from the voice's own rate.
    one.emplace_back(&program, &resources, 48000.0, 2);
    Bank mono = Bank::create(MonophonicSetup{}, std::move(one));
    mono.advance_transport({10, 0.0, 120.0, 44100.0, 0});
    EXPECT_EQ(mono.monophonic()->voice().transport, (MusicalTransport{20, 0.0, 120.0, 88200.0, 0}));
}

TEST(VoiceBank, TopologyAndMappingChecks) {
    // Both banks hold a single voice, so only the mode tells them apart. The next line asks the
    // same with the sides swapped.
    EXPECT_FALSE(mono_bank().same_topology(poly_bank(1)));
    EXPECT_FALSE(poly_bank(1).same_topology(mono_bank()));
    EXPECT_TRUE(mono_bank().same_topology(mono_bank()));
    int other_program = 0;
    EXPECT_FALSE(mono_bank().same_topology(mono_bank(48000.0, &other_program)));
    EXPECT_TRUE(poly_bank(3).same_topology(poly_bank(3)));
    EXPECT_FALSE(poly_bank(3).same_topology(poly_bank(2)));
    // Rates compare as bit patterns: NaN matches itself, 0 and -0 differ.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(poly_bank(2, nan).same_topology(poly_bank(2, nan)));
    // A plain == would give the opposite answer in both cases: NaN would differ from itself, and
    // 0.0 would equal -0.0.
    EXPECT_FALSE(poly_bank(2, 0.0).same_topology(poly_bank(2, -0.0)));
    EXPECT_FALSE(poly_bank(2, 48000.0).same_topology(poly_bank(2, 44100.0)));
    std::vector<FakeModularVoice> mixed;
    mixed.emplace_back(&program, &resources, 48000.0);
    // Only the second voice has a different resources handle, so the comparison has to look beyond
    // the first voice.
    mixed.emplace_back(&program, &other_program, 48000.0);
    EXPECT_FALSE(poly_bank(2).same_topology(poly_bank(std::move(mixed))));

    Bank bank = poly_bank(3);
    int checked = 0;
    // The predicate accepts each voice and counts its calls, which proves that the whole pool is
    // asked.
    EXPECT_TRUE(bank.accepts_mapping([&](const FakeModularVoice&) { return ++checked > 0; }));
    EXPECT_EQ(checked, 3);
    // Just the middle voice is refused here, and one refusal is enough to turn down the mapping.
    EXPECT_FALSE(bank.accepts_mapping(
        [&](const FakeModularVoice& voice) { return &voice != &bank.polyphonic()->voices()[1]; }));
    EXPECT_TRUE(mono_bank().accepts_mapping([](const FakeModularVoice&) { return true; }));
}

TEST(VoiceBank, BrokenSetupsStop) {
    std::vector<FakeModularVoice> two(2);
    EXPECT_DEATH(Bank::create(MonophonicSetup{}, std::move(two)),
                 "a monophonic bank holds one voice");
    std::vector<FakeModularVoice> three(3);
    // The layout is made for four voices but three are handed over, and create stops instead of
    // building a pool whose storage and voices disagree.
    EXPECT_DEATH(Bank::create(PolyphonicSetup{VoiceStorageLayout::of(4, 8)}, std::move(three)),
                 "voice storage layout matches its voices");
}

// No pool, state or bank operation allocates or frees once built.
TEST(VoiceAllocation, AllocatesNothingAfterConstruction) {
    std::vector<FakeModularVoice> voices(8);
    for (auto& voice : voices) {
        // A recording voice would grow its call list with each event, and those allocations would
        // be counted against the bank.
        voice.recording = false;
    }
    Bank poly = poly_bank(std::move(voices));
    std::vector<FakeModularVoice> one(1);
    one[0].recording = false;
    Bank mono = Bank::create(MonophonicSetup{MonophonicConfig::fallback()}, std::move(one));
    VoicePool<synth_core::testing::FakeVoice> models(std::vector<synth_core::testing::FakeVoice>(8),
                                                     true);
    for (auto& voice : models.voices()) {
        voice.recording = false;
    }

    // Counting starts only after the banks and the bare pool exist, because their construction
    // does allocate.
    base_core::testing::CountAllocations counter;
    for (int round = 0; round < 20; ++round) {
        // Forty keys per round far exceed the eight pool voices and the single monophonic one, and
        // each note-off trails its start by a few keys. Voices are therefore taken over while
        // other notes still overlap.
        for (uint8_t key = 40; key < 80; ++key) {
            models.note_on(key, 0.0f, 0.5f);
            models.note_off(static_cast<uint8_t>(key - 3));
            models.note_off_with_pedal(static_cast<uint8_t>(key - 5));
            for (Bank* bank : {&poly, &mono}) {
                // Identities stay distinct across rounds. Round 0 uses 40 to 79 here and 90 to 129
                // for the starts with id + 50, and round 1 begins at 140.
                const uint64_t id = key + 100u * static_cast<unsigned>(round);
                bank->dispatch_event(key_is_mapped, start(id, key, 0.5f));
                bank->dispatch_event(
                    key_is_mapped,
                    voice_event::StartWithTargets{NoteStart{{}, id + 50, 0.0f, 0.5f, key}, {}});
                bank->dispatch_event(key_is_mapped, voice_event::SetExpression{id, {1, 0, 0, 0}});
                bank->dispatch_event(key_is_mapped, voice_event::SetTargets{id, {1, 0, 0, 0}});
                // id - 2 names the note started two keys earlier. For the first two keys of a
                // round no such note exists, so the refusing path runs as well.
                bank->dispatch_event(key_is_mapped, voice_event::EndKeyHeld{1, key, id - 2});
                bank->dispatch_event(key_is_mapped,
                                     voice_event::ReleaseKey{static_cast<uint8_t>(key - 2)});
                (void)bank->is_note_active(id);
                (void)bank->is_key_active(key);
                (void)bank->find_voice(synth_core::instrument::NewestVoice{});
                bank->advance_transport({static_cast<unsigned>(key), 0.0, 120.0, 48000.0, 1});
            }
            mono.monophonic()->note_on(key, 0.0f, 0.5f);
            mono.monophonic()->note_off(NoteRef::by_key(static_cast<uint8_t>(key - 1)), 0, 0);
            poly.polyphonic()->note_on(key, 0.0f, 0.5f);
            poly.polyphonic()->note_off(static_cast<uint8_t>(key - 4));
        }
        for (Bank* bank : {&poly, &mono}) {
            // A null result from monophonic() marks the pool, which has a pedal but is given no
            // glide setting here.
            if (auto* state = bank->monophonic()) {
                // The pedal is down in even rounds and up in odd ones, so release_all runs in both
                // states.
                state->set_sustain(round % 2 == 0);
                state->set_glide(MonophonicConfig::fallback());
            } else {
                bank->polyphonic()->set_sustain(round % 2 == 0);
            }
            bank->release_all();
        }
        models.set_sustain(round % 2 == 0);
        models.release_all();
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

} // namespace voice_bank_test
