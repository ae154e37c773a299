/*
 * Checks how engine commands are packed into slots and what they do to an engine whose instruments
 * are fakes. The first tests encode records, decode them again and read single bytes, because the
 * slot layout is fixed. The next ones send commands through apply_command and compare the engine's
 * state with the calls the fakes recorded. The last ones call route_voice_event directly, where
 * the return value tells whether an event was accepted. The fakes keep their calls from the moment
 * they are built, so a test clears the list when only later calls matter.
 */
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"

#include "engine_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace engine_commands_test {

using namespace synth_core::engine;
using namespace synth_core::instrument;
using namespace engine_test;
using synth_core::testing::FakeAnswers;
using synth_core::testing::FakeCall;
using synth_core::testing::Slot;

namespace {

// Sent as a gain, this must leave the old target in place instead of being clamped.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Two tracks of fakes, each with a note list; track 0 also sounds keys 64 and 60 (armed by
// a dispatch at frame 0).
FakeEngine two_tracks(FakeAnswers answers = {}) {
    EngineSetup setup;
    // Key 64 is listed before key 60 on purpose: the tests expect the releases as 60, 64, which
    // shows that they follow key order and not note order.
    setup.tracks.push_back(track({{0, 100, 0.0f, 0.8f, 64},
                                  {0, 100, 0.0f, 0.8f, 60},
                                  {500, 10, 0.0f, 0.8f, 62},
                                  {900, 10, 0.0f, 0.8f, 65}}));
    setup.tracks.push_back(track({{200, 10, 0.0f, 0.8f, 70}}));
    FakeEngine fakes = with_fakes(std::move(setup), answers);
    auto wrapper = budget::BudgetedInstrument::pass_through(*fakes.engine.tracks[0].instrument);
    // Dispatching at frame 0 starts both notes placed there and leaves the cursor at index 2, the
    // note at 500. The engine itself stays stopped at position 0.
    fakes.engine.tracks[0].sequencer.dispatch_due(0, wrapper);
    // Drops the two note starts, so that a test sees just the calls its own commands cause.
    fakes.fakes[0]->calls.clear();
    return fakes;
}

// Keeps the order and any repeats of the calls, so a comparison also checks the order of releases.
std::vector<uint8_t> keys_of(const std::vector<FakeCall>& calls) {
    std::vector<uint8_t> keys;
    for (const FakeCall& call : calls) {
        keys.push_back(call.key);
    }
    return keys;
}

// Lays out the message word in payload bytes 0 to 3 and the four values in bytes 4 to 19. The
// payload begins at byte 4 of the encoded slot, so the values end up at slot bytes 8 to 23.
InstrumentParameters expression_message(uint32_t kind, uint32_t message,
                                        std::array<float, 4> values) {
    InstrumentParameters parameters;
    parameters.kind = kind;
    std::memcpy(parameters.payload.data(), &message, 4);
    std::memcpy(parameters.payload.data() + 4, values.data(), 16);
    return parameters;
}

} // namespace

