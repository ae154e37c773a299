// The MIDI input host at run time: the two MPE commands reach the receiver of the input they
// name through the engine, and its mirror entry follows; the member-count encoder.
#include "synth_core/engine/engine/midi/input_host.hpp"
#include "synth_core/engine/engine/preparation.hpp"
#include "synth_core/engine/engine/state/command.hpp"

#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/testing/fake_voice.hpp"
#include "synth_core/testing/mpe_tone_instrument.hpp"
#include "synth_core/voices/voice/allocation/bank.hpp"

#include "engine_support.hpp"
#include "mpe_engine_support.hpp"
#include "mpe_midi_bytes.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mpe_input_test {

using namespace synth_core;
using namespace engine_test;
using dsp_core::memory::ResourcePool;
using engine::EngineOptions;
using engine::MidiEventCommand;
using engine::MpeControlCommand;
using mpe::MpeInputConfig;

namespace {

// The zones of an input name tracks by index, so the count must be larger than the highest index
// used: input 5 below uses tracks 2 and 3 and needs four tracks.
EngineSetup modular_setup(std::size_t count) {
    EngineSetup setup;
    for (std::size_t i = 0; i < count; ++i) {
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    }
    return setup;
}

// Sends a packed message through encode and apply_command instead of calling a receiver, so the
// lookup by input number and the mirror refresh are part of what is tested.
void midi(engine::EngineState& engine, uint8_t input, uint32_t message) {
    engine.apply_command(
        engine::encode(MidiEventCommand{engine::command_tag::MIDI_EVENT, message, input}));
}

void reset(engine::EngineState& engine, uint8_t input) {
    engine.apply_command(
        engine::encode(MpeControlCommand{engine::command_tag::MPE_CONTROL, input}));
}

// Instruments that take identified notes and channel-wide expression on every track.
void use_fake_instruments(engine::EngineState& engine) {
    synth_core::testing::FakeAnswers answers;
    answers.global_expression = true;
    answers.independent_notes = true;
    for (engine::EngineTrack& t : engine.tracks) {
        // Swapped in after the build, one recording instrument per track, so no test sees another
        // track's calls in its log.
        t.instrument = std::make_unique<synth_core::testing::FakeInstrument>(answers);
    }
}

// Two modular tracks and input 0 with every member channel in the lower zone, built within a
// pool.
engine::EngineState lower_zone_engine() {
    EngineOptions options;
    options.mpe_inputs = {MpeInputConfig{0, 0, 1, {15, 0}}};
    const ResourcePool pool = ResourcePool::create({1 << 26, 100000});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(2), pool);
    // The fatal gtest assertions can only be used in functions returning void, so a failed build
    // stops the program here.
    if (!built.has_value()) {
        std::abort();
    }
    return std::move(*built);
}

uint32_t cc(uint32_t channel, uint32_t number, uint32_t value) {
    // The low byte is the message kind, then come channel, first data byte and second data byte.
    // Nothing is masked, so a value above 255 would spill into the next field. For example, cc(15,
    // 101, 0) is 3 | 15 << 8 | 101 << 16.
    return 3 | channel << 8 | number << 16 | value << 24;
}

} // namespace

