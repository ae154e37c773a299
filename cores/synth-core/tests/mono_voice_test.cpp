/*
 * Drives a monophonic voice state through notes, pedal changes, expression and configuration
 * changes, and checks which note sounds. Each test wraps a recording fake voice in a
 * MonoVoiceState, sends it events, then reads two things: the held-note stack kept by the state
 * and the log of calls that reached the voice. The helpers build configurations and identified
 * notes and filter that log into starts and releases. The log grows for the life of a state, so
 * expected lists and counts include everything since construction, and the order of the calls in a
 * test matters.
 */
#include "synth_core/testing/fake_voice.hpp"
#include "synth_core/voices/voice/mono/state/mono_voice_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace mono_voice_test {

using namespace synth_core::voice;
using synth_core::instrument::Expression;
using synth_core::instrument::NoteStart;
using synth_core::testing::FakeModularVoice;
using synth_core::testing::VoiceCall;
using synth_core::testing::VoiceCallKind;

namespace {

// The two keys must keep this order, C below E, because the highest-key and lowest-key tests
// expect opposite winners from the same pair.
constexpr uint8_t C = 60;
constexpr uint8_t E = 64;

// Sets only the three choices the tests vary; the glide and its application keep the defaults of
// MonophonicConfig. Legato is stored as a number, 1 or 0, not as a bool.
MonophonicConfig config_of(Priority priority, bool legato, VelocityMode velocity) {
    MonophonicConfig config;
    config.priority = priority;
    config.legato = legato ? 1 : 0;
    config.velocity = velocity;
    return config;
}

// The voice's monophonic starts: (key, flags).
std::vector<std::pair<uint8_t, uint32_t>> starts(const MonoVoiceState<FakeModularVoice>& state) {
    std::vector<std::pair<uint8_t, uint32_t>> result;
    // The calls are copied in log order, so comparing the result with a list checks the sequence
    // of starts as well as their number.
    for (const VoiceCall& call : state.voice().calls_of(VoiceCallKind::StartMonoNote)) {
        result.emplace_back(call.key, call.flags);
    }
    return result;
}

std::size_t releases(const MonoVoiceState<FakeModularVoice>& state) {
    return state.voice().calls_of(VoiceCallKind::Release).size();
}

NoteStart identified(uint64_t identity, uint8_t key, float velocity = 0.5f) {
    // The start expression is deliberately not neutral, so a test can tell whether it was stored.
    // The fields go by position: expression, identity, a zero, velocity, key.
    return {{1.0f, 0.5f, 0.5f, 0.5f}, identity, 0.0f, velocity, key};
}

constexpr uint32_t LEGATO = MONO_LEGATO;
constexpr uint32_t OVERLAP = MONO_OVERLAP;
constexpr uint32_t KEEP = MONO_KEEP_VELOCITY;

} // namespace

TEST(MonoVoiceState, LastPriorityReturnsToTheHeldNoteWithLegato) {
    MonoVoiceState<FakeModularVoice> state(
        FakeModularVoice{}, config_of(Priority::Last, true, VelocityMode::FollowNote));
    state.note_on(C, 0.0f, 0.5f);
    state.note_on(E, 0.0f, 0.7f);
    // Releasing E while C is still held must not release the voice. It shows up as a third start,
    // for C, and the voice stays gated.
    EXPECT_TRUE(state.note_off(NoteRef::by_key(E), 0, 0));
    EXPECT_EQ(starts(state), (std::vector<std::pair<uint8_t, uint32_t>>{
                                 {C, 0}, {E, LEGATO | OVERLAP}, {C, LEGATO | OVERLAP}}));
    EXPECT_EQ(state.current(), NoteRef::by_key(C));
    EXPECT_EQ(state.sounding_key(), C);
    EXPECT_EQ(state.voice().velocity, 0.5f); // follow_note: the returning note's velocity
    EXPECT_TRUE(state.note_off(NoteRef::by_key(C), 0, 0));
    // Only the second note off empties the stack, so the whole sequence C, E, E off, C off gives
    // exactly one release.
    EXPECT_EQ(releases(state), 1u);
    EXPECT_FALSE(state.voice().gated());
    // Every start hands the entry's targets to the performance signals at once.
    for (const VoiceCall& call : state.voice().calls_of(VoiceCallKind::SetPerformanceTargets)) {
        EXPECT_TRUE(call.flag);
        EXPECT_EQ(call.expression, Expression{});
    }
    // After every key was released the next note does not overlap: a fresh start.
    state.note_on(E, 0.0f, 0.5f);
    // The flags are 0 although legato is configured: both overlap and legato need another note to
    // be held when the start arrives.
    EXPECT_EQ(starts(state).back(), (std::pair<uint8_t, uint32_t>{E, 0}));
}