TEST(EngineCommands, EveryRecordRoundTripsThroughOneSlot) {
    InstrumentParameters parameters = expression_message(0, 7, {1.0f, 0.5f, 0.25f, 0.125f});
    // A byte far behind the expression values, so that the comparison fails if only the front of
    // the payload is copied.
    parameters.payload[100] = std::byte{0x5a};
    // Encodes the record, decodes it as the same type and compares the two. It returns the slot so
    // that the caller can go on to look at raw bytes.
    const auto round_trip = [](auto record) {
        const EngineCommand slot = encode(record);
        EXPECT_EQ(decode<decltype(record)>(slot), record);
        return slot;
    };
    const EngineCommand params = round_trip(ParametersCommand{parameters, 9});
    // The tag of a parameter record is 0 here, the instrument kind it was given, and the track
    // index sits at byte 151.
    EXPECT_EQ(params.tag, 0u);
    EXPECT_EQ(std::to_integer<int>(reinterpret_cast<const std::byte*>(&params)[151]), 9);
    round_trip(MidiEventCommand{command_tag::MIDI_EVENT, 0x903c7f, 3});
    round_trip(MpeControlCommand{command_tag::MPE_CONTROL, 4});
    // The two arrays hold the same numbers in opposite order, so a record that swapped them would
    // not compare equal.
    round_trip(TrackVoiceEventCommand{
        command_tag::TRACK_VOICE_EVENT,
        voice_event::StartWithTargets{{{1, 2, 3, 4}, 77, 5.0f, 0.5f, 61}, {4, 3, 2, 1}}, 2});
    round_trip(TrackGainCommand{command_tag::TRACK_GAIN, 0.75f, 3});
    round_trip(MasterGainCommand{command_tag::MASTER_GAIN, 2.0f});
    round_trip(TrackMuteCommand{command_tag::TRACK_MUTE, 1, 5});
    const EngineCommand transport = round_trip(
        TransportCommandRecord{command_tag::TRANSPORT, TransportCommand::set_loop(7, 9)});
    // Kind at byte 8, the frames at 16 and 24.
    uint64_t words[3] = {};
    // Copying the bytes out avoids reading the slot through a pointer to another type, which the
    // language does not allow.
    std::memcpy(words, reinterpret_cast<const std::byte*>(&transport) + 8, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], 9u);
    round_trip(TempoPositionCommand{
        command_tag::TEMPO_POSITION,
        TempoPosition{PositionPresence::Present, 8.5, TempoPresence::Present, 90.0, 3}});
    round_trip(EffectParameterCommand{command_tag::EFFECT_PARAMETER, 12, 7, 0.25, 1, 2});
    round_trip(EffectResetCommand{command_tag::EFFECT_RESET, 1, 2});
    // A kind-0 parameter record keeps its message kind at byte 4 and its values at 8..23.
    uint32_t message = 0;
    std::memcpy(&message, reinterpret_cast<const std::byte*>(&params) + 4, 4);
    EXPECT_EQ(message, 7u);
    float values[4] = {};
    std::memcpy(values, reinterpret_cast<const std::byte*>(&params) + 8, 16);
    // 0.125 is a power of two and so exact in a float, which makes a plain equality check enough.
    EXPECT_EQ(values[3], 0.125f);
}

TEST(EngineCommands, TempoPositionSlotKeepsItsPresenceWords) {
    // The position's presence is the word at byte 8, the tempo's the 32-bit word at byte 24:
    // 1 when given, 0 when not, as recordings and scenes read them.
    struct Case {
        PositionPresence position;
        TempoPresence tempo;
        uint64_t position_word;
        uint32_t tempo_word;
    };
    const Case cases[] = {
        {PositionPresence::Absent, TempoPresence::Absent, 0, 0},
        {PositionPresence::Present, TempoPresence::Absent, 1, 0},
        {PositionPresence::Absent, TempoPresence::Present, 0, 1},
        {PositionPresence::Present, TempoPresence::Present, 1, 1},
    };
    for (const Case& c : cases) {
        // The beat 4.0 and the tempo 90.0 are passed in all four cases, even when marked absent.
        // The words must therefore come from the presence enums and cannot be derived from the
        // numbers.
        const EngineCommand slot =
            tempo_position_command(TempoPosition{c.position, 4.0, c.tempo, 90.0, 1});
        const auto* bytes = reinterpret_cast<const std::byte*>(&slot);
        uint64_t position_word = 0;
        uint32_t tempo_word = 0;
        std::memcpy(&position_word, bytes + 8, sizeof position_word);
        std::memcpy(&tempo_word, bytes + 24, sizeof tempo_word);
        EXPECT_EQ(position_word, c.position_word);
        EXPECT_EQ(tempo_word, c.tempo_word);
    }
}

TEST(EngineCommands, Gains) {
    FakeEngine f = two_tracks();
    EngineState& engine = f.engine;
    // The expected values are the targets after the command, and the cases build on each other. A
    // command that must be ignored is expected to show the result of the case before it.
    struct Case {
        EngineCommand command;
        double track0;
        double master;
    };
    // Gains are clamped to the range 0 to 4: 7.5 becomes 4.0 and -1.0 becomes 0.0. NaN and the
    // missing track 9 then leave that 0.0 alone, and 0.25 passes unchanged.
    const Case cases[] = {
        {track_gain_command(7.5f, 0), 4.0, 1.0},   {track_gain_command(-1.0f, 0), 0.0, 1.0},
        {track_gain_command(NaN, 0), 0.0, 1.0},    {track_gain_command(0.5f, 9), 0.0, 1.0},
        {track_gain_command(0.25f, 0), 0.25, 1.0}, {master_gain_command(7.5f), 0.25, 4.0},
        {master_gain_command(NaN), 0.25, 4.0},     {master_gain_command(-3.0f), 0.25, 0.0},
    };
    for (const Case& c : cases) {
        engine.apply_command(c.command);
        EXPECT_EQ(engine.tracks[0].gain.target, c.track0);
        // Neither a command for another track nor the master gain may touch track 1.
        EXPECT_EQ(engine.tracks[1].gain.target, 1.0);
        EXPECT_EQ(engine.master_gain.target, c.master);
        // Only the target moves; the smoother glides there while rendering.
        EXPECT_EQ(engine.tracks[0].gain.current, 1.0);
    }
}