TEST(MpeInputHost, CommandsReachTheirInputAndRefreshItsMirror) {
    EngineOptions options;
    // The input numbers 2 and 5 differ from their places in the list, 0 and 1, so code that
    // confused the two would fail here. Their zones also use separate tracks, 0 and 1 against 2
    // and 3.
    options.mpe_inputs = {MpeInputConfig{2, 0, 1, {5, 3}}, MpeInputConfig{5, 2, 3, {7, 7}}};
    const ResourcePool pool = ResourcePool::create({1 << 26, 100000});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(4), pool);
    ASSERT_TRUE(built.has_value());
    engine::EngineState& engine = *built;
    use_fake_instruments(engine);
    const auto& mirror = engine.telemetry->mpe_mirror;

    midi(engine, 2, 1 | 1 << 8 | 60 << 16 | 100 << 24); // note 60 on member 1
    EXPECT_EQ(mirror[2].routed_notes.load(), 1u);
    // The mirror and the receiver's own status are compared, since the mirror is a copy that is
    // refreshed after each command.
    EXPECT_EQ(engine.mpe_inputs[2].receiver->status().routed_notes, 1u);
    midi(engine, 2, 0 | 1 << 8 | 61 << 16); // an unmatched off
    EXPECT_EQ(mirror[2].unmatched_note_offs.load(), 1u);

    // Input 4 has no receiver: nothing changes anywhere.
    midi(engine, 4, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    reset(engine, 4);
    // No receiver is installed for input 16 either, and the command has to be ignored without
    // disturbing the counters of inputs 2 and 5.
    midi(engine, 16, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    EXPECT_EQ(mirror[4].present.load(), 0u);
    EXPECT_EQ(mirror[4].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[5].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[2].routed_notes.load(), 1u);

    // A configuration message and a member bend range on input 5, then its reset.
    for (const uint32_t m : {cc(15, 101, 0), cc(15, 100, 6), cc(15, 6, 3), cc(1, 101, 0),
                             cc(1, 100, 0), cc(1, 6, 24)}) {
        // The order of the six messages matters: controllers 101 and 100 select a parameter on a
        // channel, and controller 6 then writes it. The first three set the upper zone to 3
        // members through channel 15; the last three set a bend range of 24 through member channel
        // 1.
        midi(engine, 5, m);
    }
    // The low byte counts the lower zone's members and the next byte the upper zone's: 7 stays as
    // configured and 3 is the new value.
    EXPECT_EQ(mirror[5].live_counts.load(), 0x0307u);
    EXPECT_EQ(mirror[5].bend_ranges.load(), 0x02023018u);   // 24, 48, 2, 2 from the low byte
    EXPECT_EQ(mirror[5].configuration.load(), 0x02050707u); // configured bytes stay
    // The lower zone's global expression is retained on its track.
    midi(engine, 5, 6 | 0 << 8 | 0 << 16);
    ASSERT_TRUE(engine.tracks[2].retained_expression.has_value());
    EXPECT_EQ(*engine.tracks[2].retained_expression, (instrument::Expression{-2.0f, 0, 0, 0}));
    reset(engine, 5);
    // The reset leaves a neutral expression on the track instead of emptying the optional, so
    // reading it here is still valid.
    EXPECT_EQ(*engine.tracks[2].retained_expression, instrument::Expression{});
    EXPECT_EQ(mirror[5].live_counts.load(), 0x0707u);
    // The lower zone's member range goes from 0x18 back to 0x30, which is 48; the other three
    // bytes never changed.
    EXPECT_EQ(mirror[5].bend_ranges.load(), 0x02023030u);

    reset(engine, 2);
    EXPECT_EQ(mirror[2].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[2].unmatched_note_offs.load(), 0u);
    EXPECT_EQ(mirror[2].dropped_note_ons.load(), 0u);
    // A reset clears the counters but keeps the receiver, so the input remains present.
    EXPECT_EQ(mirror[2].present.load(), 1u);
}

TEST(MpeInputHost, AStartRefusedAtTheVoiceLimitCountsInReceiverAndEngine) {
    engine::EngineState engine = lower_zone_engine();
    use_fake_instruments(engine);
    // With room for a single voice the second note, on another channel and key, is turned down by
    // the engine and not by the receiver.
    engine.voice_limit = 1;
    const uint32_t dropped_before = engine.dropped_notes;
    midi(engine, 0, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    midi(engine, 0, 1 | 2 << 8 | 62 << 16 | 100 << 24);
    const auto& entry = engine.telemetry->mpe_mirror[0];
    EXPECT_EQ(entry.routed_notes.load(), 1u);
    EXPECT_EQ(entry.dropped_note_ons.load(), 1u);
    // Compared with the earlier value because dropped_notes is the engine's own counter, kept
    // apart from the one in the mirror.
    EXPECT_EQ(engine.dropped_notes, dropped_before + 1);
    // The receiver remembers the start that was refused, so its off neither reaches a track nor
    // counts as unmatched.
    midi(engine, 0, 0 | 2 << 8 | 62 << 16); // swallowed
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
}

TEST(MpeInputHost, MemberCountsEncodeThroughARefusingSink) {
    struct Sink final : engine::midi::ByteSink {
        std::size_t room;
        std::vector<uint8_t> bytes;
        explicit Sink(std::size_t r) : room(r) {}
        bool put(uint8_t byte) noexcept override {
            // Refuses once `room` bytes are stored and leaves the earlier ones in place, which
            // lets a test fail the encoder at a chosen byte.
            if (bytes.size() >= room) {
                return false;
            }
            bytes.push_back(byte);
            return true;
        }
    };
    using engine::midi::EncodeOutcome;
    Sink open(10);
    EXPECT_EQ(engine::midi::encode({200, 3}, open), EncodeOutcome::Written);
    EXPECT_EQ(open.bytes, (std::vector<uint8_t>{200, 3})); // the configured bytes, unchecked
    Sink second(1);
    // The first byte is already written when the second is refused, and it stays in the sink:
    // after Failed, a caller may be left with partial output.
    EXPECT_EQ(engine::midi::encode({4, 3}, second), EncodeOutcome::Failed);
    EXPECT_EQ(second.bytes, (std::vector<uint8_t>{4}));
    Sink none(0);
    EXPECT_EQ(engine::midi::encode({4, 3}, none), EncodeOutcome::Failed);
    EXPECT_TRUE(none.bytes.empty());
}

namespace {

// Counts what reaches the tracks without storing it; every start sounds until stopped.
class CountingTracks final : public mpe::MpeTrackSet {
public:
    uint64_t track_count() const noexcept override { return 2; }
    bool route(uint8_t track, const instrument::VoiceEvent&) noexcept override {
        ++events;
        return track < 2;
    }
    bool is_note_active(uint8_t track, instrument::NoteIdentity) const noexcept override {
        // Answering true for every note on both tracks means that none ever seems to have finished
        // by itself, so the receiver's table really fills up.
        return track < 2;
    }
    bool set_global_expression(uint8_t, const instrument::Expression&) noexcept override {
        ++globals;
        return true;
    }
    uint64_t events = 0;
    uint64_t globals = 0;
};

} // namespace

TEST(MpeInputHost, MessagesResetsAndCommandsAllocateNothing) {
    // Receiver, engine and commands are all built before the counter starts, because their
    // construction may allocate.
    mpe::MpeInputState state = mpe::MpeInputState::new_boxed(MpeInputConfig{1, 0, 1, {7, 7}});
    CountingTracks tracks;
    engine::EngineState engine = lower_zone_engine();
    // The commands use input 0, the one that lower_zone_engine configures, so they reach a
    // receiver and are not simply ignored.
    const auto midi_command = [](uint32_t message) {
        return engine::encode(MidiEventCommand{engine::command_tag::MIDI_EVENT, message, 0});
    };
    const std::vector<engine::EngineCommand> commands{
        midi_command(1 | 1 << 8 | 60 << 16 | 100 << 24), midi_command(6 | 1 << 8 | 0 << 16),
        midi_command(cc(0, 121, 0)), midi_command(0 | 1 << 8 | 60 << 16),
        engine::encode(MpeControlCommand{engine::command_tag::MPE_CONTROL, 0})};

    base_core::testing::CountAllocations counter;
    mpe::MpeReceiver& receiver = *state.receiver;
    for (uint32_t i = 0; i < 300; ++i) { // past the table-full reset
        (void)receiver.handle(1 | (i % 16) << 8 | (i % 128) << 16 | 90 << 24, tracks);
        (void)receiver.handle(6 | (i % 16) << 8 | (i * 50 % 16384) << 16, tracks);
        (void)receiver.handle(5 | (i % 16) << 8 | (i % 128) << 16, tracks);
    }
    // Covers the less common paths: a configuration message setting 13 members, a bend range on
    // channel 3, then controllers 121 and 123 on several channels.
    for (const uint32_t m :
         {cc(0, 101, 0), cc(0, 100, 6), cc(0, 6, 13), cc(3, 100, 0), cc(3, 6, 24), cc(0, 121, 0),
          cc(15, 121, 0), cc(0, 123, 0), cc(4, 123, 0)}) {
        (void)receiver.handle(m, tracks);
    }
    receiver.reset(tracks);
    for (const engine::EngineCommand& command : commands) {
        engine.apply_command(command);
    }
    // The counts are taken before the first expectation, so that nothing gtest does is included in
    // them.
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // Zero allocations would mean little if the messages went nowhere, so this confirms that the
    // tracks were reached.
    EXPECT_GT(tracks.events, 300u);
    // The loop above set 13 members, so 7 and 7 show that the reset returned to the configured
    // counts.
    EXPECT_EQ(receiver.status().live, (mpe::MpeMemberCounts{7, 7}));
}

// The command thread refreshes a mirror entry field by field while another thread that holds
// the telemetry block reads it.
TEST(MpeMirrorCrossThread, ReadersSeeTheRefreshWithoutARace) {
    engine::EngineState engine = lower_zone_engine();
    // The reader uses its own shared pointer, so it depends on the telemetry block staying alive
    // and not on the engine object.
    const std::shared_ptr<engine::TelemetryBlock> telemetry = engine.telemetry;
    std::atomic<bool> done{false};
    // A plain integer is enough: only the reader writes it, and the main thread looks at it after
    // join, which orders the two accesses.
    uint64_t largest_unmatched = 0;
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const auto& entry = telemetry->mpe_mirror[0];
            // Relaxed loads suffice because each field is judged alone; the reader may see one
            // field refreshed and another not yet.
            largest_unmatched = std::max(largest_unmatched,
                                         entry.unmatched_note_offs.load(std::memory_order_relaxed));
            (void)entry.live_counts.load(std::memory_order_relaxed);
        }
    });
    for (uint32_t i = 0; i < 2000; ++i) {
        // No note was ever started, so each of the 2000 offs raises the counter by one.
        midi(engine, 0, 0 | 1 << 8 | (i % 128) << 16); // unmatched offs
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(telemetry->mpe_mirror[0].unmatched_note_offs.load(), 2000u);
    // Only an upper bound can be checked, since the reader may have run at any time and may have
    // seen nothing but 0.
    EXPECT_LE(largest_unmatched, 2000u);
}