TEST(MonoVoiceState, HighestKeyKeepsTheHigherNote) {
    MonoVoiceState<FakeModularVoice> state(
        FakeModularVoice{}, config_of(Priority::HighestKey, true, VelocityMode::KeepInitial));
    state.note_on(E, 0.0f, 0.5f);
    state.note_on(C, 0.0f, 0.5f); // E keeps sounding, nothing restarts
    EXPECT_EQ(starts(state).size(), 1u);
    EXPECT_EQ(state.current(), NoteRef::by_key(E));
    state.note_off(NoteRef::by_key(E), 0, 0);
    // Two starts for two presses and one release: C was only stacked when pressed and starts once
    // E is gone. KEEP joins the flags here because this state combines legato with KeepInitial;
    // the first test, with FollowNote, returned to C without it.
    EXPECT_EQ(starts(state),
              (std::vector<std::pair<uint8_t, uint32_t>>{{E, 0}, {C, LEGATO | OVERLAP | KEEP}}));
    // An equal key goes to the later entry.
    state.start_identified(identified(8, C), {});
    // Key 60 is now held twice, once by key and once by identity 8. The two references are
    // different entries, so the tie has to be decided between them.
    EXPECT_EQ(state.current(), NoteRef::by_identity(8));
    // Lowest key the other way round; equal keys go to the later entry.
    MonoVoiceState<FakeModularVoice> low(
        FakeModularVoice{}, config_of(Priority::LowestKey, false, VelocityMode::FollowNote));
    low.note_on(C, 0.0f, 0.5f);
    low.note_on(E, 0.0f, 0.5f);
    EXPECT_EQ(low.current(), NoteRef::by_key(C));
    low.start_identified(identified(9, C), {});
    EXPECT_EQ(low.current(), NoteRef::by_identity(9));
    // Legato is off and the velocity follows the note, so of the three flags only the overlap
    // remains.
    EXPECT_EQ(starts(low).back(), (std::pair<uint8_t, uint32_t>{C, OVERLAP}));
}

TEST(MonoVoiceState, RepressingTheSoundingKeyStartsAgain) {
    for (const bool legato : {false, true}) {
        SCOPED_TRACE(legato);
        MonoVoiceState<FakeModularVoice> state(
            FakeModularVoice{}, config_of(Priority::Last, legato, VelocityMode::KeepInitial));
        state.note_on(C, 0.0f, 0.4f);
        // The second press carries another velocity, 0.9 against 0.4, which is what makes a kept
        // velocity visible further down.
        state.note_on(C, 0.0f, 0.9f);
        const auto all = starts(state);
        ASSERT_EQ(all.size(), 2u);
        // Without legato a fresh start; with it a legato move to the same pitch that keeps
        // the first velocity.
        EXPECT_EQ(all[1],
                  (std::pair<uint8_t, uint32_t>{C, legato ? LEGATO | OVERLAP | KEEP : OVERLAP}));
        // KeepInitial holds the velocity only across a legato move. Without legato the same
        // configuration takes the new 0.9.
        EXPECT_EQ(state.voice().velocity, legato ? 0.4f : 0.9f);
        // Pressing a held key again replaces its entry instead of adding a second one, so one note
        // off is enough to let it go.
        EXPECT_EQ(state.held().count(), 1u);
    }
}

TEST(MonoVoiceState, HeldStackLimits) {
    MonoVoiceState<FakeModularVoice> state(FakeModularVoice{}, MonophonicConfig::fallback());
    for (uint64_t id = 1; id <= 64; ++id) {
        EXPECT_TRUE(state.start_identified(identified(id, static_cast<uint8_t>(id)), {}));
    }
    // Refused with only 64 entries in the stack, which later takes 192: identified notes have a
    // limit of their own, separate from the total.
    EXPECT_FALSE(state.start_identified(identified(65, 10), {})); // a 65th identity
    EXPECT_EQ(state.held().count(), 64u);
    EXPECT_EQ(state.held().identity_count(), 64u);
    // Identities 1 to 64 already sit on keys 1 to 64, yet every one of the 128 keys still gets an
    // entry by key. That gives 64 + 128 = 192.
    for (unsigned key = 0; key < 128; ++key) {
        state.note_on(static_cast<uint8_t>(key), 0.0f, 0.5f);
    }
    EXPECT_EQ(state.held().count(), 192u);
    EXPECT_EQ(state.held().slots().back().ref, NoteRef::by_key(127));
    // Full, a re-pressed key still moves to the end.
    state.note_on(5, 0.0f, 0.5f);
    EXPECT_EQ(state.held().count(), 192u);
    EXPECT_EQ(state.held().slots().back().ref, NoteRef::by_key(5));
    EXPECT_EQ(state.current(), NoteRef::by_key(5));
    // A start for an identity already held is ignored.
    EXPECT_FALSE(state.start_identified(identified(3, 3), {}));
}

