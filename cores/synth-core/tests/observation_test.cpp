// The observation stream and the render diagnostics stream.
#include "synth_core/engine/output/engine/renderer.hpp"
#include "synth_core/engine/output/observation/observation.hpp"
#include "synth_core/engine/output/observation/render_diagnostics.hpp"

#include "output_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace observation_test {

using namespace synth_core;
using namespace engine_test;
using namespace output_test;
using output::observation::DiagnosticsRecord;
using output::observation::ObservationError;
using output::observation::ObservationPacket;
using output::observation::ObservationSelection;
using output::observation::ObservationStream;
using output::observation::RenderDiagnostics;
using Code = ObservationError::Code;

namespace {

// Answers every probe with its track index and the number of probes so far.
class ProbedInstrument final : public instrument::Instrument {
public:
    // Counts calls that really reach the instrument, so a test can tell a probe refused earlier
    // from one that was answered.
    uint64_t probes = 0;
    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    uint64_t active_voice_count() const override { return 0; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}
    std::expected<instrument::ProbeResult, instrument::ProbeError>
    probe(const instrument::ProbeRequest& request) override {
        instrument::ProbeResult result;
        result.voice.slot = request.track;
        result.note_serial = ++probes;
        return result;
    }
};

// Track 0 answers probes, track 1 is a tone instrument without them.
EngineState probe_engine() {
    EngineSetup setup;
    setup.tracks.push_back(track());
    setup.tracks.push_back(track());
    // The instruments are swapped in after build, so they replace whatever the setup gave the two
    // tracks.
    EngineState engine = build(std::move(setup));
    engine.tracks[0].instrument = std::make_unique<ProbedInstrument>();
    engine.tracks[1].instrument = std::make_unique<synth_core::testing::ToneInstrument>();
    return engine;
}

// With BY_TRACK the probe follows the track whatever its generation is. Passing 0 as the target
// holds it to a generation instead, which is how a test below gets a generation error from a track
// at generation 5.
std::unique_ptr<ObservationSelection> select(uint8_t track, uint64_t identity,
                                             uint8_t target = ObservationSelection::BY_TRACK) {
    auto selection = std::make_unique<ObservationSelection>();
    selection->request = instrument::ProbeRequest{};
    selection->target = target;
    selection->track = track;
    selection->request_identity = identity;
    return selection;
}

std::vector<ObservationPacket> drain(output::observation::ObservationReader& reader) {
    std::vector<ObservationPacket> packets;
    // Popping empties the ring, so a second drain in the same test returns just the packets
    // published since the first.
    while (auto packet = reader.pop()) {
        packets.push_back(*packet);
    }
    return packets;
}

} // namespace

TEST(ProbeTrack, ChecksTheTrackThenItsGenerationThenAsksTheInstrument) {
    EngineState engine = probe_engine();
    engine.tracks[0].generation = 3;
    instrument::ProbeRequest request;
    // The engine has tracks 0 and 1, so 2 is the first index out of range.
    request.track = 2;
    EXPECT_EQ(engine.probe_track(request).error().message(), "selected audio track is unavailable");
    request.track = 0;
    // The request still carries its default expected generation, which does not match the 3 set
    // above.
    const auto changed = engine.probe_track(request);
    EXPECT_EQ(changed.error().code, Code::GenerationChanged);
    EXPECT_EQ(changed.error().message(), "audio graph changed to generation 3");
    request.expected_generation = 3;
    ASSERT_TRUE(engine.probe_track(request).has_value());
    // The check before this line made probe 1 and this call makes probe 2. A serial of 2 also
    // shows that the two refused requests above never reached the instrument.
    EXPECT_EQ(engine.probe_track(request)->note_serial, 2u);
    request.track = 1;
    // Track 1 must pass the generation check for the refusal to come from its instrument, so the 3
    // meant for track 0 is taken back to 0.
    request.expected_generation = 0;
    const auto refused = engine.probe_track(request);
    EXPECT_EQ(refused.error().value(), 11);
    EXPECT_EQ(refused.error().message(), "instrument does not support modular probes");
}

