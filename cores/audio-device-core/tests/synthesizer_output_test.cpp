/*
 * Plays the real synthesizer through OutputWorker on a scripted fake layer, so the tests decide
 * when each block is rendered. Commands, programs and replacements are handed over between pumps
 * and take effect in the next pumped block, which is why each check of their result follows a
 * pump. Two engine bindings are covered: the plain one, and the prepared one, which takes an
 * output configuration and optionally a memory pool. The pool tests compare the pool's usage at
 * each stage, so what still holds storage at the moment of a check matters as much as what was
 * built.
 */
#include "audio_device_core/device/engine/prepared_synthesizer.hpp"
#include "audio_device_core/device/output.hpp"
#include "audio_device_core/device/request.hpp"
#include "audio_device_core/testing/fakes.hpp"
#include "audio_device_core/testing/synthesizer_output.hpp"
#include "synth_core/testing/modular_programs.hpp"

#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/preparation.hpp"
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace synthesizer_output_test {

using namespace audio_device_core;
using namespace audio_device_core::device;
using namespace audio_device_core::testing;

namespace {

// One track with one note of 48000 frames. The track's end_frame is set by hand to the note's
// start plus its length, 0 + 48000, and has to follow if the note changes. The start transport
// makes the engine play from the first block without a further command.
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
    bindings.engine = synthesizer_output_engine();
    auto output = OutputWorker::start(piano_request(), {}, bindings);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    const auto& telemetry = output->engine_telemetry();

    // Four blocks of 512 frames make the 2048 expected below, which is still well inside the 48000
    // frame note.
    const PumpResult played = layer->last_stream()->pump(4, 512);
    ASSERT_TRUE(played.ran);
    EXPECT_EQ(telemetry.position_frames(), 2048u);
    EXPECT_TRUE(telemetry.is_playing());
    double peak = 0.0;
    // Finite samples no larger than 1.0 would also be true of silence, so the peak is gathered
    // here and must exceed 0.01 afterwards.
    for (const double sample : played.last) {
        ASSERT_TRUE(std::isfinite(sample));
        ASSERT_LE(std::abs(sample), 1.0);
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 0.01);

    // Sending only queues the command, and the block pumped next applies it. That block advances
    // nothing: the position is still 2048 after 512 more frames were asked for.
    EXPECT_TRUE(output->send_command(
        synth_core::engine::transport_command(synth_core::engine::TransportCommand::stop())));
    ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
    EXPECT_FALSE(telemetry.is_playing());
    EXPECT_EQ(telemetry.position_frames(), 2048u);

    // The seek and the start both apply before the next block is rendered, so playback resumes at
    // 100 and the block of 512 ends at 612. Had the seek been lost, the position would read 2560.
    engine::SourceProgram program;
    program.seek_requested = true;
    program.seek_frame = 100;
    program.play_request = engine::SourceProgram::START;
    output->send_program(std::move(program));
    ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
    EXPECT_TRUE(telemetry.is_playing());
    EXPECT_EQ(telemetry.position_frames(), 612u);
}

// The synthesizer's full prepared output behind the worker: the options given with the engine
// binding reach the build, and the live replacement and effects ends come with the handoff.
TEST(SynthesizerOutput, ThePreparedBindingCarriesLiveReplacementAndEffects) {
    auto layer = std::make_shared<FakeLayer>(FakeLayerScript{});
    synth_core::output::OutputConfig config;
    // The replacement and effects ends looked up below are optional members of the handoff, so
    // both features are switched on here before the engine binding is made.
    config.track_replacements.enabled = true;
    config.track_replacements.old_tail_capacity = 16;
    config.effects_handoff = 1;
    OutputBindings bindings;
    bindings.layer = layer;
    bindings.engine = engine::prepared_synthesizer_output_engine(config);
    auto output = OutputWorker::start(piano_request(), {}, bindings);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    // The worker hands back its engine's ends through a general type, so the cast recovers the
    // prepared ones. It gives null if another kind of engine had been bound, hence the check
    // before any use.
    auto* ends = dynamic_cast<engine::PreparedEnds*>(output->application_ends());
    ASSERT_NE(ends, nullptr);
    ASSERT_TRUE(ends->handoff.replacement.has_value());
    ASSERT_TRUE(ends->handoff.effects.has_value());
    EXPECT_FALSE(ends->handoff.commands.has_value()); // they travel in the worker's handoff

    const PumpResult played = layer->last_stream()->pump(2, 512);
    ASSERT_TRUE(played.ran);
    EXPECT_EQ(output->engine_telemetry().position_frames(), 1024u);
    EXPECT_TRUE(std::ranges::any_of(played.last, [](double x) { return std::abs(x) > 0.01; }));

    // A replacement posted on the handle is committed at the next block.
    EXPECT_EQ(output->engine_telemetry().generations.at(0).load(), 0u);
    synth_core::instrument::InstrumentSpec spec;
    spec.model = synth_core::instrument::spec::Piano{};
    const std::vector<synth_core::replacement::ReplacementRequest> requests = {
        {synth_core::replacement::GenerationBound::AnyGeneration, 0, spec, 0}};
    // Replacing an instrument takes two steps. Preparing builds the group against the shared state
    // and may fail, so its result is checked first. Posting then moves the finished group into the
    // mailbox, from which the audio side picks it up.
    auto group = synth_core::replacement::prepare_replacement(*ends->handoff.replacement->shared, 7,
                                                              requests);
    ASSERT_TRUE(group.has_value());
    const auto posted = synth_core::replacement::post_replacement(
        ends->handoff.replacement->mailbox, std::move(*group));
    EXPECT_FALSE(posted.refused);
    // Posting alone does not change the instrument. The generation counter moves from 0 to 1 only
    // once this block has run.
    ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
    EXPECT_EQ(output->engine_telemetry().generations.at(0).load(), 1u);
}

TEST(SynthesizerOutput, ThePreparedBindingRefusesOptionsItsCheckRefuses) {
    synth_core::output::OutputConfig config;
    config.source_programs.enabled = true; // needs track replacement, which is off
    OutputBindings bindings;
    bindings.layer = std::make_shared<FakeLayer>(FakeLayerScript{});
    // The binding is created without complaint even from options that contradict each other. The
    // refusal appears when the worker starts, as an error with number 1.
    bindings.engine = engine::prepared_synthesizer_output_engine(config);
    auto output = OutputWorker::start(piano_request(), {}, bindings);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().number(), 1u);
}

