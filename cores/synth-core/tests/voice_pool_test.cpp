/*
 * Drives VoicePool with fake voices that log their calls, and checks which voice a note takes,
 * which voices a release reaches and what the pool remembers afterwards. Allocation and hold
 * scenarios are lists of Step values made by small helpers; run_script applies them in order to
 * one pool and judges each step by the log entries it added. The pool keeps its state between
 * steps, so an expected voice index depends on the steps before it. Other tests call the pool
 * directly for lookups, expression, storage sizes and an empty pool, and a seeded random run
 * checks rules that must hold after every operation.
 */
#include "synth_core/testing/fake_voice.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace voice_pool_test {

using namespace synth_core::voice;
using synth_core::instrument::Expression;
using synth_core::instrument::NoteStart;
using synth_core::testing::FakeModularVoice;
using synth_core::testing::FakeVoice;
using synth_core::testing::VoiceCall;
using synth_core::testing::VoiceCallKind;

namespace {

// One step of a scripted pool scenario and what it must do: the voices it starts and
// releases (by index), its answer, and the stamps afterwards.
struct Step {
    // Each value selects one branch in run_script. FinishRelease differs from the rest: it acts on
    // the fake voice and not on the pool, so the pool meets the freed voice at its next
    // allocation.
    enum class Op {
        NoteOn,
        NoteOff,
        NoteOffWithPedal,
        Pedal,
        ReleaseKey,
        ReleaseAll,
        FinishRelease, // voice `voice` ends its release
        StartIdentified,
        StartWithTargets,
        EndIdentified,
    } op;
    uint8_t key = 0;
    uint64_t identity = 0;
    float velocity = 0.5f;
    // Used by EndIdentified alone: nonzero says the key is still down when the identity ends, so
    // the voice keeps sounding under a key hold.
    uint8_t key_held = 0;
    bool down = false;
    std::size_t voice = 0;
    // Indices are in ascending order because run_script walks the pool from voice 0 up; the order
    // of calls between voices is not tested. A voice started twice within one step would appear
    // twice and fail the comparison.
    std::vector<std::size_t> started;
    std::vector<std::size_t> released;
    // Stays empty for operations that give no answer, and is then not compared.
    std::optional<bool> result;
    std::vector<uint64_t> stamps; // checked when not empty
};

// Fills the members that the helpers below share; the others keep their defaults, so a step made
// this way has velocity 0.5 and checks neither an answer nor stamps until the caller sets them.
Step step_of(Step::Op op, uint8_t key, std::vector<std::size_t> started,
             std::vector<std::size_t> released) {
    Step step;
    step.op = op;
    step.key = key;
    step.started = std::move(started);
    step.released = std::move(released);
    return step;
}
Step on(uint8_t key, std::vector<std::size_t> started, std::vector<std::size_t> released = {}) {
    return step_of(Step::Op::NoteOn, key, std::move(started), std::move(released));
}
Step off(uint8_t key, std::vector<std::size_t> released) {
    return step_of(Step::Op::NoteOff, key, {}, std::move(released));
}
Step off_with_pedal(uint8_t key, std::vector<std::size_t> released) {
    return step_of(Step::Op::NoteOffWithPedal, key, {}, std::move(released));
}
// Expects no start and no release: the voice was released in an earlier step, and reaching the end
// of that release must not log a second one.
Step finish(std::size_t voice) {
    Step step = step_of(Step::Op::FinishRelease, 0, {}, {});
    step.voice = voice;
    return step;
}
Step pedal(bool down, std::vector<std::size_t> released = {}) {
    Step step = step_of(Step::Op::Pedal, 0, {}, std::move(released));
    step.down = down;
    return step;
}
Step release_key(uint8_t key, std::vector<std::size_t> released = {}) {
    return step_of(Step::Op::ReleaseKey, key, {}, std::move(released));
}
// An identified start (with targets when asked) and its answer.
Step start_id(uint64_t identity, uint8_t key, std::vector<std::size_t> started,
              std::vector<std::size_t> released, bool result, float velocity = 0.5f,
              bool targets = false) {
    // A velocity under the end threshold turns the same operation into an end of the identity, so
    // a start step may expect entries in `released` and none in `started`.
    Step step = step_of(targets ? Step::Op::StartWithTargets : Step::Op::StartIdentified, key,
                        std::move(started), std::move(released));
    step.identity = identity;
    step.velocity = velocity;
    step.result = result;
    return step;
}
// `held_key` travels in Step::key, which run_script passes as the last argument of end_identified.
// With key_held at 0 the scripts pass 0 for it too.
Step end_id(uint64_t identity, uint8_t key_held, uint8_t held_key,
            std::vector<std::size_t> released, bool result) {
    Step step = step_of(Step::Op::EndIdentified, held_key, {}, std::move(released));
    step.identity = identity;
    step.key_held = key_held;
    step.result = result;
    return step;
}

// A start is logged under either of two kinds; a key note on a modular pool, for example, logs
// StartNote. Both must count here, or a stolen or restarted voice would go unseen.
bool is_start(const VoiceCall& call) {
    return call.kind == VoiceCallKind::Start || call.kind == VoiceCallKind::StartNote;
}

// Runs the steps on one pool without resetting it. Each step is checked before the next one runs,
// and the trace names the step index, so the first failing index is the place to look: later
// failures may only follow from it.
template <typename V> void run_script(VoicePool<V>& pool, const std::vector<Step>& steps) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        SCOPED_TRACE(::testing::Message() << "step " << s);
        // Log lengths before the operation. The logs grow over the whole script, so only entries
        // from this position on belong to the current step.
        std::vector<std::size_t> before;
        for (const V& voice : pool.voices()) {
            before.push_back(voice.calls.size());
        }
        std::optional<bool> result;
        // The third and fourth expression values lie outside 0 to 1 on purpose of the check in
        // AllocatesIdentifiedNotes, which expects them to reach the voice as 1 and 0.
        const NoteStart start{
            {0.5f, 0.25f, 2.0f, -1.0f}, step.identity, 0.0f, step.velocity, step.key};
        switch (step.op) {
        case Step::Op::NoteOn:
            pool.note_on(step.key, 0.0f, step.velocity);
            break;
        case Step::Op::NoteOff:
            pool.note_off(step.key);
            break;
        case Step::Op::NoteOffWithPedal:
            pool.note_off_with_pedal(step.key);
            break;
        case Step::Op::Pedal:
            pool.set_sustain(step.down);
            break;
        case Step::Op::ReleaseKey:
            pool.release_key(step.key);
            break;
        case Step::Op::ReleaseAll:
            pool.release_all();
            break;
        case Step::Op::FinishRelease:
            pool.voices()[step.voice].finish_release();
            break;
        case Step::Op::StartIdentified:
            // The template is also instantiated for FakeVoice pools, and the discarded branch
            // keeps the identified calls out where the voice type is not modular. `result` then
            // stays empty, so a script that expects an answer there fails instead of passing
            // unnoticed.
            if constexpr (ModularPoolVoice<V>) {
                result = pool.start_identified(start);
            }
            break;
        case Step::Op::StartWithTargets:
            if constexpr (ModularPoolVoice<V>) {
                // The first and third targets are out of range: 200 must arrive as 120 and -3 as
                // 0.
                result = pool.start_identified_with_targets(start, {200.0f, 0.5f, -3.0f, 0.75f});
            }
            break;
        case Step::Op::EndIdentified:
            result = pool.end_identified(step.identity, step.key_held, step.key);
            break;
        }
        std::vector<std::size_t> started;
        std::vector<std::size_t> released;
        for (std::size_t v = 0; v < pool.size(); ++v) {
            const auto& calls = pool.voices()[v].calls;
            for (std::size_t c = before[v]; c < calls.size(); ++c) {
                if (is_start(calls[c])) {
                    started.push_back(v);
                }
                if (calls[c].kind == VoiceCallKind::Release) {
                    released.push_back(v);
                }
            }
        }
        EXPECT_EQ(started, step.started);
        EXPECT_EQ(released, step.released);
        // Compares two optionals, so an operation that gave no answer also fails a step that names
        // one.
        if (step.result.has_value()) {
            EXPECT_EQ(result, step.result);
        }
        if (!step.stamps.empty()) {
            EXPECT_EQ(pool.ages(), step.stamps);
        }
    }
}