TEST(ObservationStream, CreationChecksThePolicyThenTheRate) {
    const std::string policy =
        "observation policy requires 1..=64 packets and 1..=1000000 interval microseconds";
    struct Case {
        uint32_t rate;
        uint64_t packets;
        uint32_t interval;
        std::optional<std::string> error;
        uint64_t period = 0;
    };
    // The row with rate 7999 and 0 packets breaks both rules and expects the policy message, which
    // fixes the order of the checks. Periods are the interval in frames, rounded up: 44100 * 1000
    // / 1000000 = 44.1 gives 45, and 48000 at 1 microsecond gives 0.048, which becomes 1 and not
    // 0.
    const std::vector<Case> cases{
        {48000, 0, 1000, policy},
        {48000, 65, 1000, policy},
        {48000, 8, 0, policy},
        {48000, 8, 1000001, policy},
        {7999, 0, 1000, policy},
        {7999, 8, 1000, "observation sample rate must be 8..=384kHz"},
        {384001, 8, 1000, "observation sample rate must be 8..=384kHz"},
        {48000, 64, 1000000, std::nullopt, 48000},
        {48000, 1, 1000, std::nullopt, 48},
        {48000, 1, 1, std::nullopt, 1},
        {44100, 1, 1000, std::nullopt, 45},
    };
    for (const Case& c : cases) {
        auto created = ObservationStream::create(c.rate, 0, c.packets, c.interval);
        // This has to stop the test on a mismatch, because the branches below read the error or
        // the value without asking again.
        ASSERT_EQ(created.has_value(), !c.error.has_value()) << c.rate << " " << c.packets;
        if (c.error.has_value()) {
            EXPECT_EQ(created.error().message(), *c.error);
        } else {
            EXPECT_EQ(created->first.period(), c.period);
        }
    }
}

TEST(ObservationStream, PublishesOnePacketPerPeriodForTheSelection) {
    EngineState engine = probe_engine();
    engine.tracks[0].generation = 5;
    // 1000 microseconds at 48000 Hz make a period of 48 frames, the step that the frame numbers
    // below are built on.
    auto created = ObservationStream::create(48000, 0, 8, 1000);
    ASSERT_TRUE(created.has_value());
    auto& [stream, handles] = *created;
    stream.step(engine, 48); // stopped: nothing selected yet
    EXPECT_TRUE(drain(handles.packets).empty());

    handles.selections.post(select(0, 41));
    stream.step(engine, 96); // due from the last frame (48)
    stream.step(engine, 120);
    stream.step(engine, 143);
    stream.step(engine, 144);
    stream.step(engine, 144); // no progress
    const auto packets = drain(handles.packets);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].kind, ObservationPacket::RESULT);
    EXPECT_EQ(packets[0].generation, 5u);
    EXPECT_EQ(packets[0].request_identity, 41u);
    // A packet names the last frame before the position given to step: 96 gives 95, and 144 gives
    // 143.
    EXPECT_EQ(packets[0].frame, 95u);
    EXPECT_EQ(packets[0].sample_rate, 48000u);
    EXPECT_EQ(packets[1].frame, 143u);
    // Serial 2 on the second packet shows that the steps at 120 and 143, which were not yet due,
    // did not probe the instrument either.
    EXPECT_EQ(packets[1].result.note_serial, 2u);
    EXPECT_EQ(handles.packets.request_identity(), 41u);
    EXPECT_EQ(handles.selections.drain(), 1u); // the selection came home

    // A fixed generation that is not the track's, and a track beyond the tracks.
    handles.selections.post(select(0, 42, 0));
    stream.step(engine, 200);
    handles.selections.post(select(7, 43));
    // The 100 frames since the last step span two whole periods, yet one packet goes out: a late
    // step does not make up for the periods it missed.
    stream.step(engine, 300);
    const auto errors = drain(handles.packets);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].error.message(), "audio graph changed to generation 5");
    EXPECT_EQ(errors[1].kind, ObservationPacket::ERROR);
    EXPECT_EQ(errors[1].error.value(), 6);
}

