// The streaming between a sampled piano's voices and its decoding worker: the runtime's
// rings and slots, the voice's endpoint, and worker passes run by the test itself.
#include "synth_core/testing/audio_fixture.hpp"
#include "synth_core/voices/instruments/piano/piano_voices.hpp"
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"
#include "synth_core/voices/instruments/piano_streaming/worker.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include "piano_test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>

namespace piano_stream_test {

using namespace piano_test;
using namespace synth_core::instruments::piano_streaming;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

// A 16-bit ramp at 8000 Hz whose every frame differs from its neighbours; in stereo, the
// right channel runs the other way at half the slope.
AudioFixture ramp_fixture(uint64_t frames, uint32_t rate = 8000, uint16_t channels = 1) {
    AudioFixture fixture{AudioFixtureFormat::Wav16, rate, channels, {}};
    for (uint64_t i = 0; i < frames; ++i) {
        // The values run from -15000 to 14999 and start over at frame 30000. The cast to int comes
        // first because the unsigned difference would wrap for the lower half.
        const float x = static_cast<float>(static_cast<int>(i % 30000) - 15000) / 32767.0f;
        fixture.interleaved.push_back(x);
        if (channels == 2) {
            fixture.interleaved.push_back(-0.5f * x);
        }
    }
    return fixture;
}

// Only the main voices are counted in the argument; the auxiliary ones come from the bank. On
// failure the error is recorded and null returned, so callers that use the result later can stop
// there.
std::shared_ptr<PianoStreamRuntime> runtime_of(const StreamedPianoBank& bank, uint64_t main) {
    auto runtime = PianoStreamRuntime::create(bank, main);
    EXPECT_TRUE(runtime.has_value()) << error_of(runtime);
    return runtime ? *runtime : nullptr;
}

// A voice's reading of one note: the prefix's first frame when it starts, then every frame
// next_frame makes available.
struct Reader {
    explicit Reader(PianoStreamEndpoint stream) : endpoint(std::move(stream)) {}

    PianoStreamEndpoint endpoint;
    // Set by start, so read_available must not be called before it. It points into the asset's own
    // prefix data, which has to live for as long as the note is read.
    const SampleData* prefix = nullptr;
    PianoStreamCursor cursor;
    std::vector<float> left;
    std::vector<float> right;

    bool start(const PianoAsset& asset, uint64_t index) {
        prefix = &*asset.prefix;
        // The same reader plays several notes in a row, so the cursor goes back to its start and
        // the frames of the last note are thrown away.
        cursor.rewind();
        left.assign(1, prefix->left[0]);
        right.assign(1, prefix->right[0]);
        // False means that the start command was dropped. The note can still be read then, but it
        // ends with its prefix.
        return endpoint.begin_stream(cursor, index);
    }
    void read_available() {
        // The loop stops at the end of the stream or at an empty ring. Reading an empty ring
        // before the end counts as an underrun, so tests that expect none must let the worker
        // finish filling first.
        while (endpoint.next_frame(cursor, *prefix)) {
            left.push_back(cursor.cache_left);
            right.push_back(cursor.cache_right);
            cursor.take_cache();
        }
    }
};

// pass returns whether it found anything to do. It also reports nothing to do when a ring is full,
// so idle does not have to mean that the stream is complete. The limit of 10000 passes keeps a
// worker that never becomes idle from hanging the test.
void run_until_idle(PianoStreamWorker& worker) {
    for (int pass = 0; pass < 10000 && worker.pass(); ++pass) {
    }
}

} // namespace

TEST(PianoStreamRuntime, RingsAndSlotsFollowTheBank) {
    struct Case {
        uint64_t commands, tail;
        uint64_t command_ring, tail_ring;
    };
    // Ring sizes are rounded up to a power of two: 3 commands become 4 and 300 tail frames become
    // 512, while 2, 256 and 4096 stay as they are.
    const Case cases[] = {{3, 256, 4, 256}, {2, 300, 2, 512}, {4096, 4096, 4096, 4096}};
    for (const Case& c : cases) {
        StreamedPianoConfig config = small_config();
        config.command_capacity = c.commands;
        config.tail_ring_frames_per_voice = c.tail;
        const auto bank =
            streamed_bank({memory_asset(8000)}, {layer(0, 60, 0, 127)}, std::nullopt, config);
        const auto runtime = runtime_of(*bank, 3);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime->commands->capacity, c.command_ring);
        ASSERT_EQ(runtime->tails.size(), 3u); // one slot per main voice
        EXPECT_EQ(runtime->tails[2]->capacity, c.tail_ring);
        // A slot that has never been used holds ticket 0 and is not active.
        EXPECT_EQ(runtime->ticket_of(2), (PianoStreamTicket{0, false}));
    }

    // Release slots follow the main ones, then resonance, then pedal.
    StreamedPianoConfig config = small_config();
    config.max_voices = 60;
    const auto regions = std::vector<PianoRegion>{PianoRegion::make(0, 60)};
    // Builds auxiliary banks with 8 release voices, 4 resonance voices and the given number of
    // pedal voices. Without pedal voices the list of pedal samples is left empty as well.
    auto banks = [&](uint64_t pedal) {
        const std::vector<PedalSample> down =
            pedal != 0 ? std::vector<PedalSample>{{0, 0.0f}} : std::vector<PedalSample>{};
        return *AuxiliaryBanks::create(regions, regions, down, {}, {8, 4, pedal});
    };
    // 48 main voices and 8 + 4 + 4 auxiliary ones make 64, which is over the limit of 60. Asking
    // for the largest 64-bit number instead must be caught as an overflow, since the wrapped sum
    // would be small enough to pass.
    const auto bank = streamed_bank({memory_asset(8000)}, {layer(0, 60, 0, 127)}, banks(4), config);
    const auto refused = PianoStreamRuntime::create(*bank, 48);
    EXPECT_EQ(error_of(refused), "invalid input: streamed piano requested 48 main + 16 auxiliary "
                                 "voices but bank permits at most 60 total voices");
    EXPECT_EQ(error_of(PianoStreamRuntime::create(*bank, std::numeric_limits<uint64_t>::max())),
              "invalid input: streamed piano total voice count overflow");
    // Without pedal voices the sum is 48 + 12 = 60, so the limit itself is still allowed.
    const auto fits = streamed_bank({memory_asset(8000)}, {layer(0, 60, 0, 127)}, banks(0), config);
    const auto runtime = runtime_of(*fits, 48);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->slots, (PianoStreamSlots{48, 8, 4, 0}));
    EXPECT_EQ(runtime->tails.size(), 60u);
    EXPECT_EQ(runtime->slots.first_release(), 48u);
    EXPECT_EQ(runtime->slots.first_resonance(), 56u);
    // With no pedal voices the first pedal slot equals the number of slots. It marks an empty
    // range and must not be used as an index.
    EXPECT_EQ(runtime->slots.first_pedal(), 60u);
    // Slots 56 to 59 belong to resonance, so 57 is its second voice. A new endpoint points at that
    // slot's own ring and has neither taken a ticket nor asked for a stream.
    const auto endpoint = PianoStreamEndpoint::for_slot(runtime, 57);
    EXPECT_EQ(endpoint.tail, runtime->tails[57].get());
    EXPECT_EQ(endpoint.ticket, 0u);
    EXPECT_EQ(endpoint.requested, 0);
}