// Counts over the voice's whole log. The random test takes the total before and after an operation
// and uses the difference.
std::size_t release_count(const FakeVoice& voice) {
    return static_cast<std::size_t>(
        std::count_if(voice.calls.begin(), voice.calls.end(),
                      [](const VoiceCall& call) { return call.kind == VoiceCallKind::Release; }));
}

template <typename V> std::vector<V> make_voices(std::size_t count) {
    return std::vector<V>(count);
}

} // namespace

// Stamps decide the choices here. After the first three notes they are 1, 2, 3; with voices 0 and
// 1 finished, key 65 takes voice 0 because 1 is below 2, and gets stamp 4. Restarting it twice
// gives 5 and 6, key 67 gives voice 1 stamp 7, and key 69 then steals voice 2, whose 3 is the
// smallest. The steal logs a start but no release.
TEST(VoicePool, AllocatesByKey) {
    VoicePool<FakeVoice> pool(make_voices<FakeVoice>(3), false);
    std::vector<Step> steps = {
        on(60, {0}), // a fresh pool starts voice 0 with stamp 1
        on(62, {1}), on(64, {2}), off(62, {1}), off(60, {0}), finish(0), finish(1),
        on(65, {0}),                             // free voices: the least recently started first
        on(65, {0}),                             // a re-pressed sounding key restarts its own voice
        off(65, {0}), on(65, {0}),               // even in its release
        on(67, {1}),                             // the last free voice
        on(69, {2}),                             // all gated: the smallest stamp is stolen
        off(67, {1}), off(69, {2}), on(71, {1}), // some releasing: the oldest releasing voice, not
                                                 // the oldest gated one
        off(50, {}),                             // a key no voice plays
        off(71, {1}), off(71, {}),               // the second note-off finds no gated voice
    };
    // The indexes count steps, not source rows: entry 7 is the first note on key 65, entry 12 the
    // steal by key 69 and entry 15 the note on key 71. Inserting a step earlier in the list shifts
    // them all.
    steps[0].stamps = {1, 0, 0};
    steps[1].stamps = {1, 2, 0};
    steps[7].stamps = {4, 2, 3};
    steps[12].stamps = {6, 7, 8};
    steps[15].stamps = {6, 9, 8};
    run_script(pool, steps);
    // Nine notes were started, restarts and steals included, and each took one stamp; note-offs
    // and finished releases took none.
    EXPECT_EQ(pool.age_counter(), 9u);
    EXPECT_EQ(pool.keys(), (std::vector<uint8_t>{65, 71, 69}));
}

