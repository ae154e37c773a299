/*
 * Checks the steps between an output request and a playing stream: choosing a device, picking its
 * configuration, settling the buffer size and opening the stream with a fallback. The first three
 * tests call the setup functions directly, with tables of cases and a scripted fake layer where a
 * device is needed. The other three start a whole OutputWorker on such a layer, then compare the
 * error text, the layer's call log or the status read from the running output. A fake stream
 * renders when a test pumps it, so frame positions can be checked exactly.
 */
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/device/setup.hpp"
#include "audio_device_core/testing/fakes.hpp"

#include "synth_core/engine/engine/state/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace setup_test {

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::testing;
using layer::BufferSizeRange;
using layer::ConfigRange;
using layer::DeviceConfig;
using layer::SampleFormat;

namespace {

// The list is cleared first because a fresh script already holds a device, which other tests here
// use as devices[0]. A nullopt entry makes a device whose name cannot be read.
FakeLayerScript named_devices(const std::vector<std::optional<std::string>>& names) {
    FakeLayerScript script;
    script.devices.clear();
    for (const auto& name : names) {
        FakeDeviceScript device;
        device.name = name;
        script.devices.push_back(device);
    }
    return script;
}

// Folds both results into one string, so a case table can hold either a device name or an error
// text in the same column.
std::string chosen_name(FakeLayer& layer, const std::optional<std::string>& name) {
    auto device = choose_output_device(layer, name);
    if (!device.has_value()) {
        return device.error().message();
    }
    return (*device)->name().value_or("(unnamed)");
}

// Searches the layer's call log. The resulting configuration cannot show this by itself, because a
// lookup that finds nothing and a lookup that never ran both end in the default configuration.
bool listed_ranges(const FakeLayer& layer) {
    const auto calls = layer.calls();
    return std::find(calls.begin(), calls.end(), "ranges") != calls.end();
}

// It carries no buffer size range, so a configuration taken from a range that has one, such as 256
// to 512, differs from it even apart from the rate.
const DeviceConfig DEFAULT{48000, 2, SampleFormat::F32, std::nullopt};

} // namespace

TEST(DeviceSetup, DeviceNamesMatchByteForByte) {
    struct Case {
        std::vector<std::optional<std::string>> devices;
        std::optional<std::string> requested;
        std::string outcome;
    };
    // Twelve is more than the eight names the error text lists. The "Studio" case shows the list
    // being cut at Device 8, and the "Device 12" case shows that the search itself goes on past
    // that point.
    std::vector<std::optional<std::string>> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back("Device " + std::to_string(i));
    }
    const std::vector<Case> cases{
        {{"Speakers"},
         "speakers",
         "audio device error: output device not found: speakers; available output devices: "
         "Speakers"},
        {{"Speakers"},
         "Speakers ",
         "audio device error: output device not found: Speakers ; "
         "available output devices: Speakers"},
        {twelve, "Studio",
         "audio device error: output device not found: Studio; available output devices: "
         "Device 1, Device 2, Device 3, Device 4, Device 5, Device 6, Device 7, Device 8"},
        {twelve, "Device 12", "Device 12"},
        // An empty name is searched like any other.
        {{"Speakers"},
         "",
         "audio device error: output device not found: ; available output devices: Speakers"},
        // Unreadable names are passed over and not listed.
        {{std::nullopt, "Headphones"},
         "Studio",
         "audio device error: output device not found: Studio; available output devices: "
         "Headphones"},
        {{std::nullopt}, "Studio", "audio device error: output device not found: Studio"},
        {{}, "Studio", "audio device error: output device not found: Studio"},
        {{"A", "Twin", "Twin"}, "Twin", "Twin"},
        // No name: the default device, the first here.
        {{"Speakers", "Headphones"}, std::nullopt, "Speakers"},
    };
    for (const Case& c : cases) {
        FakeLayer layer(named_devices(c.devices));
        EXPECT_EQ(chosen_name(layer, c.requested), c.outcome) << c.requested.value_or("none");
        const auto calls = layer.calls();
        // A requested name costs exactly one enumeration of the devices. Without a name the
        // default device is taken and the list is never read.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "list devices"),
                  c.requested.has_value() ? 1 : 0);
    }
    // Only the default is removed and the scripted device stays, so the error comes from the
    // missing default and not from an empty device list.
    FakeLayerScript no_default;
    no_default.default_device.reset();
    FakeLayer layer(no_default);
    EXPECT_EQ(chosen_name(layer, std::nullopt),
              "audio device error: no default output device available");
}

