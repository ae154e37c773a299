/*
 * Drives the device callback with hand-made buffers and checks sample conversion, chunking,
 * channel mapping, ownership of the render state, thread promotion and allocation. make_cell puts
 * a fake prepared output into a shared cell, make_render_callback binds that cell to a sample
 * format, and call passes one buffer through and returns what was written. The fake's observations
 * and event log then tell which blocks were rendered and what was released. A callback takes the
 * state from the cell on its first buffer, so a test that wants it withheld must arrange that
 * before calling. The last test also runs the synthesizer output in place of the fake.
 */
#include "audio_device_core/device/callback/buffer.hpp"
#include "audio_device_core/device/callback/conversion.hpp"
#include "audio_device_core/device/callback/render_state.hpp"
#include "audio_device_core/device/engine/output_engine.hpp"
#include "audio_device_core/device/facts.hpp"
#include "audio_device_core/device/promotion/promotion.hpp"
#include "audio_device_core/testing/fakes.hpp"
#include "audio_device_core/testing/synthesizer_output.hpp"

#include "base_core/check.hpp"
#include "base_core/testing/alloc_counter.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace callback_test {

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::device::callback;
using namespace audio_device_core::testing;
using layer::SampleFormat;

namespace {

constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// 1.0, -1.0, 0.0, 2.0, the largest float below 1, NaN, +inf, -inf.
constexpr std::array<float, 8> VALUES{1.0f, -1.0f, 0.0f, 2.0f, 0.99999994f, NAN_VALUE, INF, -INF};

// The primary template answers F64, which is how double is covered without a line of its own. Any
// other type missing below would also map to F64, so a new sample type needs its own
// specialisation.
template <typename Sample> constexpr SampleFormat FORMAT_OF = SampleFormat::F64;
template <> constexpr SampleFormat FORMAT_OF<int8_t> = SampleFormat::I8;
template <> constexpr SampleFormat FORMAT_OF<int16_t> = SampleFormat::I16;
template <> constexpr SampleFormat FORMAT_OF<int32_t> = SampleFormat::I32;
template <> constexpr SampleFormat FORMAT_OF<int64_t> = SampleFormat::I64;
template <> constexpr SampleFormat FORMAT_OF<uint8_t> = SampleFormat::U8;
template <> constexpr SampleFormat FORMAT_OF<uint16_t> = SampleFormat::U16;
template <> constexpr SampleFormat FORMAT_OF<uint32_t> = SampleFormat::U32;
template <> constexpr SampleFormat FORMAT_OF<uint64_t> = SampleFormat::U64;
template <> constexpr SampleFormat FORMAT_OF<float> = SampleFormat::F32;

// A cell holding the render state of a fake prepared output.
struct Cell {
    // Shared, because each callback made from it keeps the cell in use after the test has reset
    // this pointer.
    std::shared_ptr<RenderStateCell> cell;
    // Null in the cells built around the synthesizer output, so only tests using the fake may read
    // it.
    std::shared_ptr<RenderObservations> observations;
    std::optional<pcm_core::waveform::WaveformReader> scope;
    // Kept so that the application's side lives as long as the cell; some tests check that it is
    // released after the output.
    engine::TelemetryHandoff handoff;
};

// buffer_frames is the largest block rendered at once, not the size of the device buffer: with
// 128, a buffer of 300 frames is rendered as 128, 128 and 44. The rate goes to both the fake and
// the render state so that the two agree.
Cell make_cell(FakePreparedScript script, uint32_t buffer_frames, uint16_t channels,
               bool promote = false, uint32_t rate = 48000,
               std::shared_ptr<EventLog> log = nullptr) {
    FakePrepared fake = make_fake_prepared(script, rate, std::move(log));
    return Cell{std::make_shared<RenderStateCell>(RenderState::create(
                    std::move(fake.output), buffer_frames, channels, promote, rate)),
                fake.observations, std::move(fake.scope), std::move(fake.handoff)};
}

// The first time is the callback's own and the second is when its buffer plays, both on the steady
// clock that the anchors are compared with.
layer::CallbackTimes times_ahead(std::chrono::nanoseconds ahead) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return {now, now + ahead};
}