TEST(PianoStreamRuntime, CommandsAndTicketsPackIntoWords) {
    // Every field gets a different byte pattern so that a wrong shift shows. From the top the word
    // holds 8 bits of slot, 8 of kind, 16 of asset and 32 of ticket.
    const auto command = PianoStreamCommand::make(0x01020304, 0x0506, 2, 7);
    EXPECT_EQ(command.word, 0x0702'0506'0102'0304u);
    EXPECT_EQ(command.ticket(), 0x01020304u);
    EXPECT_EQ(command.asset(), 0x0506);
    EXPECT_EQ(command.kind(), 2);
    EXPECT_EQ(command.slot(), 7);
    // The active flag sits in bit 32, just above the ticket. The largest ticket must not spill
    // into it, nor the flag into the ticket.
    EXPECT_EQ((PianoStreamTicket{4294967295u, true}.pack()), 0x1'FFFF'FFFFu);
    EXPECT_EQ(PianoStreamTicket::unpack(0x1'0000'0009u), (PianoStreamTicket{9, true}));
}

TEST(PianoStreamEndpoint, TicketsWrapPastZeroAndDroppedStartsPlayTheirPrefix) {
    StreamedPianoConfig config = small_config();
    config.command_capacity = 2;
    const PianoAsset asset = memory_asset(8000);
    const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
    const auto runtime = runtime_of(*bank, 2);
    Reader reader{PianoStreamEndpoint::for_slot(runtime, 1)};
    // The endpoint is put on the last 32-bit ticket, so the next start has to wrap. It goes to 1
    // and not to 0, which is the value of a slot that was never used.
    reader.endpoint.ticket = 4294967295u;
    ASSERT_TRUE(reader.start(asset, 0));
    EXPECT_EQ(reader.endpoint.ticket, 1u);
    EXPECT_EQ(reader.endpoint.requested, 1);
    EXPECT_TRUE(reader.cursor.stream_active);
    EXPECT_EQ(runtime->ticket_of(1), (PianoStreamTicket{1, true}));
    // The command carries ticket 1, asset 0, kind 1 and slot 1. Taking it out also empties the
    // ring for the next part.
    EXPECT_EQ(runtime->commands->pop(), PianoStreamCommand::make(1, 0, 1, 1));

    // A full command ring: the start is dropped and counted, the note plays its prefix only.
    ASSERT_TRUE(runtime->commands->push({}));
    ASSERT_TRUE(runtime->commands->push({}));
    EXPECT_FALSE(reader.start(asset, 0));
    EXPECT_EQ(bank->counters->start_commands_dropped.load(), 1u);
    EXPECT_EQ(reader.endpoint.requested, 0);
    EXPECT_FALSE(reader.cursor.stream_active);
    // A dropped start still uses up a ticket, so the slot moves on to 2, but it is marked
    // inactive: no worker will stream for it.
    EXPECT_EQ(runtime->ticket_of(1), (PianoStreamTicket{2, false}));
    reader.read_available();
    EXPECT_TRUE(reader.cursor.finished);
    // The note gets exactly its prefix and then counts as finished. Since no tail was ever
    // requested, its absence is not an underrun.
    EXPECT_EQ(reader.left, asset.prefix->left);
    EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
    // Stopping a note whose stream was never asked for sends nothing.
    (void)runtime->commands->pop();
    reader.endpoint.stop_voice(reader.cursor);
    // One of the two filler commands was taken out, so a stop command would have had room. The
    // count staying at 1 with no dropped stop shows that none was tried.
    EXPECT_EQ(runtime->commands->held(), 1u);
    EXPECT_EQ(bank->counters->stop_commands_dropped.load(), 0u);
}

TEST(PianoStreamEndpoint, RecordsOfAnOlderTicketAreSkippedAndCounted) {
    const PianoAsset asset = memory_asset(8000);
    const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)});
    const auto runtime = runtime_of(*bank, 1);
    Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
    ASSERT_TRUE(reader.start(asset, 0));
    // Written for ticket 1 and never read. The second start has to throw it away, or it would be
    // heard as part of the next note.
    ASSERT_TRUE(runtime->tails[0]->push({1, 0.5f, 0.5f, PianoTailRecord::FRAME}));
    ASSERT_TRUE(reader.start(asset, 0)); // ticket 2: the old record is drained
    EXPECT_EQ(runtime->tails[0]->held(), 0u);
    // Records the worker wrote for ticket 1 after the drain come before ticket 2's.
    for (float value : {0.25f, 0.75f}) {
        // A worker that has not yet seen the new ticket can still write for the old one after the
        // drain. Such records must be recognised by their ticket while reading.
        ASSERT_TRUE(runtime->tails[0]->push({1, value, value, PianoTailRecord::FRAME}));
    }
    ASSERT_TRUE(runtime->tails[0]->push({2, 0.125f, 0.125f, PianoTailRecord::FRAME}));
    ASSERT_TRUE(runtime->tails[0]->push({2, 0.0f, 0.0f, PianoTailRecord::END}));
    reader.read_available();
    // Only the two records skipped while reading are counted. The one removed by the second start
    // is not.
    EXPECT_EQ(bank->counters->stale_tail_records.load(), 2u);
    // The prefix plus the one frame of ticket 2. The END record closes the stream without adding a
    // frame.
    ASSERT_EQ(reader.left.size(), asset.prefix_frames() + 1);
    EXPECT_EQ(reader.left.back(), 0.125f);
    EXPECT_TRUE(reader.cursor.finished);
    EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
}