// With a pool the engine is admitted to it before the stream starts and holds its storage
// there while it plays; a replacement instrument is admitted there too; when the output goes,
// everything is given back. (Only the modular instrument has a storage layout a pool admits:
// a pooled output of any other model is refused, see below.)
TEST(SynthesizerOutput, ThePreparedBindingBuildsWithinItsPoolAndGivesItAllBack) {
    const dsp_core::memory::ResourcePool pool =
        dsp_core::memory::ResourcePool::create({uint64_t{1} << 30, uint64_t{1} << 20});
    auto layer = std::make_shared<FakeLayer>(FakeLayerScript{});
    synth_core::output::OutputConfig config;
    config.track_replacements.enabled = true;
    config.track_replacements.old_tail_capacity = 16;
    config.effects_handoff = 1;
    OutputBindings bindings;
    bindings.layer = layer;
    bindings.engine = engine::prepared_synthesizer_output_engine(config, pool);
    {
        // The specification holds a program that lives in the pool, so it is declared inside the
        // block, along with the output and the prepared group. All of them must be gone before the
        // pool is compared with zero at the end.
        const synth_core::instrument::InstrumentSpec spec = synth_core::testing::modular_spec_of(
            synth_core::testing::share_program(synth_core::testing::small_program(), pool), 4);
        // Read after the program is shared and before the output starts, so the growth measured
        // below belongs to the engine and not to the program.
        const dsp_core::memory::StorageSize program = pool.used();
        OutputRequest request = piano_request();
        // Takes the place of the piano, which a pooled output would refuse. The specification is
        // copied because the replacement further down uses it again.
        request.engine.tracks[0].instrument = spec;
        auto output = OutputWorker::start(std::move(request), {}, bindings);
        ASSERT_TRUE(output.has_value()) << output.error().message();
        const dsp_core::memory::StorageSize built = pool.used();
        EXPECT_GT(built.bytes, program.bytes);
        EXPECT_GT(built.allocations, program.allocations);
        const PumpResult played = layer->last_stream()->pump(2, 512);
        ASSERT_TRUE(played.ran);
        EXPECT_TRUE(std::ranges::any_of(played.last, [](double x) { return std::abs(x) > 0.01; }));
        EXPECT_EQ(pool.used(), built); // playing takes nothing more

        auto* ends = dynamic_cast<engine::PreparedEnds*>(output->application_ends());
        ASSERT_NE(ends, nullptr);
        ASSERT_TRUE(ends->handoff.replacement.has_value());
        const std::vector<synth_core::replacement::ReplacementRequest> requests = {
            {synth_core::replacement::GenerationBound::AnyGeneration, 0, spec, 0}};
        // Preparing is the step that takes storage from the pool, before anything is posted or
        // rendered, so usage has already risen by the time the next check reads it.
        auto group = synth_core::replacement::prepare_replacement(
            *ends->handoff.replacement->shared, 3, requests);
        ASSERT_TRUE(group.has_value());
        EXPECT_GT(pool.used().bytes, built.bytes); // the incoming instrument is admitted
        const auto posted = synth_core::replacement::post_replacement(
            ends->handoff.replacement->mailbox, std::move(*group));
        EXPECT_FALSE(posted.refused);
        ASSERT_TRUE(layer->last_stream()->pump(1, 512).ran);
        EXPECT_EQ(output->engine_telemetry().generations.at(0).load(), 1u);
    }
    // Resetting the local pointer alone would not free the layer, since the bindings share it.
    // They also hold the engine binding that was made with the pool, so both are dropped before
    // the usage is read.
    layer.reset();
    bindings = {};
    EXPECT_EQ(pool.used(), dsp_core::memory::StorageSize{});
}