// With stacking on, a repeated key does not restart its voice. The third note takes voice 2, which
// has never started, ahead of voice 1, which is still releasing. With the pedal up,
// note_off_with_pedal reaches every gated voice on the key, 0 and 2, where note_off released just
// the newest.
TEST(VoicePool, StacksTheSameKeyWhenAsked) {
    VoicePool<FakeVoice> pool(make_voices<FakeVoice>(3), true);
    run_script(pool, {
                         on(60, {0}), on(60, {1}), // each note gets its own voice
                         off(60, {1}),             // note_off releases one, the newest
                         on(60, {2}), off_with_pedal(60, {0, 2}),
                         on(200, {0}), // key 127 takes the oldest releasing voice
                     });
    EXPECT_EQ(pool.keys()[0], 127);
    EXPECT_TRUE(pool.is_key_active(127));
    // The query limits its key to 127 as the start did, so 200 and 127 find the same voice.
    EXPECT_TRUE(pool.is_key_active(200));
}

// Identities and keys are separate ways to address a voice. The threshold 0.5/127 is about 0.0039,
// so the velocity 0.003 ends identity 1 and releases voice 0, while for identity 9, which does not
// sound, it does nothing and answers false. Voice 0 is then the one releasing voice and goes to
// identity 4.
TEST(VoicePool, AllocatesIdentifiedNotes) {
    VoicePool<FakeModularVoice> pool(make_voices<FakeModularVoice>(3), false);
    run_script(pool, {
                         start_id(1, 60, {0}, {}, true),
                         start_id(2, 60, {1}, {}, true), // two identities on one key: two voices
                         off(60, {}),                    // a key note-off releases neither
                         on(60, {2}), // a key note never reuses an identified voice
                         start_id(2, 62, {}, {}, false), // an identity that sounds: not again
                         // a start below 0.5/127 ends its identity instead
                         start_id(1, 60, {}, {0}, true, 0.003f),
                         start_id(9, 60, {}, {}, false, 0.003f),
                         start_id(4, 64, {0}, {}, true, 0.5f, true),
                         end_id(5, 0, 0, {}, false),
                         end_id(2, 0, 0, {1}, true),
                         // its voice is already releasing: found, nothing changes
                         end_id(2, 0, 0, {}, true),
                     });
    EXPECT_TRUE(pool.is_note_active(4));
    EXPECT_TRUE(pool.is_note_active(2));  // still sounding in its release
    EXPECT_FALSE(pool.is_note_active(1)); // its voice now plays identity 4
    // Identified starts carry the sanitised start expression, then the pitch follower;
    // targets are taken at once.
    const auto& calls = pool.voices()[0].calls;
    // Searches backwards because voice 0 was started twice, first for identity 1 and then for
    // identity 4; the later start is the one under test.
    const auto start = std::find_if(calls.rbegin(), calls.rend(), is_start);
    ASSERT_NE(start, calls.rend());
    EXPECT_EQ(start->expression, (Expression{0.5f, 0.25f, 1.0f, 0.0f}));
    const auto pitch = pool.voices()[0].calls_of(VoiceCallKind::SetPitchHz);
    ASSERT_FALSE(pitch.empty());
    EXPECT_EQ(pitch.back().key, 64);
    EXPECT_FALSE(pitch.back().flag);
    const auto targets = pool.voices()[0].calls_of(VoiceCallKind::SetPerformanceTargets);
    // One entry, although the voice had two starts: the start of identity 1 went through
    // start_identified and set no targets.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].expression, (Expression{120.0f, 0.5f, 0.0f, 0.75f}));
    EXPECT_TRUE(targets[0].flag);
    // A key start on a modular pool has no start expression.
    const auto key_start = pool.voices()[2].calls_of(VoiceCallKind::StartNote);
    ASSERT_EQ(key_start.size(), 1u);
    EXPECT_FALSE(key_start[0].expression.has_value());
}