// Counts samples, not frames: 8 samples are 4 stereo frames. The buffer starts filled with 42, so
// a sample the callback left unwritten shows up instead of passing for silence.
template <typename Sample>
std::vector<Sample> call(layer::DataHandler& callback, std::size_t samples,
                         layer::CallbackTimes times = times_ahead(std::chrono::milliseconds(10))) {
    std::vector<Sample> buffer(samples, Sample{42});
    callback.on_buffer(std::span<Sample>(buffer), times);
    return buffer;
}

// Direct conversion, and through a callback on a stereo device whose engine renders the value
// on both sides.
template <typename Sample> void check_format(const std::array<Sample, 8>& expected) {
    // Adds the format to every failure message below, since the same expectations run for ten
    // sample types.
    SCOPED_TRACE(static_cast<int>(FORMAT_OF<Sample>));
    for (std::size_t i = 0; i < VALUES.size(); ++i) {
        EXPECT_EQ(convert_sample<Sample>(VALUES[i]), expected[i]) << "value " << i;
        // The fake plays fixed levels, so each value needs its own cell. With the same level on
        // both sides every interleaved sample has one expected result, and the 4 frames requested
        // fit in a single block of 16.
        Cell cell = make_cell(FakePreparedScript{VALUES[i], VALUES[i]}, 16, 2);
        const auto callback = make_render_callback(FORMAT_OF<Sample>, cell.cell, 48000);
        const std::vector<Sample> written = call<Sample>(*callback, 8);
        for (const Sample sample : written) {
            EXPECT_EQ(sample, expected[i]) << "value " << i << " through the callback";
        }
    }
    // Before a state is installed (here: another stream took it) the format's silence.
    Cell cell = make_cell({}, 16, 2);
    // Marks the state as claimed before the first buffer arrives, so this callback never gets one
    // and has to write silence by itself.
    cell.cell->taken = 1;
    const auto callback = make_render_callback(FORMAT_OF<Sample>, cell.cell, 48000);
    for (const Sample sample : call<Sample>(*callback, 6)) {
        EXPECT_EQ(sample, silence_sample<Sample>());
    }
}

} // namespace

TEST(RenderCallback, ConvertsIntoEachOfTheTenFormats) {
    constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
    constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
    // The middle of the unsigned range, which stands for silence; NaN and the infinities are
    // expected to land there too.
    constexpr uint64_t U64_MID = uint64_t{1} << 63;
    check_format<int8_t>({127, -128, 0, 127, 127, 0, 0, 0});
    check_format<int16_t>({32767, -32768, 0, 32767, 32767, 0, 0, 0});
    // Full scale is 2^31, so 1.0 would give 2147483648 and is clamped to 2147483647. The largest
    // float below 1 is 1 - 2^-24, which gives 2^31 - 128 = 2147483520 exactly.
    check_format<int32_t>({2147483647, -2147483647 - 1, 0, 2147483647, 2147483520, 0, 0, 0});
    check_format<int64_t>({I64_MAX, I64_MIN, 0, I64_MAX, 9223371487098961920, 0, 0, 0});
    check_format<uint8_t>({255, 0, 128, 255, 255, 128, 128, 128});
    check_format<uint16_t>({65535, 0, 32768, 65535, 65535, 32768, 32768, 32768});
    check_format<uint32_t>({4294967295u, 0, 2147483648u, 4294967295u, 4294967168u, 2147483648u,
                            2147483648u, 2147483648u});
    check_format<uint64_t>(
        {UINT64_MAX, 0, U64_MID, UINT64_MAX, 18446743523953737728u, U64_MID, U64_MID, U64_MID});
    // Floating formats are clamped as well: 2.0 becomes 1.0, and NaN and both infinities become
    // 0.0.
    check_format<float>({1.0f, -1.0f, 0.0f, 1.0f, 0.99999994f, 0.0f, 0.0f, 0.0f});
    check_format<double>({1.0, -1.0, 0.0, 1.0, static_cast<double>(0.99999994f), 0.0, 0.0, 0.0});
}