TEST(ObservationStream, ABackwardsClockIsLatchedAndSentOnEveryStepWithProgress) {
    EngineState engine = probe_engine();
    auto created = ObservationStream::create(48000, 0, 8, 1000);
    auto& [stream, handles] = *created;
    handles.selections.post(select(0, 1));
    stream.step(engine, 100);
    stream.step(engine, 90);  // backwards: the error goes at once
    stream.step(engine, 100); // no progress beyond the last frame
    stream.step(engine, 101);
    handles.selections.post(select(0, 2));
    stream.step(engine, 102); // a new selection keeps the latched error
    const auto packets = drain(handles.packets);
    // The steps to 100, 90, 101 and 102 send one packet each. The second step to 100 sends none,
    // since going back to 90 does not lower the last frame reached. Frames 101 and 102 are far
    // less than a period on, so the latched error does not wait for the period.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].kind, ObservationPacket::RESULT);
    for (std::size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].error.message(), "observation source clock moved backwards") << i;
    }
    // The new selection is taken up although the error stays: the packet carries identity 2 with
    // the old message.
    EXPECT_EQ(packets[3].request_identity, 2u);
}

TEST(ObservationStream, AFullPacketRingCountsOneDropPerDueStep) {
    EngineState engine = probe_engine();
    auto created = ObservationStream::create(48000, 0, 1, 1000); // a ring of 2
    auto& [stream, handles] = *created;
    handles.selections.post(select(0, 1));
    // Nine steps run from 48 to 240, and five of them are due (48, 96, 144, 192, 240). The ring
    // holds two packets, so three are dropped.
    for (uint64_t frame = 48; frame <= 5 * 48; frame += 24) {
        stream.step(engine, frame); // due on every second step
    }
    EXPECT_EQ(handles.packets.packets_dropped(), 3u);
    EXPECT_EQ(drain(handles.packets).size(), 2u);

    // A rate that is not the engine's travels as an error.
    auto other = ObservationStream::create(44100, 0, 8, 1000);
    other->second.selections.post(select(0, 1));
    other->first.step(engine, 50);
    EXPECT_EQ(drain(other->second.packets)[0].error.message(),
              "observation rate 44100 differs from engine rate 48000");
}

TEST(ObservationStream, DroppingTheReaderStopsItAndDroppingTheStreamClosesTheWriter) {
    EngineState engine = probe_engine();
    // The cast relies on probe_engine putting a ProbedInstrument on track 0. The engine owns it
    // and the test does not replace it, so the reference holds to the end.
    const auto& probed = static_cast<const ProbedInstrument&>(*engine.tracks[0].instrument);
    auto created = ObservationStream::create(48000, 0, 8, 1000);
    auto& [stream, handles] = *created;
    handles.selections.post(select(0, 1));
    stream.step(engine, 48);
    EXPECT_EQ(probed.probes, 1u);
    { output::observation::ObservationReader gone = std::move(handles.packets); }
    // These 19 steps would all be due, so an unchanged probe count means the stream stopped asking
    // once its reader was gone.
    for (uint64_t frame = 96; frame < 1000; frame += 48) {
        stream.step(engine, frame);
    }
    EXPECT_EQ(probed.probes, 1u);
    // active() stays true after the reader is dropped, so it cannot be used to find out whether
    // anyone still reads.
    EXPECT_TRUE(stream.active());

    auto fresh = ObservationStream::create(48000, 0, 8, 1000);
    output::observation::ObservationReader reader = std::move(fresh->second.packets);
    // Holding the stream on the heap lets reset() destroy it at a chosen moment while the reader
    // lives on. The check before the reset also proves that moving the stream does not close the
    // writer.
    auto writer = std::make_unique<ObservationStream>(std::move(fresh->first));
    EXPECT_FALSE(reader.writer_closed());
    writer.reset();
    EXPECT_TRUE(reader.writer_closed());
}