// A pooled output refuses what its pool cannot admit, before any stream starts: an instrument
// without a storage layout for a pool (the sampled piano), or an engine larger than the pool.
TEST(SynthesizerOutput, APooledOutputRefusesWhatItsPoolCannotAdmit) {
    struct Case {
        const char* name;
        bool modular;
        dsp_core::memory::ResourceLimits limits;
        // A fragment to look for, not the whole text: the check searches for it inside the error
        // message.
        std::string message;
    };
    // The piano gets the same generous limits as the pool test above, so its refusal is about the
    // missing layout and not about size. The modular case has an instrument the pool can admit, so
    // there only the small limits can be the cause.
    const std::vector<Case> cases = {
        {"a piano",
         false,
         {uint64_t{1} << 30, uint64_t{1} << 20},
         "this instrument has no admitted synthesis storage layout"},
        {"a pool too small", true, {uint64_t{1} << 20, 64}, "synthesis memory budget exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const dsp_core::memory::ResourcePool pool =
            dsp_core::memory::ResourcePool::create(c.limits);
        auto layer = std::make_shared<FakeLayer>(FakeLayerScript{});
        OutputBindings bindings;
        bindings.layer = layer;
        bindings.engine = engine::prepared_synthesizer_output_engine({}, pool);
        OutputRequest request = piano_request();
        if (c.modular) {
            // The program is shared in the same pool the engine will use, so it already counts
            // against the limits when the engine asks for its own storage.
            request.engine.tracks[0].instrument = synth_core::testing::modular_spec_of(
                synth_core::testing::share_program(synth_core::testing::small_program(), pool));
        }
        // The request is moved and not copied. It stays in scope until the end of the loop body,
        // so a copy left behind would keep the modular program admitted and the final comparison
        // with zero would fail.
        auto output = OutputWorker::start(std::move(request), {}, bindings);
        ASSERT_FALSE(output.has_value());
        EXPECT_NE(output.error().message().find(c.message), std::string::npos)
            << output.error().message();
        // A null stream shows that the refusal came before the layer was asked to build one.
        EXPECT_EQ(layer->last_stream(), nullptr);
        // Nothing stays admitted: the refused request took its program with it.
        EXPECT_EQ(pool.used(), dsp_core::memory::StorageSize{});
    }
}

} // namespace synthesizer_output_test
