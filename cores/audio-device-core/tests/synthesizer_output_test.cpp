#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/testing/fakes.hpp"

#include "synth_core/synth/engine/command.hpp"
#include "synth_core/synth/engine/telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::testing;

namespace {

OutputRequest piano_request() {
    synth_core::engine::TrackSetup track;
    track.instrument.model = synth_core::instrument::spec::Piano{};
    track.notes = {synth_core::playback::SequencedNote{0, 48000, 0.0f, 0.8f, 69}};
    track.end_frame = 48000;
    OutputRequest request;
    request.engine.start_transport = synth_core::engine::TransportCommand::start();
    request.engine.tracks.push_back(std::move(track));
    request.engine.voice_limit = 96;
    request.buffer_frames = 2048;
    request.setup_value = 1024;
    return request;
}

} // namespace

// The synthesizer's side of the output, played through the scripted layer.
TEST(SynthesizerOutput, PlaysTheSetUpAndTakesCommandsAndPrograms) {
    auto layer = std::make_shared<FakeLayer>(FakeLayerScript{});
    OutputBindings bindings;
    bindings.layer = layer;
    auto output = OutputWorker::start(piano_request(), {}, bindings);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    const auto& telemetry = output->engine_telemetry();

    const PumpResult played = layer->last_stream()->pump(4, 512);
    ASSERT_TRUE(played.ran);
    EXPECT_EQ(telemetry.position_frames(), 2048u);
    EXPECT_TRUE(telemetry.is_playing());
    double peak = 0.0;
    for (const double sample : played.last) {
        ASSERT_TRUE(std::isfinite(sample));
        ASSERT_LE(std::abs(sample), 1.0);
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 0.01);

    EXPECT_TRUE(output->send_command(
        synth_core::engine::transport_command(synth_core::engine::TransportCommand::stop())));
    ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
    EXPECT_FALSE(telemetry.is_playing());
    EXPECT_EQ(telemetry.position_frames(), 2048u);

    engine::SourceProgram program;
    program.seek_requested = 1;
    program.seek_frame = 100;
    program.play_request = engine::SourceProgram::START;
    output->send_program(std::move(program));
    ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
    EXPECT_TRUE(telemetry.is_playing());
    EXPECT_EQ(telemetry.position_frames(), 612u);
}