TEST(PianoStreamEndpoint, AudioThreadCallsAllocateNothingAndNeverWait) {
    const PianoAsset asset = memory_asset(8000);
    const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)});
    const auto runtime = runtime_of(*bank, 1);
    Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
    // The reader's vectors grow as frames arrive. Room is made beforehand so that the counter sees
    // only what the endpoint itself does.
    reader.left.reserve(8192);
    reader.right.reserve(8192);
    auto& counters = *bank->counters;
    {
        base_core::testing::CountAllocations counting;
        ASSERT_TRUE(reader.start(asset, 0));
        ASSERT_TRUE(runtime->tails[0]->push({1, 0.5f, 0.5f, PianoTailRecord::FRAME}));
        reader.read_available(); // the prefix, one tail frame, then an underrun
        reader.endpoint.stop_voice(reader.cursor);
        EXPECT_EQ(counting.counts().allocations, 0u);
        EXPECT_EQ(counting.counts().frees, 0u);
    }
    EXPECT_EQ(reader.left.size(), asset.prefix_frames() + 1);
    // An empty ring does not end the note: the cursor stays unfinished, so frames that arrive
    // later could still be played.
    EXPECT_FALSE(reader.cursor.finished);
    EXPECT_EQ(counters.tail_underruns.load(), 1u);
    EXPECT_EQ(runtime->commands->held(), 2u); // start and stop

    // Busy locks refuse at once: the start and the stop are dropped, the read underruns.
    runtime->commands->producer_lock.store(1);
    EXPECT_FALSE(reader.start(asset, 0));
    EXPECT_EQ(counters.start_commands_dropped.load(), 1u);
    runtime->commands->producer_lock.store(0);
    ASSERT_TRUE(reader.start(asset, 0));
    // The lock is taken after the start, because a start drains this ring itself.
    runtime->tails[0]->consumer_lock.store(1);
    ASSERT_TRUE(runtime->tails[0]->push({reader.endpoint.ticket, 0.5f, 0.5f, 0}));
    reader.read_available();
    EXPECT_EQ(counters.tail_underruns.load(), 2u);
    // The refused read leaves the record in the ring, so a busy lock delays the frame but does not
    // lose it.
    EXPECT_EQ(runtime->tails[0]->held(), 1u);
    runtime->tails[0]->consumer_lock.store(0);
    runtime->commands->producer_lock.store(1);
    reader.endpoint.stop_voice(reader.cursor);
    EXPECT_EQ(counters.stop_commands_dropped.load(), 1u);
    EXPECT_EQ(runtime->ticket_of(0).active, false); // the worker drops the decoder by this
    runtime->commands->producer_lock.store(0);
}

TEST(PianoStreamWorker, AFileLongerThanItsPrefixArrivesFrameByFrame) {
    base_core::testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        AudioFixtureFormat format;
        uint64_t frames; // in the file
        uint64_t declared;
        uint64_t delivered;  // frames the voice reads, prefix included
        uint8_t status;      // of the record that ends the stream
        uint64_t cut_to = 0; // the file rewritten this short once its prefix is loaded
        uint16_t channels = 1;
    };
    // The asset is loaded with the declared length, which may differ from the file's. The declared
    // length decides where a stream ends properly: a longer file is cut off there, and a shorter
    // one ends in failure.
    constexpr auto WAV = AudioFixtureFormat::Wav16;
    const Case cases[] = {
        {"as long as declared", WAV, 6000, 6000, 6000, PianoTailRecord::END},
        {"longer than declared", WAV, 6000, 4500, 4500, PianoTailRecord::END},
        // The read that meets the early end is not delivered: 2001 + 15 x 256 frames.
        {"shorter than declared", WAV, 6000, 7000, 5841, PianoTailRecord::FAILED},
        // Several times the file reader's read-ahead.
        {"a long file", WAV, 90000, 90000, 90000, PianoTailRecord::END},
        // Compressed: the tail starts at the prefix's end as it does in a PCM file.
        {"a FLAC file", AudioFixtureFormat::Flac16, 90000, 90000, 90000, PianoTailRecord::END},
        // Now ending inside its prefix: no tail frame, and the early end is a failure.
        {"cut inside its prefix", WAV, 6000, 6000, 2001, PianoTailRecord::FAILED, 1500},
        {"stereo", WAV, 9001, 9001, 9001, PianoTailRecord::END, 0, 2},
        {"stereo FLAC", AudioFixtureFormat::Flac16, 9001, 9001, 9001, PianoTailRecord::END, 0, 2},
    };
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 131072; // the whole tail at once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFixture fixture = ramp_fixture(c.frames, 8000, c.channels);
        fixture.format = c.format;
        const auto path = folder / (c.format == WAV ? "ramp.wav" : "ramp.flac");
        synth_core::testing::write_audio_fixture(path, fixture);
        auto asset = synth_core::testing::load_fixture_asset(path, {c.declared, 8000, c.channels});
        ASSERT_TRUE(asset.has_value()) << asset.error().message();
        // The prefix is already in memory, and the worker opens the file by its path only when a
        // stream starts. Rewriting it in between makes the worker meet a file shorter than the
        // prefix it continues.
        if (c.cut_to != 0) {
            // The cut is made on a copy, since the full fixture is still needed below for the
            // expected samples of the prefix.
            AudioFixture cut = fixture;
            cut.interleaved.resize(c.cut_to * c.channels);
            synth_core::testing::write_audio_fixture(path, cut);
        }
        const auto bank = streamed_bank({*asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
        const auto runtime = runtime_of(*bank, 2);
        // No thread is started: the worker is built directly and moves only when the test calls
        // pass. That makes the order of its steps the same on each run.
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
        Reader reader{PianoStreamEndpoint::for_slot(runtime, 1)};
        ASSERT_TRUE(reader.start(*asset, 0));
        // The ring has room for the whole tail, so the worker can finish before anything is read.
        run_until_idle(worker);
        reader.read_available();
        ASSERT_EQ(reader.left.size(), c.delivered);
        // A mono file plays on both channels.
        const uint64_t right = c.channels == 2 ? 1 : 0;
        for (uint64_t i = 0; i < c.delivered; ++i) {
            const auto stored = [&](uint64_t channel) {
                return synth_core::testing::stored_sample(
                    c.format, fixture.interleaved[i * c.channels + channel]);
            };
            ASSERT_EQ(reader.left[i], stored(0)) << i;
            ASSERT_EQ(reader.right[i], stored(right)) << i;
        }
        EXPECT_TRUE(reader.cursor.finished);
        EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
        // An empty ring after the closing record shows that the stream was closed once. A second
        // END or FAILED would be left lying here.
        EXPECT_EQ(runtime->tails[1]->held(), 0u); // exactly one closing record
        EXPECT_EQ(bank->counters->open_streams.load(), 0u);
        const bool failed = c.status == PianoTailRecord::FAILED;
        EXPECT_EQ(bank->counters->stream_failures.load(), failed ? 1u : 0u);
        // Code 6 stands for a stream that met the end of its file before the declared length.
        // Without a failure the field stays 0.
        EXPECT_EQ(bank->counters->last_failure.load(), failed ? 6 : 0);
        // The test thread ran the passes: its packet reads count as foreign.
        EXPECT_GT(bank->counters->foreign_packet_reads.load(), 0u);
        EXPECT_EQ(bank->counters->worker_packet_reads.load(), 0u);
    }
}