namespace {

namespace ve = instrument::voice_event;
using synth_core::testing::MpeToneInstrument;

instrument::VoiceEvent tone_start(instrument::NoteIdentity identity, uint8_t key,
                                  instrument::Expression expression = {}) {
    return ve::Start{instrument::NoteStart{expression, identity, 0.0f, 0.8f, key}};
}

// Renders `frames` frames of `instrument` and returns the left and right peaks.
std::pair<float, float> render_peaks(MpeToneInstrument& instrument, std::size_t frames) {
    // Rendering also moves the instrument forward in time, which is why some calls below ignore
    // the peaks and only want the frames to pass.
    std::vector<float> left(frames), right(frames);
    instrument.render(left, right);
    float l = 0.0f, r = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        l = std::max(l, std::fabs(left[i]));
        r = std::max(r, std::fabs(right[i]));
    }
    return {l, r};
}

} // namespace

TEST(MpeToneInstrument, SixteenVoicesExpressionAndFadeOuts) {
    MpeToneInstrument tone(MpeToneInstrument::Side::Right);
    EXPECT_TRUE(tone.supports_global_expression());
    EXPECT_TRUE(tone.supports_independent_notes());
    for (uint64_t id = 1; id <= 16; ++id) {
        // All sixteen notes share key 60, so the identity alone tells them apart.
        ASSERT_TRUE(tone.voice_event(tone_start(id, 60)));
    }
    EXPECT_FALSE(tone.voice_event(tone_start(17, 60))); // none free
    // The refused start left nothing behind, so there is no note 17 to end.
    EXPECT_FALSE(tone.voice_event(ve::End{17}));
    EXPECT_FALSE(tone.voice_event(ve::StartWithTargets{{{}, 18, 0.0f, 0.8f, 60}, {}}));
    EXPECT_FALSE(tone.voice_event(ve::ReleaseKey{60}));
    EXPECT_EQ(tone.active_voice_count(), 16u);

    // The pitch follows the note's bend and the global bend; the level its pressure.
    ASSERT_TRUE(tone.voice_event(ve::SetExpression{1, {9.0f, 1.0f, 0.0f, 0.0f}}));
    ASSERT_TRUE(tone.set_global_expression({-12.0f, 0.0f, 0.0f, 0.0f}));
    // Key 60 bent by 9 - 12 = -3 semitones is key 57, an octave below the A at 440 Hz, hence 220
    // Hz.
    EXPECT_NEAR(tone.frequency_of(1), 440.0 / 2.0, 1e-9);
    // Note 1 has the second expression value at 1 and reaches 0.15; note 2 has it at 0 and stays
    // at 0.05.
    EXPECT_NEAR(tone.amplitude_of(1), 0.15, 1e-9);
    EXPECT_NEAR(tone.amplitude_of(2), 0.05, 1e-9);
    const auto [left, right] = render_peaks(tone, 480);
    EXPECT_EQ(left, 0.0f); // one side only
    EXPECT_GT(right, 0.1f);

    // An end and stop-all fade over 5 ms; the notes stay active until then.
    for (uint64_t id = 2; id <= 16; ++id) {
        ASSERT_TRUE(tone.voice_event(ve::End{id}));
    }
    EXPECT_TRUE(tone.is_note_active(2));
    // A fading note still occupies its voice, so a new start is refused until the fade has run
    // out.
    EXPECT_FALSE(tone.voice_event(tone_start(17, 60))); // still fading
    (void)render_peaks(tone, 239);
    // At 48 kHz 5 ms are 240 frames. After 239 the notes are still active, and two more frames
    // carry them past the end.
    EXPECT_TRUE(tone.is_note_active(2));
    (void)render_peaks(tone, 2);
    EXPECT_FALSE(tone.is_note_active(2));
    EXPECT_TRUE(tone.is_note_active(1));
    EXPECT_TRUE(tone.voice_event(tone_start(17, 60)));
    tone.stop_all();
    EXPECT_TRUE(tone.is_note_active(1));
    (void)render_peaks(tone, 241);
    EXPECT_TRUE(tone.is_silent());
    // The comparison with zero is exact: a silent instrument must write true zeros and no
    // remainder of the fade.
    EXPECT_EQ(render_peaks(tone, 64), (std::pair<float, float>{0.0f, 0.0f}));
}