// Three calls are made and their blocks land in the records in order: 0 to 2 from the first, 3
// from the short one, 4 to 6 from the one already past its playback time.
TEST(RenderCallback, RendersInChunksAnchoredAtTheirPlaybackInstants) {
    constexpr uint32_t CHUNK = 64;
    constexpr auto AHEAD = std::chrono::milliseconds(20);
    Cell cell = make_cell({}, CHUNK, 2);
    const auto callback = make_render_callback(SampleFormat::F32, cell.cell, 48000);

    // Taken on either side of the call, because the playback time is computed inside it. The first
    // anchor must then lie between before + 20 ms and after + 20 ms.
    const auto before = std::chrono::steady_clock::now();
    call<float>(*callback, 3 * CHUNK * 2, times_ahead(AHEAD));
    const auto after = std::chrono::steady_clock::now();
    // A shorter buffer renders once with its own count.
    call<float>(*callback, 40 * 2);
    // Played before its callback: no anchor for any chunk.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The playback time lies one second before the callback time.
    call<float>(*callback, 3 * CHUNK * 2, layer::CallbackTimes{now, now - std::chrono::seconds(1)});

    const auto& seen = *cell.observations;
    ASSERT_EQ(seen.renders.load(), 7u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(seen.records[k].frames, CHUNK);
        ASSERT_TRUE(seen.records[k].anchor.has_value());
        // Each chunk is anchored later by the frames ahead of it: chunk 1 by 64 * 1000000000 /
        // 48000 = 1333333 ns, rounded down, and chunk 2 by 2666666 ns.
        EXPECT_EQ(*seen.records[k].anchor - *seen.records[0].anchor,
                  std::chrono::nanoseconds(k * CHUNK * 1000000000 / 48000));
        EXPECT_EQ(seen.records[4 + k].frames, CHUNK);
        EXPECT_FALSE(seen.records[4 + k].anchor.has_value());
    }
    EXPECT_GE(*seen.records[0].anchor, before + AHEAD);
    EXPECT_LE(*seen.records[0].anchor, after + AHEAD);
    EXPECT_EQ(seen.records[3].frames, 40u);
    EXPECT_TRUE(seen.records[3].anchor.has_value());
}

TEST(RenderCallback, MapsTheEngineOntoTheDeviceChannels) {
    struct Case {
        // One expected device frame, repeated over the whole buffer. Mono is the mean of both
        // sides, (0.25 - 0.5) / 2 = -0.125, and channels after the second stay at zero.
        uint16_t channels;
        std::vector<float> frame;
    };
    // left 0.25, right -0.5
    for (const Case& c : {Case{1, {-0.125f}}, Case{2, {0.25f, -0.5f}},
                          Case{6, {0.25f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f}}, Case{0, {-0.125f}}}) {
        Cell cell = make_cell({}, 32, c.channels);
        const auto callback = make_render_callback(SampleFormat::F32, cell.cell, 48000);
        // Taken from the expected frame and not from the channel count, because a device reporting
        // 0 channels is treated as mono and still has one sample per frame.
        const std::size_t width = c.frame.size();
        const std::vector<float> written = call<float>(*callback, 5 * width);
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i], c.frame[i % width]) << c.channels << " channels, sample " << i;
        }
    }
    // A trailing partial frame is silence: 2 channels, 5 frames and one sample more.
    Cell cell = make_cell({}, 32, 2);
    const auto callback = make_render_callback(SampleFormat::U8, cell.cell, 48000);
    const std::vector<uint8_t> written = call<uint8_t>(*callback, 11);
    // In U8 a level x becomes 128 + 128x: 0.25 gives 160, -0.5 gives 64, and the odd sample at the
    // end is the silent 128.
    EXPECT_EQ(written, (std::vector<uint8_t>{160, 64, 160, 64, 160, 64, 160, 64, 160, 64, 128}));
    // The partial frame never reaches the engine, which is asked for 5 frames and not 6.
    EXPECT_EQ(cell.observations->records[0].frames, 5u);
}