TEST(RenderDiagnostics, KeepsAtMostItsCapacityUnreadAndCountsDrops) {
    EXPECT_EQ(RenderDiagnostics::create(0).error().message(),
              "render diagnostics require a capacity in 1..=64");
    EXPECT_FALSE(RenderDiagnostics::create(65).has_value());
    auto created = RenderDiagnostics::create(5);
    ASSERT_TRUE(created.has_value());
    auto& [diagnostics, reader] = *created;
    // The ring is rounded up from 5 to 8 slots, but the limit on unread records stays at the 5
    // asked for, as the drop below shows.
    EXPECT_EQ(reader.capacity(), 8u);
    const auto& counters = *reader.counters();

    engine::render::RenderOutcome complete;
    complete.completed_frames = 256;
    diagnostics.publish(0, 256, DiagnosticsRecord::of(complete, 0, 256));
    // The status is twice the number of records made, plus 1 if the latest block was complete: one
    // complete block gives 2 * 1 + 1 = 3. The refused block below makes no record and clears the
    // low bit, leaving 2.
    EXPECT_EQ(counters.status.load(), 3u);
    engine::render::RenderOutcome refused;
    refused.status = engine::render::RenderOutcome::TRACK_FAULT;
    diagnostics.publish(256, 256, DiagnosticsRecord::of(refused, 256, 256));
    EXPECT_EQ(counters.status.load(), 2u);
    // These are records 2 to 6. With record 1 still unread, the sixth goes over the limit of 5,
    // and it is the new record that is lost, not the oldest.
    for (uint64_t i = 1; i < 6; ++i) {
        diagnostics.publish(256 * i, 256, DiagnosticsRecord::of(complete, 256 * i, 256));
    }
    EXPECT_EQ(counters.records_dropped.load(), 1u);
    EXPECT_EQ(counters.status.load(), 13u); // record 6 was made, and dropped
    std::vector<uint64_t> sequences;
    while (auto record = reader.pop()) {
        sequences.push_back(record->sequence);
        EXPECT_EQ(record->kind, DiagnosticsRecord::COMPLETE);
    }
    EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    engine::render::RenderOutcome short_block = refused;
    // The fault is the same as in the refused block, but 100 frames were finished, and that is
    // what makes it a record.
    short_block.completed_frames = 100;
    diagnostics.publish(9, 256, DiagnosticsRecord::of(short_block, 9, 256));
    const auto record = reader.pop();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->kind, DiagnosticsRecord::STOPPED_EARLY);
    // The dropped record used up number 6, so a reader can see a loss as a gap in the sequence.
    EXPECT_EQ(record->sequence, 7u);
    EXPECT_EQ(record->frame_position, 9u);
    // The count is the 256 frames asked for, not the 100 completed.
    EXPECT_EQ(record->frame_count, 256u);
}

TEST(OutputObservation, TheRendererStepsBothStreamsAfterEveryBlock) {
    Rig rig = make_rig(probe_engine());
    coordinate(*rig.renderer, {1});
    auto diagnostics = rig.renderer->open_render_diagnostics();
    ASSERT_TRUE(diagnostics.has_value());
    auto observation = rig.renderer->attach_observation({48000, 8, 5000}); // every 240 frames
    ASSERT_TRUE(observation.has_value());
    // The second attach is refused and leaves the first one working, since its handles receive the
    // packets below.
    EXPECT_EQ(rig.renderer->attach_observation({48000, 0, 5000}).error().value(), 0);
    observation->selections.post(select(0, 9));
    std::vector<float> left(256);
    std::vector<float> right(256);
    for (int i = 0; i < 3; ++i) {
        rig.renderer->render_block(left, right);
    }
    const auto packets = drain(observation->packets);
    // The period is 240 frames and a block has 256, so each of the three blocks is due and ends on
    // frame 255, 511 or 767.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].frame, 255u);
    EXPECT_EQ(packets[2].frame, 767u);
    std::vector<uint64_t> positions;
    while (auto record = diagnostics->pop()) {
        positions.push_back(record->frame_position);
    }
    EXPECT_EQ(positions, (std::vector<uint64_t>{0, 256, 512}));
    // A refused block makes no record.
    ASSERT_TRUE(rig.commands.push(engine::track_mute_command(true, 1)));
    rig.renderer->render_block(left, right);
    EXPECT_FALSE(diagnostics->pop().has_value());
    // Three records were made and the latest block was refused: 2 * 3 + 0 = 6.
    EXPECT_EQ(diagnostics->counters()->status.load(), 6u);
}

} // namespace observation_test