TEST(MpeInputHost, ToneTracksRefuseTheSeventeenthNoteAndCountIt) {
    const std::vector<MpeInputConfig> inputs{MpeInputConfig{3, 0, 1, {15, 0}}};
    engine::EngineState engine = mpe_test::mpe_tone_engine(inputs);
    const auto& entry = engine.telemetry->mpe_mirror[3];
    for (uint32_t i = 0; i < 17; ++i) {
        // The channel cycles through 1 to 15 while the key keeps rising. The last note, i = 16,
        // has channel 1 + 16 % 15 = 2 and key 56, the pair used for its off below.
        midi(engine, 3, 1 | (1 + i % 15) << 8 | (40 + i) << 16 | 100 << 24);
        if (i == 0) {
            EXPECT_EQ(entry.routed_notes.load(), 1u);
        }
    }
    EXPECT_EQ(entry.routed_notes.load(), 16u);
    EXPECT_EQ(entry.dropped_note_ons.load(), 1u);
    midi(engine, 3, 0 | 2 << 8 | 56 << 16); // the refused note's off is swallowed
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
    midi(engine, 3, 0 | 5 << 8 | 99 << 16); // nothing to end
    EXPECT_EQ(entry.unmatched_note_offs.load(), 1u);
    EXPECT_EQ(entry.routed_notes.load(), 16u);

    // The control command stops both tracks and zeroes the counters.
    reset(engine, 3);
    EXPECT_EQ(entry.routed_notes.load(), 0u);
    EXPECT_EQ(entry.dropped_note_ons.load(), 0u);
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
    std::vector<float> left(480), right(480);
    // The stop only begins a fade, so frames have to be rendered before the tracks are silent. 480
    // frames are 10 ms, twice the fade time.
    engine.render_offline_block(left, right);
    for (const auto& track : engine.tracks) {
        EXPECT_TRUE(track.instrument->is_silent()); // faded out within 5 ms
    }
}