TEST(PianoStreamWorker, StereoTailFramesKeepTheirChannelsAndNonFiniteSamplesBecomeZero) {
    base_core::testing::TemporaryFolder folder;
    constexpr uint64_t FRAMES = 9000; // past the prefix and over two of the reader's packets
    constexpr float INF = std::numeric_limits<float>::infinity();
    AudioFixture fixture{AudioFixtureFormat::WavFloat, 8000, 2, {}};
    for (uint64_t i = 0; i < FRAMES; ++i) {
        const float ramp = static_cast<float>(i) / static_cast<float>(FRAMES);
        fixture.interleaved.push_back(ramp);
        fixture.interleaved.push_back(-0.5f * ramp);
    }
    // Past the prefix, on either channel and at a packet's last and first frames.
    const std::pair<uint64_t, std::pair<float, float>> specials[] = {
        {3000, {std::numeric_limits<float>::quiet_NaN(), 0.25f}},
        {3001, {INF, -INF}},
        {4095, {-0.0f, INF}},
        {4096, {0.5f, -std::numeric_limits<float>::quiet_NaN()}},
        {FRAMES - 1, {std::numeric_limits<float>::denorm_min(), -INF}},
    };
    for (const auto& [frame, values] : specials) {
        fixture.interleaved[2 * frame] = values.first;
        fixture.interleaved[2 * frame + 1] = values.second;
    }
    synth_core::testing::write_audio_fixture(folder / "stereo.wav", fixture);
    auto asset = synth_core::testing::load_fixture_asset(folder / "stereo.wav", {FRAMES, 8000, 2});
    ASSERT_TRUE(asset.has_value()) << asset.error().message();
    // Makes sure that the special samples lie in the tail. If they were in the prefix, the loader
    // would clean them and the worker's own handling would go untested.
    ASSERT_LT(asset->prefix_frames(), 3000u);
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 16384; // the whole tail at once
    const auto bank = streamed_bank({*asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
    const auto runtime = runtime_of(*bank, 1);
    PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
    Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
    ASSERT_TRUE(reader.start(*asset, 0));
    run_until_idle(worker);
    reader.read_available();
    ASSERT_EQ(reader.left.size(), FRAMES);
    const auto expected = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    for (uint64_t i = asset->prefix_frames(); i < FRAMES; ++i) {
        // The bits are compared because == holds 0.0 and -0.0 to be equal. A replaced sample must
        // be positive zero, and the stored negative zero must keep its sign.
        ASSERT_EQ(std::bit_cast<uint32_t>(reader.left[i]),
                  std::bit_cast<uint32_t>(expected(fixture.interleaved[2 * i])))
            << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(reader.right[i]),
                  std::bit_cast<uint32_t>(expected(fixture.interleaved[2 * i + 1])))
            << i;
    }
    EXPECT_TRUE(reader.cursor.finished);
    EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
}

TEST(PianoStreamWorker, StreamsThatCannotStartFailWithTheirCode) {
    base_core::testing::TemporaryFolder folder;
    // The file is written at 16000 Hz while the asset that will point to it declares 8000. The
    // worker can notice that only once it has opened the file.
    synth_core::testing::write_audio_fixture(folder / "fast.wav", ramp_fixture(6000, 16000));
    const auto text = folder.write("notes.wav", "not a sample file");
    // Assets whose prefixes were loaded from somewhere else.
    auto with_path = [](const std::filesystem::path& path) {
        PianoAsset asset = memory_asset(8000, 0, 6000);
        // Only the path is replaced. The prefix stays valid in memory, so the note has something
        // to play although its stream cannot start.
        asset.path = std::make_shared<const std::string>(path.string());
        return asset;
    };
    const std::vector<PianoAsset> assets = {with_path(folder / "fast.wav"), with_path(text),
                                            with_path(folder / "missing.wav")};
    struct Case {
        const char* name;
        uint64_t asset;
        uint8_t code;
    };
    // The codes seen here are 1 for a file that cannot be opened, 2 for content that is no audio,
    // and 4 for both a rate mismatch and an asset index out of range.
    const Case cases[] = {{"another rate", 0, 4},
                          {"not a sample file", 1, 2},
                          {"no file", 2, 1},
                          {"no such asset", 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bank = streamed_bank(assets, {layer(0, 60, 0, 127)});
        const auto runtime = runtime_of(*bank, 1);
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
        Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
        // Index 3 is one past the three assets, yet the start is accepted, because the endpoint
        // just passes the index on. It is the worker that finds out and closes the stream as
        // failed.
        ASSERT_TRUE(reader.start(assets[0], c.asset));
        EXPECT_TRUE(worker.pass());
        reader.read_available();
        EXPECT_TRUE(reader.cursor.finished);
        // The voice hears its complete prefix and then finishes, because the failure record closes
        // the note instead of leaving it to underrun.
        EXPECT_EQ(reader.left.size(), assets[0].prefix_frames());
        EXPECT_EQ(bank->counters->last_failure.load(), c.code);
        EXPECT_EQ(bank->counters->stream_failures.load(), 1u);
        EXPECT_EQ(bank->counters->open_streams.load(), 0u);
        EXPECT_EQ(bank->counters->foreign_packet_reads.load(), 0u); // nothing was read
    }
}

TEST(PianoStreamWorker, ASampleStreamedAgainReadsFromItsPrefixEndOnceMore) {
    base_core::testing::TemporaryFolder folder;
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 131072; // the whole tail at once
    for (const AudioFixtureFormat format :
         {AudioFixtureFormat::Wav16, AudioFixtureFormat::Flac16}) {
        const bool wav = format == AudioFixtureFormat::Wav16;
        SCOPED_TRACE(wav ? "WAV" : "FLAC");
        // 30000 frames are exactly one run of the ramp, so no two frames are equal and a stream
        // resumed at a wrong place cannot match by chance.
        AudioFixture fixture = ramp_fixture(30000, 8000, 2);
        fixture.format = format;
        AudioFixture other_fixture = ramp_fixture(9000, 8000, 2);
        other_fixture.format = format;
        const auto path = folder / (wav ? "ramp.wav" : "ramp.flac");
        const auto bank =
            streamed_bank({synth_core::testing::write_fixture_asset(path, fixture),
                           synth_core::testing::write_fixture_asset(
                               folder / (wav ? "other.wav" : "other.flac"), other_fixture)},
                          {layer(0, 60, 0, 127)}, std::nullopt, config);
        const PianoAsset& asset = (*bank->assets)[0];
        const auto runtime = runtime_of(*bank, 2);
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
        Reader first{PianoStreamEndpoint::for_slot(runtime, 0)};
        Reader second{PianoStreamEndpoint::for_slot(runtime, 1)};
        // A note of the ramp heard to its end: every frame as stored, in order.
        const auto heard_whole = [&](Reader& reader) {
            if (!reader.start(asset, 0)) {
                return false;
            }
            run_until_idle(worker);
            reader.read_available();
            if (reader.left.size() != 30000 || !reader.cursor.finished) {
                return false;
            }
            for (uint64_t i = 0; i < 30000; ++i) {
                if (reader.left[i] !=
                        synth_core::testing::stored_sample(format, fixture.interleaved[2 * i]) ||
                    reader.right[i] != synth_core::testing::stored_sample(
                                           format, fixture.interleaved[2 * i + 1])) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(heard_whole(first));
        // The file gone: the stream closed at its end is kept and read again, from the
        // prefix's end, in another slot.
        std::filesystem::remove(path);
        EXPECT_TRUE(heard_whole(second));
        // A note stopped after its first frames, another sample played between: the next
        // note of the ramp still starts at the prefix's end.
        ASSERT_TRUE(first.start(asset, 0));
        // One pass lets the stream get under way before the stop, so what the worker keeps is not
        // standing at the prefix's end and has to be brought back there.
        EXPECT_TRUE(worker.pass());
        first.endpoint.stop_voice(first.cursor);
        // This uses the same slot at once, with the stop of the ramp and the start of the other
        // sample both waiting in the command ring. The worker has to handle them in order.
        ASSERT_TRUE(first.start((*bank->assets)[1], 1));
        run_until_idle(worker);
        first.read_available();
        EXPECT_EQ(first.left.size(), 9000u);
        EXPECT_TRUE(heard_whole(second));
        EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
        EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
        // A stream that is kept for later use does not count as open.
        EXPECT_EQ(bank->counters->open_streams.load(), 0u);
    }
}

// A stereo ramp file of `frames`, its samples scaled by `scale` so that samples differ from
// file to file, written as `format`, and the piano asset loaded from it.
struct RampFile {
    // The samples as they were given, before the format stored them. Comparisons go through
    // stored_sample to get the value expected back.
    AudioFixture fixture;
    PianoAsset asset;
};
RampFile ramp_file(const std::filesystem::path& path, AudioFixtureFormat format, uint64_t frames,
                   float scale) {
    AudioFixture fixture = ramp_fixture(frames, 8000, 2);
    fixture.format = format;
    for (float& sample : fixture.interleaved) {
        sample *= scale;
    }
    return {fixture, synth_core::testing::write_fixture_asset(path, fixture)};
}

// A note of `file` heard to its end in `reader`'s slot: every frame as stored, in order.
::testing::AssertionResult heard_whole(PianoStreamWorker& worker, Reader& reader,
                                       const RampFile& file, uint64_t index) {
    // The worker is run until idle before a single frame is read, so the ring must be large enough
    // for the whole tail. With a smaller one the worker would stop at the full ring and the note
    // would come up short.
    if (!reader.start(file.asset, index)) {
        return ::testing::AssertionFailure() << "the start command was dropped";
    }
    run_until_idle(worker);
    reader.read_available();
    const uint64_t frames = file.fixture.interleaved.size() / 2;
    if (reader.left.size() != frames || !reader.cursor.finished) {
        return ::testing::AssertionFailure() << reader.left.size() << " frames heard of " << frames;
    }
    for (uint64_t i = 0; i < frames; ++i) {
        const auto stored = [&](uint64_t channel) {
            return synth_core::testing::stored_sample(file.fixture.format,
                                                      file.fixture.interleaved[2 * i + channel]);
        };
        if (reader.left[i] != stored(0) || reader.right[i] != stored(1)) {
            return ::testing::AssertionFailure() << "frame " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Packet reads are counted apart for the worker's thread and for others, and the tests' own passes
// fall under the others. The sum answers whether the file was decoded, whichever thread did it.
uint64_t packet_reads(const StreamedPianoBank& bank) {
    return bank.counters->worker_packet_reads.load() + bank.counters->foreign_packet_reads.load();
}

// 4096 frames of two 16-bit channels make 16384 bytes.
constexpr uint64_t CACHE_BLOCK_BYTES = 4096 * 2 * sizeof(int16_t); // a block of the cache's

TEST(PianoStreamWorker, ANoteServedFromTheTailCacheHearsTheFramesADecoderGives) {
    base_core::testing::TemporaryFolder folder;
    // A ramp of 30000 frames: its prefix of 2001, then 27999 tail frames in 7 blocks.
    struct Case {
        const char* name;
        AudioFixtureFormat format;
        uint64_t budget_blocks;
        uint64_t first_passes; // of the first note, before it stops; 0: heard whole
        bool decodes_again;    // the second note reads packets of the file
    };
    constexpr auto FLAC = AudioFixtureFormat::Flac16;
    // The tail needs seven blocks, since 27999 / 4096 is about 6.8, so a budget of eight keeps it
    // whole. Three blocks hold at most 12288 frames, and the second note must then join the
    // decoder's frames to the kept ones without a gap or a repeat.
    const Case cases[] = {
        {"the whole tail kept", FLAC, 8, 0, false},
        {"a PCM file's whole tail kept", AudioFixtureFormat::Wav16, 8, 0, false},
        // The kept frames, then the file from the first frame not kept.
        {"the tail kept in part", FLAC, 3, 0, true},
        {"the first note stopped early", FLAC, 8, 1, true},
        {"nothing kept", FLAC, 0, 0, true},
    };
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 131072; // the whole tail at once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RampFile file =
            ramp_file(folder / (c.format == FLAC ? "r.flac" : "r.wav"), c.format, 30000, 1.0f);
        const auto bank = streamed_bank({file.asset}, {layer(0, 60, 0, 127)}, std::nullopt, config);
        const auto runtime = runtime_of(*bank, 2);
        const uint64_t budget = c.budget_blocks * CACHE_BLOCK_BYTES;
        // The fourth value is the byte budget of the tail cache. With 0 nothing is kept and both
        // notes are decoded.
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size(), budget});
        Reader first{PianoStreamEndpoint::for_slot(runtime, 0)};
        Reader second{PianoStreamEndpoint::for_slot(runtime, 1)};
        if (c.first_passes == 0) {
            EXPECT_TRUE(heard_whole(worker, first, file, 0));
        } else {
            ASSERT_TRUE(first.start(file.asset, 0));
            for (uint64_t pass = 0; pass < c.first_passes; ++pass) {
                EXPECT_TRUE(worker.pass());
            }
            first.endpoint.stop_voice(first.cursor);
            // These passes let the worker handle the stop, so the first note is closed before the
            // second one begins in the other slot.
            run_until_idle(worker);
        }
        EXPECT_LE(worker.tail_cache_bytes(), budget);
        const uint64_t reads_before = packet_reads(*bank);
        EXPECT_TRUE(heard_whole(worker, second, file, 0));
        // Both directions matter: a fully kept tail must cause no packet read at all, and a tail
        // that is missing or kept in part must cause some.
        EXPECT_EQ(packet_reads(*bank) > reads_before, c.decodes_again);
        EXPECT_LE(worker.tail_cache_bytes(), budget);
        EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
        EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
        EXPECT_EQ(bank->counters->open_streams.load(), 0u);
    }
}

TEST(PianoStreamWorker, TheTailCacheKeepsWithinItsBudgetDroppingTheLeastRecentlyUsedSample) {
    base_core::testing::TemporaryFolder folder;
    // Three FLAC ramps of 10000 frames, each tail (7999 frames) in 2 blocks; room for 2 tails.
    const RampFile files[] = {
        ramp_file(folder / "a.flac", AudioFixtureFormat::Flac16, 10000, 1.0f),
        ramp_file(folder / "b.flac", AudioFixtureFormat::Flac16, 10000, -0.5f),
        ramp_file(folder / "c.flac", AudioFixtureFormat::Flac16, 10000, 0.25f),
    };
    StreamedPianoConfig config = small_config();
    config.tail_ring_frames_per_voice = 131072;
    const auto bank = streamed_bank({files[0].asset, files[1].asset, files[2].asset},
                                    {layer(0, 60, 0, 127)}, std::nullopt, config);
    const auto runtime = runtime_of(*bank, 1);
    // Four blocks are 65536 bytes. One tail of 7999 frames needs two blocks, as 4096 hold only
    // about half of it.
    const uint64_t budget = 4 * CACHE_BLOCK_BYTES;
    PianoStreamWorker worker({runtime, bank->assets, bank->assets->size(), budget});
    struct Step {
        uint64_t asset;
        bool decoded;         // its packets read, not its kept frames
        uint64_t held_blocks; // after it
    };
    // The second use of asset 0 is what decides the order. Were the oldest entry dropped instead
    // of the least recently used one, asset 2 would push out asset 0, and the fifth step would
    // have to decode.
    const Step steps[] = {
        {0, true, 2},  {1, true, 4}, {0, false, 4}, // a kept again, now the more recently used
        {2, true, 4},                               // c in b's place
        {0, false, 4}, {1, true, 4},                // b in c's place
        {2, true, 4},                               // c in a's place
    };
    Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "asset " << step.asset);
        const uint64_t reads_before = packet_reads(*bank);
        EXPECT_TRUE(heard_whole(worker, reader, files[step.asset], step.asset));
        EXPECT_EQ(packet_reads(*bank) > reads_before, step.decoded);
        // The size is checked exactly: once two tails are held it stays at four blocks, because
        // each new tail replaces a whole older one.
        EXPECT_EQ(worker.tail_cache_bytes(), step.held_blocks * CACHE_BLOCK_BYTES);
    }
    EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
}

TEST(PianoStreamWorker, ADroppedStopStillClosesTheDecoderAndAnIdlePassDoesNothing) {
    base_core::testing::TemporaryFolder folder;
    AudioFixture fixture = ramp_fixture(40000);
    fixture.format = AudioFixtureFormat::Flac16;
    StreamedPianoConfig config = small_config();
    config.command_capacity = 2;
    config.tail_ring_frames_per_voice = 256;
    const auto bank =
        streamed_bank({synth_core::testing::write_fixture_asset(folder / "long.flac", fixture)},
                      {layer(0, 60, 0, 127)}, std::nullopt, config);
    const auto runtime = runtime_of(*bank, 1);
    PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
    // With no command and no active slot a pass reports that there was nothing to do, which lets a
    // worker go idle.
    EXPECT_FALSE(worker.pass());
    EXPECT_EQ(bank->counters->open_streams.load(), 0u);

    Reader reader{PianoStreamEndpoint::for_slot(runtime, 0)};
    ASSERT_TRUE(reader.start((*bank->assets)[0], 0));
    EXPECT_TRUE(worker.pass());
    EXPECT_EQ(bank->counters->open_streams.load(), 1u);
    // The pass filled the ring to its capacity and left the decoder open, since most of the 40000
    // frames are still to come.
    EXPECT_EQ(runtime->tails[0]->held(), 256u);
    EXPECT_FALSE(worker.pass()); // the ring is full: nothing to do for this slot
    // The worker has already taken the start command, so two empty commands fill the ring of two
    // and leave no room for the stop.
    ASSERT_TRUE(runtime->commands->push({}));
    ASSERT_TRUE(runtime->commands->push({}));
    reader.endpoint.stop_voice(reader.cursor);
    EXPECT_EQ(bank->counters->stop_commands_dropped.load(), 1u);
    // Although the stop command never arrived, stop_voice had already marked the slot's ticket
    // inactive. The worker compares against that and closes the decoder, so a full command ring
    // cannot leave a file open.
    EXPECT_TRUE(worker.pass()); // two ignored commands, then the slot is no longer active
    EXPECT_EQ(bank->counters->open_streams.load(), 0u);
    EXPECT_FALSE(worker.pass());
}

TEST(StreamedPianoVoice, RenderAddsTheFramesItsFrameCallsGive) {
    base_core::testing::TemporaryFolder folder;
    const PianoAsset asset =
        synth_core::testing::write_fixture_asset(folder / "ramp.wav", ramp_fixture(6000));
    struct Case {
        const char* name;
        uint8_t key;      // the layer's root is 60
        float rate;       // the voice's; the file is at 8000 Hz
        uint64_t release; // the frame the key is let go at
        uint64_t block;   // frames a render call
        int passes;       // the worker's passes before each block; 0: until it is idle
    };
    // A release at frame 100000 lies beyond the 12000 frames rendered, so those notes have to end
    // by themselves. The keys and rates give steps through the source of one, above one and below
    // one, which take different paths through interpolation.
    const Case cases[] = {
        {"one source frame a frame, to the sample's end", 60, 8000.0f, 100000, 256, 0},
        {"a step above one, released past the prefix", 61, 8000.0f, 3000, 100, 0},
        {"a step below one, released in the prefix", 58, 11025.0f, 900, 64, 0},
        {"blocks of one frame", 62, 44100.0f, 2500, 1, 0},
        {"a worker that falls behind: the tail runs dry", 63, 8000.0f, 100000, 400, 1},
    };
    PianoSettings settings;
    // Short enough for the released voices to fall silent before the 12000 frames are over, as the
    // check after the loop requires.
    settings.release_ms = 60.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)});
        const auto runtime = runtime_of(*bank, 2);
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
        // The two voices get the same bank, settings and note but separate slots, so each has its
        // own ring and stream and neither takes frames from the other.
        StreamedPianoVoice rendered(c.rate, bank, settings,
                                    PianoStreamEndpoint::for_slot(runtime, 0));
        StreamedPianoVoice framed(c.rate, bank, settings,
                                  PianoStreamEndpoint::for_slot(runtime, 1));
        rendered.start(c.key, 0.0f, 0.8f);
        framed.start(c.key, 0.0f, 0.8f);
        constexpr uint64_t FRAMES = 12000;
        std::vector<float> left(FRAMES, 0.0f), right(FRAMES, 0.0f);
        std::vector<float> frame_left(FRAMES, 0.0f), frame_right(FRAMES, 0.0f);
        for (uint64_t at = 0; at < FRAMES; at += c.block) {
            if (c.passes == 0) {
                run_until_idle(worker);
            }
            for (int pass = 0; pass < c.passes; ++pass) {
                worker.pass();
            }
            // Both voices are released before the block that contains the release frame. With
            // blocks of 64 and a release at 900 that is at frame 896, since 896 <= 900 < 960.
            if (at <= c.release && c.release < at + c.block) {
                rendered.release();
                framed.release();
            }
            // The last block is cut to what is left: with blocks of 256 it has 12000 - 46 * 256 =
            // 224 frames.
            const uint64_t n = std::min(c.block, FRAMES - at);
            rendered.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
            // A voice may end inside a block. The loop then leaves the other frames at zero, and
            // render has to do the same for the comparison to hold.
            for (uint64_t i = at; i < at + n && framed.sounding(); ++i) {
                const std::optional<StereoFrame> frame = framed.frame();
                ASSERT_TRUE(frame.has_value());
                frame_left[i] += frame->left;
                frame_right[i] += frame->right;
            }
            ASSERT_EQ(rendered.sounding(), framed.sounding()) << at;
            // Equal output is not enough: both ways must also have moved equally far through the
            // source, or they would drift apart in a later block.
            ASSERT_EQ(rendered.cursor().frames_consumed, framed.cursor().frames_consumed) << at;
        }
        EXPECT_FALSE(rendered.sounding());
        // Guards against a match between two silent buffers.
        EXPECT_GT(std::count_if(left.begin(), left.end(), [](float x) { return x != 0.0f; }), 1000);
        for (uint64_t i = 0; i < FRAMES; ++i) {
            // The bits have to agree, not just the values, so render may not round differently
            // from the frame by frame path.
            ASSERT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(frame_left[i]))
                << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(right[i]), std::bit_cast<uint32_t>(frame_right[i]))
                << i;
        }
        // Both voices ran dry alike, or neither did.
        EXPECT_EQ(bank->counters->tail_underruns.load() > 0, c.passes > 0);
        EXPECT_EQ(bank->counters->stream_failures.load(), 0u);
    }
}