// A voice stays gated while its note hold, its key hold or the pedal keeps it, and is released
// when the last of them goes. Identity 8 shows the order: its end leaves a key hold, the pedal
// goes down, release_key clears the hold without a release, and pedal up finally releases voice 3.
TEST(VoicePool, HoldsFollowPedalAndKeys) {
    VoicePool<FakeModularVoice> pool(make_voices<FakeModularVoice>(4), false);
    run_script(pool, {
                         // pedal down plus note-off keeps sounding; pedal up releases
                         pedal(true),
                         on(60, {0}),
                         off(60, {}),
                         pedal(true), // unchanged: nothing
                         pedal(false, {0}),
                         pedal(false), // unchanged on the way up too
                                       // pedal down then up with the key still held keeps sounding
                         on(62, {1}),
                         pedal(true),
                         pedal(false),
                         off(62, {1}),
                         // identified end with the key still down, then the key's release
                         start_id(7, 64, {2}, {}, true),
                         end_id(7, 1, 64, {}, true),
                         release_key(63),
                         release_key(64, {2}),
                         // with the pedal down the key release only clears the key hold
                         start_id(8, 65, {3}, {}, true),
                         end_id(8, 1, 65, {}, true),
                         pedal(true),
                         release_key(65),
                         pedal(false, {3}),
                     });
    // Release all clears holds and pedal, releases every gated voice and keeps the rest.
    pool.voices()[0].finish_release();
    pool.note_on(70, 0.0f, 0.5f);
    // Voice 0 was free and took key 70, so this start has to take a releasing voice. The pool now
    // holds gated voices and releasing ones, which release_all must treat differently.
    pool.start_identified({{}, 11, 0.0f, 0.5f, 72});
    pool.set_sustain(true);
    // Copies taken before release_all. Released voices still sound, so their keys, identities and
    // stamps must survive for lookups and for the choice of the next voice.
    const auto keys = pool.keys();
    const auto identities = pool.identities();
    const auto ages = pool.ages();
    pool.release_all();
    EXPECT_FALSE(pool.pedal());
    EXPECT_EQ(pool.keys(), keys);
    EXPECT_EQ(pool.identities(), identities);
    EXPECT_EQ(pool.ages(), ages);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        EXPECT_FALSE(pool.voices()[i].gated()) << i;
        EXPECT_EQ(pool.holds()[i], NoteHolds{}) << i;
    }
}