TEST(MpeInputHost, The129thNoteStopsBothTracksAndTheControlCommandZeroesTheCounters) {
    engine::EngineState engine = lower_zone_engine();
    use_fake_instruments(engine);
    engine.voice_limit = 256; // the engine's own limit of 128 would refuse the 129th first
    // Counts the StopAll calls in a track's log. The cast relies on use_fake_instruments having
    // replaced every instrument with a FakeInstrument.
    const auto stops = [&](std::size_t track) {
        const auto& fake = static_cast<const synth_core::testing::FakeInstrument&>(
            *engine.tracks[track].instrument);
        return fake.calls_of({synth_core::testing::Slot::StopAll}).size();
    };
    const auto& entry = engine.telemetry->mpe_mirror[0];
    for (uint32_t i = 0; i < 128; ++i) {
        midi(engine, 0, 1 | (1 + i % 15) << 8 | i << 16 | 100 << 24);
    }
    // Key 5 is held, but it was started on channel 6. The off on channel 1 finds nothing, because
    // a note is matched by channel and key together.
    midi(engine, 0, 0 | 1 << 8 | 5 << 16); // no such note: unmatched
    EXPECT_EQ(entry.routed_notes.load(), 128u);
    EXPECT_EQ(entry.unmatched_note_offs.load(), 1u);
    EXPECT_EQ(stops(0) + stops(1), 0u);

    // Key 127 was first played on channel 1 + 127 % 15 = 8, so on channel 1 it is a new note and
    // needs a place in the full table.
    midi(engine, 0, 1 | 1 << 8 | 127 << 16 | 100 << 24); // the 129th
    EXPECT_EQ(stops(0), 1u);
    EXPECT_EQ(stops(1), 1u);
    EXPECT_EQ(entry.routed_notes.load(), 0u);
    // Filling the table clears the counters first, which also removes the earlier unmatched off;
    // the refused note is counted afterwards, leaving 1.
    EXPECT_EQ(entry.dropped_note_ons.load(), 1u);
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
    midi(engine, 0, 0 | 1 << 8 | 127 << 16); // its off is swallowed
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);

    reset(engine, 0);
    // The control command stops both tracks again even though no note is routed any more.
    EXPECT_EQ(stops(0), 2u);
    EXPECT_EQ(stops(1), 2u);
    EXPECT_EQ(entry.routed_notes.load(), 0u);
    EXPECT_EQ(entry.dropped_note_ons.load(), 0u);
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
    EXPECT_EQ(entry.live_counts.load(), 0x000Fu);
}