TEST(AuxiliaryVoice, PlaysItsWholeFileAcrossTheTailsBatches) {
    // At its root key and the file's rate a release sample plays its frames one a frame:
    // the prefix, then the tail batch after batch from the ring, in blocks that end both
    // inside and at the ends of batches.
    base_core::testing::TemporaryFolder folder;
    const AudioFixture fixture = ramp_fixture(6000);
    const PianoAsset asset = synth_core::testing::write_fixture_asset(folder / "ramp.wav", fixture);
    for (const uint64_t block : {uint64_t{1}, uint64_t{32}, uint64_t{100}, uint64_t{4096}}) {
        SCOPED_TRACE(block);
        const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)});
        const auto runtime = runtime_of(*bank, 1);
        PianoStreamWorker worker({runtime, bank->assets, bank->assets->size()});
        AuxiliaryVoice voice(8000.0f, bank->assets, PianoStreamEndpoint::for_slot(runtime, 0));
        voice.start(0, 60, 60, 100.0f, 0.0f, 1.0f);
        ASSERT_TRUE(voice.active());
        // 1000 frames more than the file holds, so that the end of the voice falls inside the
        // buffer and the silence after it can be checked.
        std::vector<float> left(7000, 0.0f), right(7000, 0.0f);
        for (uint64_t at = 0; at < left.size(); at += block) {
            // Filling the ring before each block keeps the voice supplied, so a gap in the output
            // could come only from how the voice steps through its batches.
            run_until_idle(worker);
            const uint64_t n = std::min<uint64_t>(block, left.size() - at);
            voice.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n), n);
        }
        EXPECT_FALSE(voice.active()); // ended with its file
        EXPECT_EQ(bank->counters->tail_underruns.load(), 0u);
        for (uint64_t i = 0; i < fixture.frames(); ++i) {
            const float stored = synth_core::testing::stored_sample(AudioFixtureFormat::Wav16,
                                                                    fixture.interleaved[i]);
            ASSERT_EQ(left[i], stored) << i;
            // The file is mono, so the same stored sample is expected on the right as on the left.
            ASSERT_EQ(right[i], stored) << i;
        }
        for (uint64_t i = fixture.frames(); i < left.size(); ++i) {
            ASSERT_EQ(left[i], 0.0f) << i;
        }
    }
}