TEST(VoicePool, FindsVoicesForObservation) {
    VoicePool<FakeModularVoice> pool(make_voices<FakeModularVoice>(3), false);
    using synth_core::instrument::VoiceByIdentity;
    using synth_core::instrument::VoiceByIndex;
    // Three voices exist, but none has started, so there is no newest one.
    EXPECT_FALSE(pool.find_voice(synth_core::instrument::NewestVoice{}).has_value());
    pool.note_on(60, 0.0f, 0.5f);
    pool.start_identified({{}, 42, 0.0f, 0.5f, 61});
    pool.note_off(60);
    const auto newest = pool.find_voice(synth_core::instrument::NewestVoice{});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->index, 1);
    EXPECT_EQ(newest->identity, (IdentityEntry{1, 42}));
    // Voice 1 is the newest by stamp, 2 against 1, and it is still gated. The note-off on key 60
    // reached voice 0, which is reported below as releasing yet can still be found.
    EXPECT_EQ(newest->releasing, 0);
    // Compares addresses: the result points at the pool's own voice and not at a copy.
    EXPECT_EQ(newest->voice, &pool.voices()[1]);
    const auto first = pool.find_voice(VoiceByIndex{0});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->releasing, 1);
    EXPECT_EQ(first->key, 60);
    EXPECT_FALSE(pool.find_voice(VoiceByIndex{2}).has_value()); // never started
    EXPECT_FALSE(pool.find_voice(VoiceByIndex{3}).has_value()); // past the pool
    EXPECT_EQ(pool.find_voice(VoiceByIdentity{42})->index, 1);
    EXPECT_FALSE(pool.find_voice(VoiceByIdentity{43}).has_value());
    // Equal stamps cannot happen, but the newest voice prefers the later index on ties.
    const auto newest_voice = pool.newest_sounding_voice();
    ASSERT_TRUE(newest_voice.has_value());
    EXPECT_EQ(newest_voice->stamp, 2u);
}

// The first value is limited to -120 to 120 and the other three to 0 to 1, with NaN becoming 0. So
// -500 arrives as -120, 2 as 1 and -1 as 0. An unknown identity answers false.
TEST(VoicePool, ExpressionOfIdentities) {
    VoicePool<FakeModularVoice> pool(make_voices<FakeModularVoice>(2), false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(pool.set_note_expression(5, {1, 1, 1, 1}));
    pool.start_identified({{}, 5, 0.0f, 0.5f, 60});
    EXPECT_TRUE(pool.set_note_expression(5, {-500.0f, nan, 0.5f, 2.0f}));
    EXPECT_TRUE(pool.set_note_targets(5, {3.0f, 0.25f, -1.0f, nan}));
    const auto expression = pool.voices()[0].calls_of(VoiceCallKind::SetNoteExpression);
    ASSERT_EQ(expression.size(), 1u);
    EXPECT_EQ(expression[0].expression, (Expression{-120.0f, 0.0f, 0.5f, 1.0f}));
    const auto targets = pool.voices()[0].calls_of(VoiceCallKind::SetPerformanceTargets);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].expression, (Expression{3.0f, 0.25f, 0.0f, 0.0f}));
    EXPECT_FALSE(targets[0].flag); // smoothed
}

// With no voice to take, a start fails quietly and uses up no stamp, which is why the counter is
// still 0.
TEST(VoicePool, EmptyPoolDoesNothing) {
    VoicePool<FakeModularVoice> pool({}, false);
    pool.note_on(60, 0.0f, 0.5f);
    EXPECT_FALSE(pool.choose_voice(60, true).has_value());
    EXPECT_FALSE(pool.start_identified({{}, 1, 0.0f, 0.5f, 60}));
    EXPECT_EQ(pool.age_counter(), 0u);
}