TEST(RenderCallback, TheLastChunkMayBeShortAndTheScopeCapturesWhatWasRendered) {
    FakePreparedScript script;
    script.waveform_capture = true;
    Cell cell = make_cell(script, 128, 2);
    const auto callback = make_render_callback(SampleFormat::F32, cell.cell, 48000);
    call<float>(*callback, 300 * 2); // 128 + 128 + 44 frames
    const auto& seen = *cell.observations;
    ASSERT_EQ(seen.renders.load(), 3u);
    EXPECT_EQ(seen.records[2].frames, 44u);
    ASSERT_TRUE(cell.scope.has_value());
    // Index 255 is the last frame of the second 128-frame block, so one captured chunk spans
    // several rendered blocks.
    const auto chunk = cell.scope->pop();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->left[255], 0.25f);
    EXPECT_EQ(chunk->right[0], -0.5f);
    EXPECT_EQ(chunk->sample_rate, 48000u);
    // The frames left over from the 300 do not fill another chunk, so nothing more can be read
    // yet.
    EXPECT_FALSE(cell.scope->pop().has_value());
}

// The calls alternate to show that the first stream to play keeps the state: the second gets
// silence before and after the first plays again, and cannot take it over.
TEST(RenderCallback, TwoStreamsOfOneCellTakeTheStateOnce) {
    auto log = std::make_shared<EventLog>();
    {
        Cell cell = make_cell({}, 32, 2, false, 48000, log);
        const auto first = make_render_callback(SampleFormat::F32, cell.cell, 48000);
        const auto second = make_render_callback(SampleFormat::F32, cell.cell, 48000);
        EXPECT_EQ(call<float>(*first, 4)[0], 0.25f);
        EXPECT_EQ(call<float>(*second, 4), std::vector<float>(4, 0.0f));
        EXPECT_EQ(call<float>(*first, 4)[1], -0.5f);
        EXPECT_EQ(call<float>(*second, 4), std::vector<float>(4, 0.0f));
        // Gives up the test's own reference, leaving the callbacks to hold the cell. They are
        // declared after it and so destroyed before its handoff, which fits the order expected in
        // the log.
        cell.cell.reset();
    }
    EXPECT_EQ(log->events(),
              (std::vector<std::string>{"prepared output dropped", "handoff released"}));
}

TEST(RenderCallback, TwoStreamsOfOneCellOnTwoThreadsTakeTheStateOnce) {
    for (int round = 0; round < 20; ++round) {
        auto log = std::make_shared<EventLog>();
        // Counts the threads that heard any sound. Either may win the race, so the test asks only
        // that exactly one did.
        std::atomic<int> sounding{0};
        {
            Cell cell = make_cell({}, 32, 2, false, 48000, log);
            // The callback is owned by this function and is destroyed on its thread before join
            // returns, while the handoff waits for the end of the enclosing block.
            auto play = [&](std::unique_ptr<layer::DataHandler> callback) {
                bool heard = false;
                for (int i = 0; i < 50; ++i) {
                    // The call stands left of the ||, so it runs in every round; the other way
                    // round, the first sound heard would end the calls through short-circuiting.
                    heard = call<float>(*callback, 64)[0] != 0.0f || heard;
                }
                sounding += heard ? 1 : 0;
            };
            std::thread one(play, make_render_callback(SampleFormat::F32, cell.cell, 48000));
            std::thread two(play, make_render_callback(SampleFormat::F32, cell.cell, 48000));
            // Done while both threads may be playing, so the cell has to survive on the references
            // the callbacks hold.
            cell.cell.reset();
            one.join();
            two.join();
        }
        EXPECT_EQ(sounding.load(), 1);
        EXPECT_EQ(log->events(),
                  (std::vector<std::string>{"prepared output dropped", "handoff released"}));
    }
}