TEST(AuxiliaryVoice, AShortBatchAfterAFullOneGivesOnlyItsOwnFrames) {
    // 40 tail records: a full batch, then 8, then nothing. The voice plays the prefix and
    // 5 of them, then, in one more call that starts inside the full batch, the other 35,
    // then waits on the empty ring with silent frames.
    const PianoAsset asset = memory_asset(8000);
    const auto bank = streamed_bank({asset}, {layer(0, 60, 0, 127)});
    const auto runtime = runtime_of(*bank, 1);
    AuxiliaryVoice voice(8000.0f, bank->assets, PianoStreamEndpoint::for_slot(runtime, 0));
    voice.start(0, 60, 60, 100.0f, 0.0f, 1.0f);
    ASSERT_TRUE(voice.active());
    // The endpoint was moved into the voice, so the ticket of the note is read back from the
    // runtime's slot. Records with another ticket would be skipped as stale.
    const uint32_t ticket = PianoStreamTicket::unpack(runtime->tickets[0].load()).ticket;
    constexpr uint64_t TAIL = 40;
    for (uint64_t k = 0; k < TAIL; ++k) {
        // Sixteen-bit steps are not needed here because no file is involved. Multiples of 1/1024
        // are exact in a float, so the output can be compared with ==, and each record has its own
        // value.
        const float value = 0.5f + static_cast<float>(k) / 1024.0f;
        // No END record follows, so the stream stays open and the voice has to wait when the ring
        // is empty.
        ASSERT_TRUE(runtime->tails[0]->push({ticket, value, -value, PianoTailRecord::FRAME}));
    }
    const uint64_t prefix = asset.prefix_frames();
    std::vector<float> left(prefix + TAIL + 10, 0.0f), right(left.size(), 0.0f);
    const uint64_t first = prefix + 5;
    voice.render(left, right, first);
    // The first call used 5 records of the full batch of 32. This one takes the remaining 27, then
    // the 8 of the short batch, and has 10 frames left over. Reading the short batch as if it were
    // full would replay old records from the batch before.
    voice.render(std::span(left).subspan(first), std::span(right).subspan(first),
                 left.size() - first);
    for (uint64_t i = 0; i < prefix; ++i) {
        ASSERT_EQ(left[i], asset.prefix->left[i]) << i;
    }
    for (uint64_t k = 0; k < TAIL; ++k) {
        ASSERT_EQ(left[prefix + k], 0.5f + static_cast<float>(k) / 1024.0f) << k;
        ASSERT_EQ(right[prefix + k], -left[prefix + k]) << k;
    }
    for (uint64_t i = prefix + TAIL; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
    }
    // Silence from an empty ring is not the end of the note. The voice stays active, and the
    // missing frames are counted as an underrun.
    EXPECT_TRUE(voice.active());
    EXPECT_GT(bank->counters->tail_underruns.load(), 0u);
}

} // namespace piano_stream_test