namespace {

// Tracks whose first track plays a voice bank of two recording modular voices.
class BankTracks final : public mpe::MpeTrackSet {
public:
    using Bank = voice::VoiceBank<synth_core::testing::FakeModularVoice>;

    BankTracks() : bank(make_bank()) {}

    uint64_t track_count() const noexcept override { return 2; }
    bool route(uint8_t track, const instrument::VoiceEvent& event) noexcept override {
        if (track != 0) {
            return track < 2;
        }
        // Events of a kind above 6 are accepted without reaching the bank or the counter, so
        // `events` stands for exactly what the bank was given.
        if (instrument::voice_event_kind(event) > 6) {
            return true;
        }
        ++events;
        if (std::holds_alternative<ve::End>(event)) {
            ends.push_back(std::get<ve::End>(event).identity);
        }
        // The callback passed along always answers true, so it never holds a start back.
        return bank.dispatch_event([](uint8_t) { return true; }, event);
    }
    bool is_note_active(uint8_t track, instrument::NoteIdentity identity) const noexcept override {
        // Asks the bank itself, so a note whose voice was taken by another is reported as no
        // longer active.
        return track == 0 && bank.is_note_active(identity);
    }
    bool set_global_expression(uint8_t, const instrument::Expression&) noexcept override {
        return true;
    }