namespace {

// The scripted real-time layer: counts requests and grants or refuses them.
std::atomic<int> requests{0};
// Set by the test before its thread starts and read by the request on that thread.
std::atomic<bool> grant{false};
std::atomic<uint32_t> last_frames{0};
std::atomic<uint32_t> last_rate{0};

// Installed as a plain function that can capture nothing, so its script and its counters live in
// the atomics above. A refusal is reported as an error value, a grant as a handle.
std::expected<promotion::PromotionHandle, int> scripted_request(uint32_t frames,
                                                                uint32_t rate) noexcept {
    requests.fetch_add(1);
    last_frames = frames;
    last_rate = rate;
    if (!grant.load()) {
        return std::unexpected(1);
    }
    return promotion::PromotionHandle{1, 1};
}

// Swaps in the scripted request for the length of a scope. The destructor puts the previous one
// back even when a test returns early, so later tests do not see the script.
struct ScriptedPromotion {
    ScriptedPromotion() : previous(promotion::replace_realtime_request(scripted_request)) {
        requests = 0;
    }
    ~ScriptedPromotion() { promotion::replace_realtime_request(previous); }
    promotion::RealtimeRequest previous;
};

} // namespace

TEST(RenderCallback, PromotionIsAskedOncePerStreamOnTheFirstCallWithAState) {
    ScriptedPromotion scripted;
    for (const bool granted : {false, true}) {
        grant = granted;
        requests = 0;
        // A fresh thread: its promotion slot starts empty.
        std::thread([&] {
            // No state: nothing is asked.
            Cell empty = make_cell({}, 256, 2, true, 4000);
            // The state is claimed elsewhere, so although this cell asks for promotion, its
            // callback has nothing to promote for.
            empty.cell->taken = 1;
            const auto silent = make_render_callback(SampleFormat::F32, empty.cell, 4000);
            call<float>(*silent, 16);
            EXPECT_EQ(requests.load(), 0);

            Cell cell = make_cell({}, 256, 2, true, 4000);
            const auto callback = make_render_callback(SampleFormat::F32, cell.cell, 4000);
            for (int i = 0; i < 5; ++i) {
                call<float>(*callback, 16);
            }
            // Five buffers lead to one request. This holds in the refused round as well, so a
            // stream does not retry after a refusal.
            EXPECT_EQ(requests.load(), 1);
            // The request carries the cell's block size of 256, not the 8 frames of the buffer
            // that triggered it.
            EXPECT_EQ(last_frames.load(), 256u);
            EXPECT_EQ(last_rate.load(), 8000u); // raised to at least 8000 Hz
            EXPECT_EQ(promotion::thread_is_promoted(), granted);

            // A second stream on the same thread asks again only when the first was refused.
            Cell next = make_cell({}, 256, 2, true, 48000);
            const auto next_callback = make_render_callback(SampleFormat::F32, next.cell, 48000);
            call<float>(*next_callback, 16);
            call<float>(*next_callback, 16);
            // A grant belongs to the thread, so the second stream finds it promoted and the count
            // stays at 1. After a refusal it makes one request of its own, 1 + 1 = 2, and its
            // second buffer adds none.
            EXPECT_EQ(requests.load(), granted ? 1 : 2);

            // Not requested: never asked.
            Cell quiet = make_cell({}, 256, 2, false, 48000);
            const auto quiet_callback = make_render_callback(SampleFormat::F32, quiet.cell, 48000);
            call<float>(*quiet_callback, 16);
            EXPECT_EQ(requests.load(), granted ? 1 : 2);
        }).join();
    }
}