TEST(EngineCommands, MutingReleasesOnceAndUnmutingSeeks) {
    FakeEngine f = two_tracks();
    EngineState& engine = f.engine;
    engine.apply_command(track_mute_command(true, 0));
    // Muting a muted track must do nothing, so the three calls below all come from the first
    // command: a note-off for each sounding key, then one ReleaseAll.
    engine.apply_command(track_mute_command(true, 0));
    const auto calls = f.fakes[0]->calls_of({Slot::NoteOff, Slot::ReleaseAll});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, Slot::NoteOff);
    EXPECT_EQ(calls[0].key, 60);
    EXPECT_EQ(calls[1].key, 64);
    EXPECT_EQ(calls[2].slot, Slot::ReleaseAll);
    EXPECT_EQ(engine.tracks[0].muted, 1);
    EXPECT_FALSE(engine.tracks[0].keys_sounding());
    EXPECT_TRUE(f.fakes[1]->calls_of({Slot::ReleaseAll}).empty());

    // Set by hand instead of rendering. A muted track has to catch up when it returns: at 600 the
    // notes at 0, 0 and 500 are past, so the cursor must land on index 3.
    engine.position = 600;
    f.fakes[0]->calls.clear();
    engine.apply_command(track_mute_command(false, 0));
    EXPECT_EQ(engine.tracks[0].muted, 0);
    EXPECT_EQ(engine.tracks[0].sequencer.cursor(), 3u); // the note at 900
    EXPECT_TRUE(f.fakes[0]->calls_of({Slot::NoteOff, Slot::ReleaseAll}).empty());
    engine.apply_command(track_mute_command(true, 7)); // no such track
}

TEST(EngineCommands, TransportStopSeekAndLoop) {
    FakeEngine f = two_tracks();
    EngineState& engine = f.engine;
    engine.apply_command(transport_command(TransportCommand::start()));
    EXPECT_EQ(engine.playing, 1);
    // A position other than zero shows that stop keeps the place and does not rewind.
    engine.position = 40;
    engine.apply_command(transport_command(TransportCommand::stop()));
    EXPECT_EQ(engine.playing, 0);
    EXPECT_EQ(engine.position, 40u);
    EXPECT_EQ(keys_of(f.fakes[0]->calls_of({Slot::NoteOff})), (std::vector<uint8_t>{60, 64}));
    EXPECT_FALSE(engine.tracks[0].keys_sounding());

    // Seek releases what sounds, then places every cursor at its first note at or after.
    auto wrapper = budget::BudgetedInstrument::pass_through(*engine.tracks[0].instrument);
    // Puts key 62 in the sounding state by playing the note at 500, since the stop above released
    // the earlier keys.
    engine.tracks[0].sequencer.seek(500);
    engine.tracks[0].sequencer.dispatch_due(500, wrapper);
    f.fakes[0]->calls.clear();
    // Frame 201 is one past the only note of track 1, so its cursor moves to 1, the end of its
    // list. On track 0 the next note is the one at 500, index 2.
    engine.apply_command(transport_command(TransportCommand::seek(201)));
    EXPECT_EQ(keys_of(f.fakes[0]->calls_of({Slot::NoteOff})), (std::vector<uint8_t>{62}));
    EXPECT_EQ(engine.position, 201u);
    EXPECT_EQ(engine.tracks[0].sequencer.cursor(), 2u);
    EXPECT_EQ(engine.tracks[1].sequencer.cursor(), 1u);
    // Seeking does not start a stopped transport.
    EXPECT_EQ(engine.playing, 0);
    // Past the last note the cursor equals the number of notes: 4 on track 0 and 1 on track 1.
    engine.apply_command(transport_command(TransportCommand::seek(5000)));
    EXPECT_EQ(engine.tracks[0].sequencer.cursor(), 4u);
    EXPECT_EQ(engine.tracks[1].sequencer.cursor(), 1u);

    engine.apply_command(transport_command(TransportCommand::set_loop(10, 20)));
    EXPECT_EQ(engine.loop, (LoopRegion{1, 10, 20}));
    // A loop whose start equals its end has no length, and setting it removes the loop that was
    // there.
    engine.apply_command(transport_command(TransportCommand::set_loop(30, 30)));
    EXPECT_FALSE(engine.loop.is_set());
    // Set again first, so that clear_loop has a loop to remove.
    engine.apply_command(transport_command(TransportCommand::set_loop(10, 20)));
    engine.apply_command(transport_command(TransportCommand::clear_loop()));
    EXPECT_FALSE(engine.loop.is_set());
}