TEST(DeviceSetup, ARequestedRateIsLookedUpInTheSupportedRanges) {
    // The four ranges differ in what they offer at 96000: low stops at 44100, other_format covers
    // it as I16, own covers it with the default's F32 and two channels, and mono covers it with
    // one channel. With low, other_format and own in that order, the first is out of reach and the
    // second is passed over for own, whose 256 to 512 buffer range shows up in the result.
    const ConfigRange low{BufferSizeRange{64, 4096}, 8000, 44100, 2, SampleFormat::F32};
    const ConfigRange other_format{BufferSizeRange{128, 1024}, 8000, 192000, 2, SampleFormat::I16};
    const ConfigRange own{BufferSizeRange{256, 512}, 8000, 192000, 2, SampleFormat::F32};
    const ConfigRange mono{std::nullopt, 8000, 192000, 1, SampleFormat::F32};
    struct Case {
        std::string name;
        std::expected<std::vector<ConfigRange>, std::string> ranges;
        std::optional<uint32_t> rate;
        DeviceConfig config;
        bool lists_ranges;
    };
    // A rate that cannot be had is not an error. 200000 lies above the top of both low and own,
    // and the "busy" case cannot read its ranges at all, yet both give the default configuration
    // at 48000. The ranges are not read when no rate is given or when the rate is already the
    // default's.
    const std::vector<Case> cases{
        {"no rate", std::vector<ConfigRange>{own}, std::nullopt, DEFAULT, false},
        {"the default rate", std::vector<ConfigRange>{own}, 48000, DEFAULT, false},
        {"the default's format and channels first",
         std::vector<ConfigRange>{low, other_format, own}, 96000,
         DeviceConfig{96000, 2, SampleFormat::F32, BufferSizeRange{256, 512}}, true},
        {"else the first covering range", std::vector<ConfigRange>{low, mono, other_format}, 96000,
         DeviceConfig{96000, 1, SampleFormat::F32, std::nullopt}, true},
        {"covered at the range's edge", std::vector<ConfigRange>{low}, 44100,
         DeviceConfig{44100, 2, SampleFormat::F32, BufferSizeRange{64, 4096}}, true},
        {"no range covers it", std::vector<ConfigRange>{low, own}, 200000, DEFAULT, true},
        {"ranges unreadable", std::unexpected(std::string("busy")), 96000, DEFAULT, true},
    };
    for (const Case& c : cases) {
        FakeLayerScript script;
        script.devices[0].default_config = DEFAULT;
        script.devices[0].ranges = c.ranges;
        FakeLayer layer(script);
        const auto device = layer.default_output_device();
        const auto config = read_output_config(*device, c.rate);
        ASSERT_TRUE(config.has_value()) << c.name;
        EXPECT_EQ(*config, c.config) << c.name;
        EXPECT_EQ(listed_ranges(layer), c.lists_ranges) << c.name;
    }
}

TEST(DeviceSetup, BufferFramesAreNegotiated) {
    struct Case {
        uint32_t requested;
        std::optional<BufferSizeRange> range;
        uint32_t frames;
    };
    // Without a range, 0 means 512 and other sizes are held between 16 and 16384. With a range the
    // result is held inside it: 0 becomes 512 and is then raised to 1024 by a range of 1024 to
    // 4096. Ends given in the wrong order are swapped, so 100 in 1024..256 gives 256. A range of
    // 0..0 still yields one frame, never zero.
    for (const Case& c :
         {Case{0, std::nullopt, 512}, Case{10, std::nullopt, 16}, Case{16, std::nullopt, 16},
          Case{17, std::nullopt, 17}, Case{2048, std::nullopt, 2048},
          Case{20000, std::nullopt, 16384}, Case{2048, BufferSizeRange{1024, 256}, 1024},
          Case{100, BufferSizeRange{1024, 256}, 256}, Case{512, BufferSizeRange{256, 1024}, 512},
          Case{0, BufferSizeRange{1024, 4096}, 1024}, Case{2048, BufferSizeRange{0, 0}, 1},
          Case{0, BufferSizeRange{0, 0}, 1}}) {
        EXPECT_EQ(negotiate_buffer_frames(c.requested, c.range), c.frames)
            << c.requested << " in " << (c.range ? c.range->min : 0) << ".."
            << (c.range ? c.range->max : 0);
    }
}