TEST(RenderCallback, AThousandCallbacksPerFormatAllocateAndFreeNothing) {
    // Twice the 256-frame block of the cells, so each callback renders two chunks and the chunk
    // loop is counted too.
    constexpr std::size_t FRAMES = 512;
    auto run = [](SampleFormat format, auto sample, Cell& cell, uint16_t channels) {
        using Sample = decltype(sample);
        const auto callback = make_render_callback(format, cell.cell, 48000);
        std::vector<Sample> buffer(FRAMES * channels);
        const auto times = times_ahead(std::chrono::milliseconds(10));
        callback->on_buffer(std::span<Sample>(buffer), times); // installs the state
        // Counting starts only after the callback, the buffer and the first call, since setting
        // those up may allocate.
        base_core::testing::CountAllocations counting;
        for (int i = 0; i < 1000; ++i) {
            callback->on_buffer(std::span<Sample>(buffer), times);
        }
        // Read once before the expectations, so that nothing those allocate can enter the result.
        const auto counts = counting.counts();
        EXPECT_EQ(counts.allocations, 0u) << static_cast<int>(format);
        EXPECT_EQ(counts.frees, 0u) << static_cast<int>(format);
    };
    FakePreparedScript capturing;
    // Brings the capture path into the count. Nobody reads the scope here, so writing to it
    // without a reader must not allocate either.
    capturing.waveform_capture = true;
    // The sample argument carries only its type, from which run derives the buffer type. Each
    // format gets a fresh cell because a state can be taken only once.
    auto each_format = [&](auto sample, SampleFormat format) {
        Cell cell = make_cell(capturing, 256, 2);
        run(format, sample, cell, 2);
    };
    each_format(int8_t{}, SampleFormat::I8);
    each_format(int16_t{}, SampleFormat::I16);
    each_format(int32_t{}, SampleFormat::I32);
    each_format(int64_t{}, SampleFormat::I64);
    each_format(uint8_t{}, SampleFormat::U8);
    each_format(uint16_t{}, SampleFormat::U16);
    each_format(uint32_t{}, SampleFormat::U32);
    each_format(uint64_t{}, SampleFormat::U64);
    each_format(float{}, SampleFormat::F32);
    each_format(double{}, SampleFormat::F64);

    // The synthesizer's own output, playing a note, on a mono and a stereo device.
    class KeepHandoff final : public engine::HandoffSender {
    public:
        // Keeps what build sends so that the application's ends outlive the call; synthesizer_cell
        // then moves them into its cell.
        bool send(engine::TelemetryHandoff handoff) override {
            kept.emplace(std::move(handoff));
            return true;
        }
        std::optional<engine::TelemetryHandoff> kept;
    };
    auto synthesizer_cell = [](uint16_t channels) {
        synth_core::engine::EngineSetup setup;
        synth_core::engine::TrackSetup track;
        track.instrument.model = synth_core::instrument::spec::Piano{};
        track.notes = {synth_core::playback::SequencedNote{0, 480000, 0.0f, 0.8f, 69}};
        // At 48000 Hz this is 10 seconds. The 1001 callbacks of 512 frames render 512512 frames,
        // so the run also goes past the end of the track.
        track.end_frame = 480000;
        setup.tracks.push_back(std::move(track));
        // The transport is started through the set-up because the test sends no commands through
        // the rings.
        setup.start_transport = synth_core::engine::TransportCommand::start();
        const auto engine = audio_device_core::testing::synthesizer_output_engine();
        KeepHandoff handoff;
        auto built = engine->build(engine->validate_setup(std::move(setup), {}, 0).value(),
                                   StreamFacts{"fake", 48000, 256, channels}, false, handoff);
        // Guards the two dereferences below. A gtest ASSERT would not compile here, since it
        // returns without a value and this lambda returns a Cell.
        base_core::check(built.has_value() && handoff.kept.has_value(), "a built output");
        return Cell{std::make_shared<RenderStateCell>(
                        RenderState::create(std::move(*built), 256, channels, false, 48000)),
                    nullptr, std::nullopt, std::move(*handoff.kept)};
    };
    for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
        Cell for_float = synthesizer_cell(channels);
        run(SampleFormat::F32, float{}, for_float, channels);
        // A second output is built for the other format, as the callback in the run before has
        // already taken the first one's state.
        Cell for_i16 = synthesizer_cell(channels);
        run(SampleFormat::I16, int16_t{}, for_i16, channels);
    }
}

} // namespace callback_test