TEST(MonoVoiceState, PedalKeepsReleasedNotes) {
    MonoVoiceState<FakeModularVoice> state(
        FakeModularVoice{}, config_of(Priority::Last, true, VelocityMode::FollowNote));
    state.set_sustain(true);
    state.note_on(C, 0.0f, 0.5f);
    state.note_on(E, 0.0f, 0.5f);
    state.note_off(NoteRef::by_key(E), 0, 0); // E stays in the stack, C is still pressed
    EXPECT_EQ(state.current(), NoteRef::by_key(C));
    // With the pedal down and no key pressed, the choice falls back to the released notes that the
    // pedal keeps, and the voice moves from C to E without a release.
    state.note_off(NoteRef::by_key(C), 0, 0); // no key down: the most recent, E, sounds
    EXPECT_EQ(state.current(), NoteRef::by_key(E));
    EXPECT_EQ(state.held().count(), 2u);
    EXPECT_EQ(releases(state), 0u);
    state.set_sustain(true); // unchanged
    // Lifting the pedal drops both kept entries in one go, but the voice is released once, not
    // once per entry.
    state.set_sustain(false);
    EXPECT_EQ(state.held().count(), 0u);
    EXPECT_EQ(releases(state), 1u);
    state.set_sustain(false); // unchanged
    EXPECT_EQ(releases(state), 1u);
}

TEST(MonoVoiceState, IdentifiedEndWithTheKeyHeld) {
    MonoVoiceState<FakeModularVoice> state(FakeModularVoice{}, MonophonicConfig::fallback());
    // The second argument holds the targets. Its 2.0 lies above the range and is stored as 1.0,
    // while the other three values are kept as given.
    EXPECT_TRUE(state.start_identified(identified(7, C), {0.5f, 2.0f, 0.25f, 0.0f}));
    const auto& entry = state.held().slots()[0];
    EXPECT_EQ(entry.start_expression,
              (StartExpression{StartExpression::PRESENT, {1.0f, 0.5f, 0.5f, 0.5f}}));
    EXPECT_EQ(entry.targets, (Expression{0.5f, 1.0f, 0.25f, 0.0f}));
    // The identity ends while key C is reported as still down, so the entry stays and the voice
    // keeps sounding. Releasing E must not touch it; only release_key for C removes the entry and
    // releases the voice.
    EXPECT_TRUE(state.note_off(NoteRef::by_identity(7), 1, C));
    EXPECT_EQ(state.held().count(), 1u);
    EXPECT_EQ(releases(state), 0u);
    state.release_key(E);
    EXPECT_EQ(state.held().count(), 1u);
    state.release_key(C);
    EXPECT_EQ(state.held().count(), 0u);
    EXPECT_EQ(releases(state), 1u);
    // Still sounding in its release: the identity counts as the current note.
    EXPECT_TRUE(state.note_off(NoteRef::by_identity(7), 0, 0));
    // A note neither held nor current.
    EXPECT_FALSE(state.note_off(NoteRef::by_identity(8), 0, 0));
    EXPECT_FALSE(state.note_off(NoteRef::by_key(E), 0, 0));
    // A start below 0.5/127 ends its identity.
    EXPECT_TRUE(state.start_identified(identified(9, E), {}));
    // A velocity of 0.003 is under 0.5/127, about 0.0039. The call therefore returns true as an
    // end, where a louder start for a held identity would be refused.
    EXPECT_TRUE(state.start_identified(identified(9, E, 0.003f), {}));
    EXPECT_EQ(state.held().count(), 0u);
    EXPECT_EQ(releases(state), 2u);
}