TEST(EngineCommands, TempoChangesKeepTheBeatContinuous) {
    FakeEngine f = two_tracks();
    MusicalTransport& transport = f.engine.transport;
    transport.frames_since_anchor = 96000; // two seconds at 120 BPM: beat 4
    transport.beat_position = 1.0;
    // A tempo-only change re-bases the anchor at the current beat.
    f.engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 60.0, 1}));
    // 96000 frames at 48000 per second are 2 seconds, which is 4 beats at 120 BPM; added to the
    // old anchor at 1.0 this gives 5.0. The old tempo has to be used for this sum, or the beat
    // would jump.
    EXPECT_EQ(transport.beat_position, 5.0);
    EXPECT_EQ(transport.frames_since_anchor, 0u);
    EXPECT_EQ(transport.tempo, 60.0);
    // The same tempo and flag: nothing changes.
    transport.frames_since_anchor = 480;
    f.engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Present, 60.0, 1}));
    EXPECT_EQ(transport.frames_since_anchor, 480u);
    // A flag change alone re-bases too.
    f.engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Absent, 0.0, TempoPresence::Absent, 0.0, 0}));
    EXPECT_EQ(transport.flag, 0);
    EXPECT_EQ(transport.frames_since_anchor, 0u);
    // The 480 frames since the anchor are 0.01 seconds, or 0.01 beats at 60 BPM, and are added to
    // 5.0.
    EXPECT_EQ(transport.beat_position, 5.01);
    // Invalid values discard the whole command, flag included.
    const TempoPosition discarded[] = {
        {PositionPresence::Absent, 0.0, TempoPresence::Present, 0.0, 1},
        {PositionPresence::Absent, 0.0, TempoPresence::Present, -5.0, 1},
        {PositionPresence::Present, 9007199254740994.0, TempoPresence::Present, 90.0, 1},
        {PositionPresence::Present, std::numeric_limits<double>::infinity(), TempoPresence::Absent,
         0.0, 1},
        {PositionPresence::Absent, 0.0, TempoPresence::Present, 1000001.0, 1},
    };
    for (const TempoPosition& tempo : discarded) {
        f.engine.apply_command(tempo_position_command(tempo));
        EXPECT_EQ(transport.flag, 0);
        EXPECT_EQ(transport.tempo, 60.0);
    }
    // A beat position sets a fresh anchor; an absent tempo keeps the old one.
    transport.frames_since_anchor = 1000;
    f.engine.apply_command(tempo_position_command(
        TempoPosition{PositionPresence::Present, 32.0, TempoPresence::Absent, 0.0, 1}));
    EXPECT_EQ(transport.beat_position, 32.0);
    EXPECT_EQ(transport.frames_since_anchor, 0u);
    EXPECT_EQ(transport.tempo, 60.0);
    EXPECT_EQ(transport.flag, 1);
    EXPECT_EQ(transport.sample_rate, 48000.0);
}