TEST(VoiceStorageLayout, TotalsItsParts) {
    const VoiceStorageLayout layout = VoiceStorageLayout::of(8, 100);
    ASSERT_TRUE(layout.total().has_value());
    // Each voice needs its 100 bytes plus 28 bytes of pool data, so 8 voices take 8 * 128 = 1024
    // bytes in five allocations.
    EXPECT_EQ(*layout.total(), (dsp_core::memory::StorageSize{8 * (100 + 1 + 16 + 8 + 3), 5}));
    // One part of zero bytes counts four allocations.
    const auto without_voice_bytes = VoiceStorageLayout::of(8, 0).total();
    ASSERT_TRUE(without_voice_bytes.has_value());
    EXPECT_EQ(*without_voice_bytes, (dsp_core::memory::StorageSize{8 * 28, 4}));
    // Eight times a quarter of the 64-bit maximum is about twice what fits, so the product must be
    // reported as an overflow and not wrap to a small size.
    const auto overflow =
        VoiceStorageLayout::of(8, std::numeric_limits<uint64_t>::max() / 4).total();
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error(), dsp_core::memory::StorageLayoutError::CapacityOverflow);
    // The modular form requires the layout's voice count.
    EXPECT_EQ(VoicePool<FakeModularVoice>::from_layout(VoiceStorageLayout::of(2, 1),
                                                       make_voices<FakeModularVoice>(2), false)
                  .size(),
              2u);
    EXPECT_DEATH(VoicePool<FakeModularVoice>::from_layout(VoiceStorageLayout::of(3, 1),
                                                          make_voices<FakeModularVoice>(2), false),
                 "voice storage layout matches its voices");
}

// The fixed seed and the plain remainders of the generator's output make every run repeat the same
// sequence. After each operation the test checks that stamps are unique, that no voice stays gated
// without a reason and that note_off releases one voice at most.
TEST(VoicePool, RandomSequencesKeepTheInvariants) {
    std::mt19937_64 random(19);
    for (int round = 0; round < 200; ++round) {
        const std::size_t voices = 1 + random() % 8;
        VoicePool<FakeModularVoice> pool(make_voices<FakeModularVoice>(voices), false);
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step);
            std::size_t releases_before = 0;
            for (const auto& voice : pool.voices()) {
                releases_before += release_count(voice);
            }
            // Six keys and six identities for up to eight voices make repeated keys, identities
            // that already sound and stolen voices common.
            const auto key = static_cast<uint8_t>(60 + random() % 6);
            const uint64_t identity = 1 + random() % 6;
            const unsigned op = random() % 10;
            switch (op) {
            case 0:
            case 1:
                pool.note_on(key, 0.0f, 0.5f);
                break;
            case 2:
                pool.note_off(key);
                break;
            case 3:
                // One start in four has velocity 0, which takes the path that ends the identity.
                pool.start_identified({{}, identity, 0.0f, random() % 4 == 0 ? 0.0f : 0.5f, key});
                break;
            case 4:
                pool.end_identified(identity, static_cast<uint8_t>(random() % 2), key);
                break;
            case 5:
                pool.release_key(key);
                break;
            case 6:
                pool.set_sustain(random() % 2 == 0);
                break;
            case 7:
                pool.release_all();
                break;
            default: {
                // A releasing voice reaches the end of its release.
                auto& voice = pool.voices()[random() % voices];
                // Only a voice that sounds without a gate is in its release. Finishing a gated
                // voice would create a state that no release led to.
                if (voice.sounding() && !voice.gated()) {
                    voice.finish_release();
                }
                break;
            }
            }
            std::size_t releases = 0;
            std::set<uint64_t> stamps;
            std::size_t started = 0;
            for (std::size_t i = 0; i < voices; ++i) {
                const auto& voice = pool.voices()[i];
                releases += release_count(voice);
                // Stamp 0 means never started, and several voices may share it, so it is left out.
                // Among the rest, a duplicate makes the set smaller than the count.
                if (pool.ages()[i] != 0) {
                    stamps.insert(pool.ages()[i]);
                    ++started;
                }
                // With the pedal up, a gated voice needs a note hold or a key hold; without
                // either, no later note-off or key release would be left to end it.
                if (!pool.pedal() && voice.gated()) {
                    EXPECT_TRUE(pool.holds()[i].note_held != 0 || pool.holds()[i].key_held != 0)
                        << "voice " << i;
                }
                if (op == 7) {
                    EXPECT_FALSE(voice.gated());
                }
                if (!voice.calls.empty()) {
                    EXPECT_NE(pool.ages()[i], 0u) << "a started voice has a stamp";
                }
            }
            EXPECT_EQ(stamps.size(), started) << "stamps are unique";
            if (op == 2) {
                EXPECT_LE(releases - releases_before, 1u);
            }
        }
    }
}

} // namespace voice_pool_test