TEST(MonoVoiceState, ExpressionOfHeldAndCurrentNotes) {
    MonoVoiceState<FakeModularVoice> state(FakeModularVoice{}, MonophonicConfig::fallback());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(state.set_note_expression(3, {1, 1, 1, 1}));
    state.start_identified(identified(3, C), {});
    // Under the fallback's last-note priority identity 4 now sounds and identity 3 is held beneath
    // it, so the same calls can be tried on both kinds of note.
    state.start_identified(identified(4, E), {});
    // Held but not sounding: the entry changes, the voice does not.
    EXPECT_TRUE(state.set_note_expression(3, {nan, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(state.held().find(NoteRef::by_identity(3))->start_expression.values,
              (Expression{0.0f, 0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(state.voice().calls_of(VoiceCallKind::SetNoteExpression).empty());
    EXPECT_TRUE(state.set_note_targets(4, {300.0f, 0.5f, 0.5f, 0.5f}));
    const auto targets = state.voice().calls_of(VoiceCallKind::SetPerformanceTargets);
    // The target 300 is limited to 120. The last entry is read because the two starts have already
    // logged targets of their own.
    EXPECT_EQ(targets.back().expression, (Expression{120.0f, 0.5f, 0.5f, 0.5f}));
    // The flag is clear here, while the targets sent with a start set it: a change during a note
    // is not applied at once.
    EXPECT_FALSE(targets.back().flag);
    EXPECT_TRUE(state.set_note_expression(4, {2.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(state.voice().calls_of(VoiceCallKind::SetNoteExpression).size(), 1u);
}

TEST(MonoVoiceState, InvalidGlidesChangeNothing) {
    // Priority, legato and velocity mode all differ from the fallback, so the comparison below
    // shows that a bad glide replaces the whole configuration and not just the glide.
    MonophonicConfig invalid = config_of(Priority::HighestKey, false, VelocityMode::FollowNote);
    invalid.glide = {GlideKind::Linear, -1.0f, 5.0f};
    MonoVoiceState<FakeModularVoice> fallback(FakeModularVoice{}, invalid);
    EXPECT_EQ(fallback.config(), MonophonicConfig::fallback());
    EXPECT_EQ(fallback.config(), (MonophonicConfig{{GlideKind::Off, 0.0f, 0.0f},
                                                   1,
                                                   VelocityMode::KeepInitial,
                                                   GlideApplication::OverlapOnly,
                                                   Priority::Last}));
    ASSERT_EQ(fallback.voice().calls_of(VoiceCallKind::SetGlide).size(), 1u);
    EXPECT_EQ(fallback.voice().calls_of(VoiceCallKind::SetGlide)[0].config,
              MonophonicConfig::fallback());

    MonophonicConfig valid = MonophonicConfig::fallback();
    valid.glide = {GlideKind::Exponential, 50.0f, 80.0f};
    MonoVoiceState<FakeModularVoice> state(FakeModularVoice{}, valid);
    state.note_on(C, 0.0f, 0.5f);
    // The list covers a very small and a very large value for the exponential kind, an infinity
    // and a NaN in different positions of the linear kind, and a kind number of 3.
    const std::vector<Glide> invalid_glides = {
        {GlideKind::Exponential, 0.001f, 10.0f},
        {GlideKind::Exponential, 10.0f, 70000.0f},
        {GlideKind::Linear, std::numeric_limits<float>::infinity(), 1.0f},
        {GlideKind::Linear, 1.0f, std::numeric_limits<float>::quiet_NaN()},
        {static_cast<GlideKind>(3), 1.0f, 1.0f},
    };
    for (const Glide& glide : invalid_glides) {
        MonophonicConfig changed = config_of(Priority::LowestKey, false, VelocityMode::FollowNote);
        changed.glide = glide;
        state.set_glide(changed);
        EXPECT_EQ(state.config(), valid);
    }
    // The single call is the one made at construction; none of the five refused changes reached
    // the voice.
    EXPECT_EQ(state.voice().calls_of(VoiceCallKind::SetGlide).size(), 1u);
    // A valid change is stored and handed to the voice; the sounding note stays.
    MonophonicConfig linear = valid;
    // The linear kind takes 0 and 1e9, though 70000 was refused for the exponential kind above:
    // the limits depend on the kind.
    linear.glide = {GlideKind::Linear, 0.0f, 1e9f};
    state.set_glide(linear);
    EXPECT_EQ(state.config(), linear);
    EXPECT_EQ(state.voice().calls_of(VoiceCallKind::SetGlide).size(), 2u);
    EXPECT_EQ(starts(state).size(), 1u);
}

TEST(MonoVoiceState, ReleaseAllEmptiesTheStack) {
    MonoVoiceState<FakeModularVoice> state(FakeModularVoice{}, MonophonicConfig::fallback());
    // The pedal is pressed first because release_all must also lift it; otherwise notes played
    // later would still be kept after their release.
    state.set_sustain(true);
    state.note_on(C, 0.0f, 0.5f);
    state.start_identified(identified(2, E), {});
    state.release_all();
    EXPECT_EQ(state.held().count(), 0u);
    EXPECT_FALSE(state.pedal());
    EXPECT_FALSE(state.voice().gated());
    // The current note and its key outlive the empty stack, since the voice may still be sounding
    // its release.
    EXPECT_EQ(state.current(), NoteRef::by_identity(2));
    EXPECT_EQ(state.sounding_key(), E);
    for (const HeldNote& slot : state.held().slots()) {
        EXPECT_TRUE(slot.is_empty());
    }
}

} // namespace mono_voice_test