TEST(EngineCommands, ParametersReachTheTrackAndExpressionIsRetainedByCapableTracks) {
    FakeEngine f = two_tracks();
    // Only track 0 claims to support global expression, so the same message is retained there and
    // merely passed on by track 1.
    f.fakes[0]->answers.global_expression = true;
    EngineState& engine = f.engine;
    for (uint8_t track = 0; track < 2; ++track) {
        engine.apply_command(
            parameters_command(expression_message(0, 7, {1.0f, 0.5f, 0.25f, 0.0f}), track));
    }
    EXPECT_EQ(engine.tracks[0].retained_expression, (Expression{1.0f, 0.5f, 0.25f, 0.0f}));
    EXPECT_FALSE(engine.tracks[1].retained_expression.has_value());
    // Another message kind, or another instrument kind, is passed on but not retained.
    engine.apply_command(parameters_command(expression_message(0, 6, {9, 9, 9, 9}), 0));
    engine.apply_command(parameters_command(expression_message(3, 7, {8, 8, 8, 8}), 0));
    EXPECT_EQ(engine.tracks[0].retained_expression, (Expression{1.0f, 0.5f, 0.25f, 0.0f}));
    // Three messages reached track 0: the retained one and the two that were only forwarded. Track
    // 1 got its single message although it retained nothing.
    EXPECT_EQ(f.fakes[0]->calls_of({Slot::SetParameters}).size(), 3u);
    EXPECT_EQ(f.fakes[1]->calls_of({Slot::SetParameters}).size(), 1u);
    engine.apply_command(parameters_command(expression_message(0, 7, {}), 2)); // no track 2
}

TEST(EngineCommands, EffectCommandsWithoutRuntimesAndEmptyTagsChangeNothing) {
    FakeEngine f = two_tracks();
    EngineState& engine = f.engine;
    // Compared as a whole at the end, which covers the transport fields without naming them.
    const MusicalTransport before = engine.transport;
    EngineCommand unknown;
    const uint32_t tags[] = {9, 10, 11, 13, 21, 255};
    for (const uint32_t tag : tags) {
        unknown.tag = tag;
        // A zero payload gives each unknown tag the same defined content.
        unknown.payload.fill(std::byte{0});
        engine.apply_command(unknown);
    }
    engine.apply_command(effect_parameter_command(1, 0, 0.5, 0, 0)); // master, none installed
    engine.apply_command(effect_parameter_command(1, 0, 0.5, 1, 0)); // track without insert
    engine.apply_command(effect_reset_command(0, 0));
    engine.apply_command(effect_reset_command(1, 9));
    EXPECT_TRUE(f.fakes[0]->calls.empty());
    EXPECT_TRUE(f.fakes[1]->calls.empty());
    EXPECT_EQ(engine.transport, before);
    EXPECT_EQ(engine.position, 0u);
    EXPECT_EQ(engine.playing, 0);
    EXPECT_FALSE(engine.loop.is_set());
    EXPECT_EQ(engine.tracks[0].gain.target, 1.0);
    EXPECT_EQ(engine.master_gain.target, 1.0);
    // The keys sounding since two_tracks must still be held, so none of these commands released
    // them.
    EXPECT_TRUE(engine.tracks[0].keys_sounding());
}

TEST(RouteVoiceEvent, NoteStartsPassTheBudget) {
    FakeAnswers answers;
    answers.independent_notes = true;
    FakeEngine f = fake_engine(2, answers);
    EngineState& engine = f.engine;
    engine.voice_limit = 8;
    // The voices are placed on track 0 while the events go to track 1, which shows that the limit
    // of 8 counts voices across the tracks.
    f.fakes[0]->extra_voices = 7;
    const VoiceEvent start = voice_event::Start{{{}, 5, 0.0f, 0.8f, 60}};
    const VoiceEvent on = voice_event::NoteOn{0.0f, 0.8f, 61};

    EXPECT_TRUE(route_voice_event(engine, 1, start)); // 7 + 0 < 8
    EXPECT_FALSE(route_voice_event(engine, 1, on));   // 7 + 1 reaches the limit
    EXPECT_EQ(engine.dropped_notes, 1u);
    EXPECT_FALSE(route_voice_event(engine, 1, voice_event::Start{{{}, 6, 0.0f, 0.8f, 62}}));
    EXPECT_EQ(engine.dropped_notes, 2u);
    // Notes refused for the voice limit are counted in dropped_notes only.
    EXPECT_EQ(engine.work_rejections, 0u);
    // Zero-velocity starts are note ends and always pass.
    EXPECT_TRUE(route_voice_event(engine, 1, voice_event::Start{{{}, 5, 0.0f, 0.0f, 60}}));
    EXPECT_TRUE(route_voice_event(engine, 1, voice_event::NoteOn{0.0f, 0.001f, 61}));
    // The end of identity 5 brings the count back to 7 + 0, so this note fits. Had the note-on at
    // velocity 0.001 counted as a start, the sum would have reached 8 and this one would be
    // refused.
    EXPECT_TRUE(route_voice_event(engine, 1, on));
    EXPECT_TRUE(f.fakes[1]->is_key_active(61));

    // A muted track refuses starts but takes ends.
    engine.apply_command(track_mute_command(true, 1));
    EXPECT_FALSE(route_voice_event(engine, 1, voice_event::NoteOn{0.0f, 0.8f, 62}));
    EXPECT_FALSE(route_voice_event(engine, 1, voice_event::Start{{{}, 8, 0.0f, 0.8f, 63}}));
    EXPECT_TRUE(route_voice_event(engine, 1, voice_event::NoteOff{61}));
    // Refusals on a muted track are not counted as dropped notes, so the total is still 2.
    EXPECT_EQ(engine.dropped_notes, 2u);

    EXPECT_FALSE(route_voice_event(engine, 2, voice_event::NoteOff{61})); // no track 2
}

