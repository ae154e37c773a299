// The MIDI input host at run time: the two MPE commands reach the receiver of the input they
// name through the engine, and its mirror entry follows; the member-count encoder.
#include "synth_core/synth/engine/command.hpp"
#include "synth_core/synth/engine/midi/input_host.hpp"
#include "synth_core/synth/engine/preparation.hpp"

#include "synth_core/testing/fake_instrument.hpp"

#include "engine_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace synth_core;
using namespace engine_test;
using dsp_core::memory::ResourcePool;
using engine::EngineOptions;
using engine::MidiEventCommand;
using engine::MpeControlCommand;
using mpe::MpeInputConfig;

namespace {

EngineSetup modular_setup(std::size_t count) {
    EngineSetup setup;
    for (std::size_t i = 0; i < count; ++i) {
        setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    }
    return setup;
}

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
        t.instrument = std::make_unique<synth_core::testing::FakeInstrument>(answers);
    }
}

uint32_t cc(uint32_t channel, uint32_t number, uint32_t value) {
    return 3 | channel << 8 | number << 16 | value << 24;
}

} // namespace

TEST(MpeInputHost, CommandsReachTheirInputAndRefreshItsMirror) {
    EngineOptions options;
    options.mpe_inputs = {MpeInputConfig{2, 0, 1, {5, 3}}, MpeInputConfig{5, 2, 3, {7, 7}}};
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(4), pool);
    ASSERT_TRUE(built.has_value());
    engine::EngineState& engine = *built;
    use_fake_instruments(engine);
    const auto& mirror = engine.telemetry->mpe_mirror;

    midi(engine, 2, 1 | 1 << 8 | 60 << 16 | 100 << 24); // note 60 on member 1
    EXPECT_EQ(mirror[2].routed_notes.load(), 1u);
    EXPECT_EQ(engine.mpe_inputs[2].receiver->status().routed_notes, 1u);
    midi(engine, 2, 0 | 1 << 8 | 61 << 16); // an unmatched off
    EXPECT_EQ(mirror[2].unmatched_note_offs.load(), 1u);

    // Input 4 has no receiver: nothing changes anywhere.
    midi(engine, 4, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    reset(engine, 4);
    midi(engine, 16, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    EXPECT_EQ(mirror[4].present.load(), 0u);
    EXPECT_EQ(mirror[4].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[5].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[2].routed_notes.load(), 1u);

    // A configuration message and a member bend range on input 5, then its reset.
    for (const uint32_t m : {cc(15, 101, 0), cc(15, 100, 6), cc(15, 6, 3), cc(1, 101, 0),
                             cc(1, 100, 0), cc(1, 6, 24)}) {
        midi(engine, 5, m);
    }
    EXPECT_EQ(mirror[5].live_counts.load(), 0x0307u);
    EXPECT_EQ(mirror[5].bend_ranges.load(), 0x02023018u);   // 24, 48, 2, 2 from the low byte
    EXPECT_EQ(mirror[5].configuration.load(), 0x02050707u); // configured bytes stay
    // The lower zone's global expression is retained on its track.
    midi(engine, 5, 6 | 0 << 8 | 0 << 16);
    ASSERT_TRUE(engine.tracks[2].retained_expression.has_value());
    EXPECT_EQ(*engine.tracks[2].retained_expression, (instrument::Expression{-2.0f, 0, 0, 0}));
    reset(engine, 5);
    EXPECT_EQ(*engine.tracks[2].retained_expression, instrument::Expression{});
    EXPECT_EQ(mirror[5].live_counts.load(), 0x0707u);
    EXPECT_EQ(mirror[5].bend_ranges.load(), 0x02023030u);

    reset(engine, 2);
    EXPECT_EQ(mirror[2].routed_notes.load(), 0u);
    EXPECT_EQ(mirror[2].unmatched_note_offs.load(), 0u);
    EXPECT_EQ(mirror[2].dropped_note_ons.load(), 0u);
    EXPECT_EQ(mirror[2].present.load(), 1u);
}

TEST(MpeInputHost, AStartRefusedAtTheVoiceLimitCountsInReceiverAndEngine) {
    EngineOptions options;
    options.mpe_inputs = {MpeInputConfig{0, 0, 1, {15, 0}}};
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(2), pool);
    ASSERT_TRUE(built.has_value());
    engine::EngineState& engine = *built;
    use_fake_instruments(engine);
    engine.voice_limit = 1;
    const uint32_t dropped_before = engine.dropped_notes;
    midi(engine, 0, 1 | 1 << 8 | 60 << 16 | 100 << 24);
    midi(engine, 0, 1 | 2 << 8 | 62 << 16 | 100 << 24);
    const auto& entry = engine.telemetry->mpe_mirror[0];
    EXPECT_EQ(entry.routed_notes.load(), 1u);
    EXPECT_EQ(entry.dropped_note_ons.load(), 1u);
    EXPECT_EQ(engine.dropped_notes, dropped_before + 1);
    midi(engine, 0, 0 | 2 << 8 | 62 << 16); // swallowed
    EXPECT_EQ(entry.unmatched_note_offs.load(), 0u);
}