TEST(DeviceSetup, AStreamRefusingTheFixedBufferPlaysWithTheDefaultOne) {
    FakeLayerScript script;
    // Only the fixed size is refused, so the second attempt, with the device's default buffer, can
    // succeed.
    script.devices[0].refuse_fixed = "no such buffer size";
    auto layer = std::make_shared<FakeLayer>(script);
    OutputBindings bindings;
    bindings.layer = layer;
    bindings.engine = std::make_shared<FakeEngine>(FakeEngineScript{});
    OutputRequest request;
    request.buffer_frames = 2048;
    auto output = OutputWorker::start(std::move(request), {}, bindings);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    // The facts keep the requested 2048 even though the stream that plays was opened with the
    // default buffer.
    EXPECT_EQ(output->facts().buffer_frames, 2048u);
    const auto calls = layer->calls();
    // Only the last three calls are compared, which leaves out the device and configuration
    // lookups before them. The order matters: the fixed attempt comes first, the default one
    // follows its refusal, and play is called once a stream exists.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"build fixed 2048", "build default", "play"}));
    // The render state waited in its cell for the second stream.
    const PumpResult played = layer->last_stream()->pump(2, 1000);
    // Two blocks of 1000 frames give the position of 2000 below. A nonzero first sample shows that
    // the fake engine rendered and the output is not just silence.
    ASSERT_TRUE(played.ran);
    EXPECT_EQ(played.last[0], 0.25);
    EXPECT_EQ(output->engine_telemetry().position_frames(), 2000u);
}

TEST(DeviceSetup, AStreamRefusingBothBuffersFailsWithBothTexts) {
    FakeLayerScript script;
    script.devices[0].refuse_fixed = "X";
    script.devices[0].refuse_default = "Y";
    OutputBindings bindings;
    bindings.layer = std::make_shared<FakeLayer>(script);
    bindings.engine = std::make_shared<FakeEngine>(FakeEngineScript{});
    auto output = OutputWorker::start({}, {}, bindings);
    ASSERT_FALSE(output.has_value());
    // Each refusal is wrapped in its own "audio stream error" prefix before both are joined under
    // a third, so neither X nor Y is lost when the second attempt fails too.
    EXPECT_EQ(output.error().message(),
              "audio stream error: output stream failed with fixed buffer (audio stream error: X); "
              "default buffer also failed: audio stream error: Y");
}

TEST(DeviceSetup, TheErrorHandlerStoresTheKindOfTheStreamFailure) {
    auto layer = std::make_shared<FakeLayer>(FakeLayerScript{});
    OutputBindings bindings;
    bindings.layer = layer;
    bindings.engine = std::make_shared<FakeEngine>(FakeEngineScript{});
    auto output = OutputWorker::start({}, {}, bindings);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(output->stream_status(), StreamStatus::NONE);
    // The two kinds are reported one after the other on the same stream, and the later one
    // replaces the earlier in the status.
    ASSERT_TRUE(layer->last_stream()->report_error(layer::StreamErrorKind::Other));
    EXPECT_EQ(output->stream_status(), StreamStatus::OTHER_FAILURE);
    ASSERT_TRUE(layer->last_stream()->report_error(layer::StreamErrorKind::DeviceNotAvailable));
    EXPECT_EQ(output->stream_status(), StreamStatus::DEVICE_NOT_AVAILABLE);
    // Nothing else happens: the stream still plays.
    EXPECT_TRUE(layer->last_stream()->pump(1, 64).ran);
}

} // namespace setup_test