TEST(RouteVoiceEvent, KeyEventsSustainAndStops) {
    FakeEngine f = fake_engine(1);
    EngineState& engine = f.engine;
    EngineTrack& track = engine.tracks[0];
    // An old tail that still plays identity 9.
    auto tail_instrument = std::make_unique<synth_core::testing::FakeInstrument>();
    // Ownership moves into the track below; this plain pointer stays valid for as long as the
    // track keeps the tail.
    auto* tail = tail_instrument.get();
    tail->active_identities.push_back(9);
    // The tail goes into slot 1 and slot 0 gets none, so the search must not end at the first
    // slot.
    track.old_tails.resize(2);
    plant_tail(track, 1, std::move(tail_instrument));
    f.fakes[0]->answers.independent_notes = true;

    // Identity 9 is still in use by the tail, so a new start with it is refused even though the
    // current instrument does not play it. Identity 10 is free and passes.
    EXPECT_FALSE(route_voice_event(engine, 0, voice_event::Start{{{}, 9, 0.0f, 0.8f, 60}}));
    EXPECT_TRUE(route_voice_event(engine, 0, voice_event::Start{{{}, 10, 0.0f, 0.8f, 60}}));
    EXPECT_TRUE(route_voice_event(engine, 0, voice_event::NoteOff{61}));
    EXPECT_TRUE(route_voice_event(engine, 0, voice_event::Sustain{1}));
    EXPECT_EQ(track.sustain, 1);
    EXPECT_TRUE(route_voice_event(engine, 0, voice_event::ReleaseAll{}));
    EXPECT_EQ(track.sustain, 0);
    // ReleaseAll goes to the current instrument alone, whereas StopAll further down must silence
    // the tail as well.
    EXPECT_TRUE(tail->calls_of({Slot::ReleaseAll}).empty());
    // ReleaseAll cleared the pedal, so it is set again to show that StopAll clears it too.
    track.sustain = 1;
    EXPECT_TRUE(route_voice_event(engine, 0, voice_event::StopAll{}));
    EXPECT_EQ(track.sustain, 0);
    EXPECT_EQ(tail->calls_of({Slot::StopAll}).size(), 1u);
    const auto calls = f.fakes[0]->calls_of(
        {Slot::VoiceEvent, Slot::NoteOff, Slot::SetSustain, Slot::ReleaseAll, Slot::StopAll});
    // The accepted start, the note-off, the sustain change, the release and the stop make five;
    // the refused start with identity 9 must not reach the instrument, or there would be six.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].key, 61);
    EXPECT_TRUE(calls[2].down);
    EXPECT_EQ(calls[3].slot, Slot::ReleaseAll);
    EXPECT_EQ(calls[4].slot, Slot::StopAll);
    // Other identified events go straight to the instrument.
    f.fakes[0]->answers.accept_voice_events = false;
    // The instrument's own refusal is handed back to the caller as false.
    EXPECT_FALSE(route_voice_event(engine, 0, voice_event::End{10}));
    // Through the command path (tag 12) the same routing applies.
    engine.apply_command(voice_event_command(voice_event::Sustain{1}, 0));
    EXPECT_EQ(track.sustain, 1);
}

} // namespace engine_commands_test