TEST(MpeInputHost, MemberCountsEncodeThroughARefusingSink) {
    struct Sink final : engine::midi::ByteSink {
        std::size_t room;
        std::vector<uint8_t> bytes;
        explicit Sink(std::size_t r) : room(r) {}
        bool put(uint8_t byte) noexcept override {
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
    mpe::MpeInputState state = mpe::MpeInputState::new_boxed(MpeInputConfig{1, 0, 1, {7, 7}});
    CountingTracks tracks;
    EngineOptions options;
    options.mpe_inputs = {MpeInputConfig{0, 0, 1, {15, 0}}};
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(2), pool);
    ASSERT_TRUE(built.has_value());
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
    for (const uint32_t m :
         {cc(0, 101, 0), cc(0, 100, 6), cc(0, 6, 13), cc(3, 100, 0), cc(3, 6, 24), cc(0, 121, 0),
          cc(15, 121, 0), cc(0, 123, 0), cc(4, 123, 0)}) {
        (void)receiver.handle(m, tracks);
    }
    receiver.reset(tracks);
    for (const engine::EngineCommand& command : commands) {
        built->apply_command(command);
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_GT(tracks.events, 300u);
    EXPECT_EQ(receiver.status().live, (mpe::MpeMemberCounts{7, 7}));
}

// The command thread refreshes a mirror entry field by field while another thread that holds
// the telemetry block reads it.
TEST(MpeMirrorCrossThread, ReadersSeeTheRefreshWithoutARace) {
    EngineOptions options;
    options.mpe_inputs = {MpeInputConfig{0, 0, 1, {15, 0}}};
    const ResourcePool pool = ResourcePool::create({1 << 20, 100});
    auto built = engine::build_engine_limited(options, 48000.0f, modular_setup(2), pool);
    ASSERT_TRUE(built.has_value());
    const std::shared_ptr<engine::TelemetryBlock> telemetry = built->telemetry;
    std::atomic<bool> done{false};
    uint64_t largest_unmatched = 0;
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const auto& entry = telemetry->mpe_mirror[0];
            largest_unmatched = std::max(largest_unmatched,
                                         entry.unmatched_note_offs.load(std::memory_order_relaxed));
            (void)entry.live_counts.load(std::memory_order_relaxed);
        }
    });
    for (uint32_t i = 0; i < 2000; ++i) {
        midi(*built, 0, 0 | 1 << 8 | (i % 128) << 16); // unmatched offs
    }
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(telemetry->mpe_mirror[0].unmatched_note_offs.load(), 2000u);
    EXPECT_LE(largest_unmatched, 2000u);
}