    Bank bank;
    uint64_t events = 0;
    std::vector<instrument::NoteIdentity> ends;

private:
    static Bank make_bank() {
        // Two voices, the same number as in the layout below, so that a third note has to take a
        // voice in use.
        std::vector<synth_core::testing::FakeModularVoice> voices(2);
        return Bank::create(voice::PolyphonicSetup{voice::VoiceStorageLayout::of(2, 64)},
                            std::move(voices));
    }
};

} // namespace

TEST(MpeReceiverOnAVoiceBank, AStolenNotesOffIsSwallowed) {
    mpe::MpeReceiver receiver(MpeInputConfig{0, 0, 1, {15, 0}},
                              mpe::MpeNoteRouting::create(mpe::MPE_HISTORY_LENGTH));
    BankTracks tracks;
    for (const uint32_t channel : {1u, 2u, 3u}) { // the third note takes the first's voice
        // The keys are 59 + channel, so channels 1, 2 and 3 play 60, 61 and 62. All three starts
        // are accepted, unlike on the tone instrument, which refuses when it is full.
        ASSERT_TRUE(receiver.handle(1 | channel << 8 | (59 + channel) << 16 | 100 << 24, tracks));
    }
    EXPECT_EQ(receiver.status().routed_notes, 2u);
    const uint64_t events = tracks.events;
    ASSERT_TRUE(receiver.handle(0 | 1 << 8 | 60 << 16, tracks)); // the stolen note's off
    EXPECT_EQ(tracks.events, events);                            // nothing reaches the bank
    EXPECT_EQ(receiver.status().unmatched_note_offs, 0u);
    EXPECT_EQ(receiver.status().dropped_note_ons, 0u);
    ASSERT_TRUE(receiver.handle(0 | 3 << 8 | 62 << 16, tracks)); // a sounding note's off ends it
    ASSERT_EQ(tracks.ends.size(), 1u);
    // The identity has 0x80 in its top byte and 3 at the bottom, matching the third note started.
    // The constant is made 64 bits wide before the shift.
    EXPECT_EQ(tracks.ends[0], (uint64_t{0x80} << 56 | 3));
    EXPECT_EQ(receiver.status().routed_notes, 1u);
    // The receiver swallows only one off for the stolen note; the first one used that up, so a
    // repeat counts as unmatched.
    ASSERT_TRUE(receiver.handle(0 | 1 << 8 | 60 << 16, tracks)); // a second off: unmatched
    EXPECT_EQ(receiver.status().unmatched_note_offs, 1u);
}

TEST(MpeMidiBytes, PackedAsTheReceiverTakesThem) {
    const std::vector<uint8_t> bytes{0x91, 60, 100, 0xE1, 0x2B, 0x45, 0xD2, 127, 0xBF, 101, 0};
    const auto packed = mpe_test::pack_midi(bytes);
    ASSERT_TRUE(packed.has_value());
    // The four messages take 3, 3, 2 and 3 bytes. The bend joins two 7-bit halves, low half first:
    // 0x45 * 128 + 0x2B = 69 * 128 + 43 = 8875.
    EXPECT_EQ(*packed,
              (std::vector<uint32_t>{1 | 1 << 8 | 60 << 16 | 100 << 24, 6 | 1 << 8 | 8875u << 16,
                                     5 | 2 << 8 | 127 << 16, 3 | 15 << 8 | 101 << 16}));
    // The refused inputs are a message cut short, data without a status byte, a data byte above
    // 127 and a lone 0xF8.
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{0x91, 60}, std::vector<uint8_t>{60, 100},
          std::vector<uint8_t>{0x91, 60, 200}, std::vector<uint8_t>{0xF8}}) {
        EXPECT_FALSE(mpe_test::pack_midi(bad).has_value());
    }
}

} // namespace mpe_input_test
