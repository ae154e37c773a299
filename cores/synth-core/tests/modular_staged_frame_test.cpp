// A modular voice rendered one frame at a time for staged rendering: an inactive voice gives
// nothing, a checked source's failure is returned with its node and sub-step, a steal fade
// finishes, and every frame equals what the voice's block render adds.
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/modular/runtime/modular_voice.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace modular_staged_frame_test {

namespace {

using synth_core::engine::render::EngineRenderError;
using synth_core::envelope::AdsrStage;
using synth_core::instrument::GraphRenderFailure;
using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::CompiledNodeKind;
using synth_core::modular::nodes::DefaultSource;
using synth_core::modular::nodes::MomentFrame;
using synth_core::modular::nodes::MomentFrameSource;
using synth_core::modular::nodes::MomentWavetableState;
using synth_core::modular::nodes::NodeStorage;
using synth_core::modular::nodes::TermTiming;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::VoiceMode;
using synth_core::modular::runtime::ModularVoice;
using synth_core::modular::runtime::StagedFrameOutcome;
using synth_core::modular::runtime::StagedVoiceFrame;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::TransportMetadata;
using synth_core::modular::storage::WideTimingPlan;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;
using synth_core::testing::start_voice_note;
using synth_core::testing::VoiceFixture;

NodeFixture constant(double value) {
    return NodeFixture::of(NodeKind::constant()).set(0, value);
}

// Node 0 into both channels of the output node (node 1).
ModularProgram into_output(NodeFixture node) {
    // The output node reads node 0 on both its inputs. The argument of finish below is the output
    // node's index: 1 here, 2 in the musical clock test.
    ProgramFixture f =
        ProgramFixture::of({std::move(node), synth_core::testing::output_node_fixture()});
    f.connect(0, 0, 1, 0).connect(0, 0, 1, 1);
    f.program.voice.envelope.attack_ms = 0.5f;
    return f.finish(1).program;
}

// Works on a finished program: wide_count is taken from the output_count of the nodes present at
// the call, so a node added or resized afterwards would not match its wide count.
void make_wide(ModularProgram& program) {
    program.wide_carrier = true;
    for (auto& node : program.nodes) {
        node.wide_count = node.compiled.output_count;
    }
}

// Sets the compiled mode and voice_mode together so that they agree. A voice built from the result
// has a glide, which the block comparison asserts.
void make_mono(ModularProgram& program) {
    program.compiled_voice_mode = {1, 24.0f, 36.0f, 0};
    program.voice_mode.value = VoiceMode::Monophonic{};
}

// Every read current, the gate recorded at slot 0 of sections of 8.
void make_timed(ModularProgram& program) {
    // Call this after the connections are made. Each input gets one row with a default timing per
    // term, so an input with two terms gets a row of two entries, and a term added later would
    // have no timing.
    TransportMetadata metadata{true, 0, {}, 8, 8};
    for (const auto& node : program.nodes) {
        auto& history = metadata.nodes.emplace_back();
        for (const auto& input : node.inputs.inputs()) {
            history.rows.push_back({std::vector<TermTiming>(input.terms.size()), 0});
        }
    }
    // Both plans are set whichever carrier the program uses. A wide voice built from it has no
    // history object, while a binary32 voice does; the block comparison checks exactly that split.
    program.transport = metadata;
    program.timing = WideTimingPlan{8, 0};
}

// Stricter than ==: 0.0f and -0.0f compare unequal here, and a NaN equals another NaN with the
// same bits.
bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

TEST(ModularStagedFrame, InactiveVoiceGivesNothingAndMovesNothing) {
    VoiceFixture b = VoiceFixture::build(synth_core::testing::sine_voice_program(1).program);
    ModularVoice& v = b.voice;
    // Taken before the render so that a smoother that moves on an inactive voice shows up as a
    // difference below.
    const float level = v.level.current;
    const float sensitivity = v.velocity_sensitivity.current;
    GraphWorkCounters counters;
    const StagedFrameOutcome frame = v.render_staged_frame(counters);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, StagedVoiceFrame{});
    // The comparison of whole frames would accept -0.0f, so the zeros are checked by their bits as
    // well.
    EXPECT_TRUE(same_bits(frame->left, 0.0f) && same_bits(frame->right, 0.0f));
    EXPECT_EQ(v.envelope.stage(), AdsrStage::Idle);
    EXPECT_EQ(v.envelope.level(), 0.0);
    EXPECT_EQ(v.level.current, level);
    EXPECT_EQ(v.velocity_sensitivity.current, sensitivity);
    EXPECT_EQ(v.pitch_cache_key, ~uint32_t{0}); // no sub-step ran
    EXPECT_FALSE(v.sounded);
    EXPECT_EQ(counters, GraphWorkCounters{});

    // Once started it contributes and is marked as sounded.
    start_voice_note(v, 69.0f, 1.0f);
    // The same voice is used on purpose: the inactive render above must not have left anything
    // behind that keeps a later note from sounding.
    const StagedFrameOutcome first = v.render_staged_frame(counters);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->contributed);
    EXPECT_TRUE(v.sounded);
    EXPECT_GT(v.envelope.level(), 0.0);
}

// The sub-steps are counted through two things that move once per sub-step: the transport's frame
// count and the history position. Quality 2 gives 4 sub-steps a frame, where quality 1 gives 2.
TEST(ModularStagedFrame, QualityTwoRunsFourSubStepsPerFrame) {
    ProgramFixture f =
        ProgramFixture::of({NodeFixture::of(NodeKind::musical_clock()), constant(1.0),
                            synth_core::testing::output_node_fixture()});
    // The clock has no cable to the output; only the constant at node 1 is heard. The clock is
    // there so that the voice reports has_musical_clock.
    f.program.nodes[0].compiled.output_count = 6;
    f.connect(1, 0, 2, 0).connect(1, 0, 2, 1);
    f.program.quality = 2;
    // finish yields the fixture's own program, so make_timed changes the f.program that the build
    // below reads. It runs after connect because its rows follow the terms.
    make_timed(f.finish(2).program);
    VoiceFixture b = VoiceFixture::build(f.program);
    ASSERT_TRUE(b.voice.has_musical_clock);
    ASSERT_TRUE(b.voice.history.has_value());
    start_voice_note(b.voice, 69.0f, 1.0f);
    GraphWorkCounters counters;
    for (uint64_t n = 1; n <= 3; ++n) {
        const StagedFrameOutcome frame = b.voice.render_staged_frame(counters);
        ASSERT_TRUE(frame.has_value() && frame->contributed);
        // After frames 1, 2 and 3 the count is 4, 8 and 12. The history wraps at its 8 slots, so
        // its position is 4, 0 and 4.
        EXPECT_EQ(b.voice.transport.frames_since_anchor, 4 * n);
        EXPECT_EQ(b.voice.history->position, (4 * n) % 8);
    }
}

// A checked source that renders 0.5 until its `fail_at`-th frame, where its bank reports a
// failed preparation.
class ScriptedSource : public MomentFrameSource {
public:
    explicit ScriptedSource(int fail_at) : fail_at_(fail_at) {}
    float source_rate() const noexcept override { return 48000.0f; }
    double bank_rate() const noexcept override { return 32.0 * 48000.0; }
    std::optional<synth_core::phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept override {
        // The count alone decides. With fail_at 5 this gives nothing while rendered_ is 0 to 4 and
        // the failure from 5 on, so five sub-steps render and the sixth meets the failure. The
        // count only grows, so the failure stays once it is reported.
        if (rendered_ < fail_at_) {
            return std::nullopt;
        }
        return synth_core::phase_reconstruction::WavetablePreparationFailure::ReaderPreparation;
    }
    std::expected<MomentFrame, synth_core::phase_reconstruction::ReconstructionError>
    render_frame(const synth_core::phase_reconstruction::SourceControls&) noexcept override {
        // Rendering itself does not return an error; it only advances the count that bank_failure
        // reads.
        ++rendered_;
        return MomentFrame{0.5, {}};
    }
    // Leaves the count alone, so a restart at note start cannot put off the scripted failure.
    void restart(double) noexcept override {}
    void copy_checkpoint_from(const MomentFrameSource&) noexcept override {}

private:
    int fail_at_ = 0;
    int rendered_ = 0;
};

// A five-input node into the output, its storage replaced by a scripted checked wavetable.
VoiceFixture checked_voice(bool wide, int fail_at) {
    NodeFixture placeholder = constant(0.0);
    // The node is declared with five inputs before the program is finished, because the storage
    // that later takes its place is a wavetable's and not a constant's.
    placeholder.node.input_count = 5;
    ModularProgram program = into_output(placeholder);
    program.quality = 1;
    if (wide) {
        make_wide(program);
    }
    VoiceFixture b = VoiceFixture::build(program);
    NodeStorage wavetable;
    wavetable.controls.values = {1.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.0f, 0.0f, 2.0f};
    wavetable.state.kind = CompiledNodeKind::Wavetable;
    wavetable.state.payload = MomentWavetableState{{}, std::make_unique<ScriptedSource>(fail_at)};
    // Only the voice's storage is swapped, and only after the build. The program still describes a
    // constant, and its node id is the one a failure must name. The state owns the scripted
    // source.
    b.voice.nodes[0] = std::move(wavetable);
    return b;
}

TEST(ModularStagedFrame, CheckedSourceFailureNamesNodeAndSubStepAndLeavesTheTailUnmoved) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide carrier" : "binary32");
        // Two good frames (four sub-steps), then the third frame fails on its second sub-step.
        VoiceFixture b = checked_voice(wide, 5);
        // Makes sure that each pass really runs on the carrier it is named for.
        ASSERT_EQ(b.voice.wide_carrier != nullptr, wide);
        // The twin's limit of 1000 is far beyond the four sub-steps it renders, so it stands as
        // the state after two good frames.
        VoiceFixture twin = checked_voice(wide, 1000);
        ModularVoice& v = b.voice;
        start_voice_note(v, 69.0f, 1.0f);
        start_voice_note(twin.voice, 69.0f, 1.0f);
        GraphWorkCounters counters;
        for (int n = 0; n < 2; ++n) {
            const StagedFrameOutcome frame = v.render_staged_frame(counters);
            const StagedFrameOutcome reference = twin.voice.render_staged_frame(counters);
            ASSERT_TRUE(frame.has_value() && frame->contributed);
            EXPECT_NE(frame->left, 0.0f);
            EXPECT_EQ(*frame, *reference);
        }
        // Both voices share the counters: 2 voices x 2 frames x 2 sub-steps = 8.
        EXPECT_EQ(counters.counters[0], 8u); // every checked frame counted

        const double envelope = v.envelope.level();
        const float level = v.level.current;
        const float sensitivity = v.velocity_sensitivity.current;
        // Starts as a success, so the check for a failure below passes only if the render really
        // returned one.
        StagedFrameOutcome failed = StagedVoiceFrame{};
        {
            // The scope holds little besides the render, so the counts belong to the failing path:
            // reporting an error must not touch the heap.
            base_core::testing::CountAllocations counter;
            failed = v.render_staged_frame(counters);
            EXPECT_EQ(counter.counts().allocations, 0u);
            EXPECT_EQ(counter.counts().frees, 0u);
        }
        ASSERT_FALSE(failed.has_value());
        GraphRenderFailure expected;
        expected.outcome = GraphRenderFailure::NODE;
        // The failure carries the node's id from the program, not its index in the voice.
        expected.node = b.program->nodes[0].id;
        expected.error_kind = EngineRenderError{EngineRenderError::WavetablePreparation{4}}.kind();
        // Sub-steps count from 0, so the second one is 1.
        expected.sub_step = 1;
        EXPECT_EQ(failed.error(), expected);
        // Only the failing voice rendered since the count of 8, and its first sub-step adds one.
        // The failed sub-step is not counted.
        EXPECT_EQ(counters.counters[0], 9u); // sub-step 0 rendered

        // The per-frame tail did not run: envelope, level, sensitivity and return stand where
        // the twin, which has not rendered this frame yet, stands.
        EXPECT_EQ(v.envelope.level(), envelope);
        EXPECT_EQ(v.envelope.level(), twin.voice.envelope.level());
        EXPECT_EQ(v.level.current, level);
        EXPECT_EQ(v.velocity_sensitivity.current, sensitivity);
        // The return's inner state is compared through its output: the same input must give the
        // same bits on both. This stands last because rendering may move that state.
        const std::array<float, 4> probe{0.25f, -0.5f, 0.75f, 1.0f};
        const auto mine = v.graph_return->render_frame(probe, probe, 1.0f, 1.0f);
        const auto theirs = twin.voice.graph_return->render_frame(probe, probe, 1.0f, 1.0f);
        EXPECT_TRUE(same_bits(mine.left, theirs.left) && same_bits(mine.right, theirs.right));
    }
}

TEST(ModularStagedFrame, FinishingStealFadeContributesThenIsInactive) {
    VoiceFixture b = VoiceFixture::build(into_output(constant(0.5)));
    ModularVoice& v = b.voice;
    start_voice_note(v, 69.0f, 1.0f);
    // The fade is set by hand on a sounding voice, with its gate closed, and the envelope is not
    // released, so the fade alone ends the voice.
    v.fading = true;
    v.gate = false;
    GraphWorkCounters counters;
    for (int n = 0; n < 144; ++n) {
        ASSERT_TRUE(v.render_staged_frame(counters)->contributed) << n;
    }
    // 0.001 is -60 dB, since 20 log10(0.001) = -60. After 144 frames the gain must still be above
    // it.
    ASSERT_GT(v.fade_gain, 0.001f);
    // The 145th frame takes the fade to -60 dB: it still contributes, then the voice resets.
    const StagedFrameOutcome last = v.render_staged_frame(counters);
    ASSERT_TRUE(last.has_value());
    // The voice is already inactive when this frame is returned. A caller must therefore mix by
    // the frame's contributed flag; asking is_active() after the render would drop the last frame
    // of the fade.
    EXPECT_TRUE(last->contributed);
    EXPECT_NE(last->left, 0.0f);
    EXPECT_FALSE(v.is_active());
    EXPECT_FALSE(v.fading);
    const StagedFrameOutcome after = v.render_staged_frame(counters);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, StagedVoiceFrame{});
}

// The name is more than a label: the block comparison expects a glide exactly when it starts with
// "mono glide", so a new monophonic patch needs that prefix.
struct Patch {
    std::string name;
    ModularProgram program;
};

// Covers the three qualities on binary32, then the wide carrier, timing and glide, alone and with
// timing. The timed combinations run at quality 2, so their history moves four slots a frame.
std::vector<Patch> differential_patches() {
    std::vector<Patch> patches;
    for (const uint8_t quality : {0, 1, 2}) {
        patches.push_back({"binary32 quality " + std::to_string(quality),
                           synth_core::testing::sine_voice_program(quality).program});
    }
    ModularProgram wide = synth_core::testing::sine_voice_program(1).program;
    make_wide(wide);
    patches.push_back({"wide carrier", wide});
    ModularProgram wide_timed = synth_core::testing::sine_voice_program(2).program;
    make_wide(wide_timed);
    make_timed(wide_timed);
    patches.push_back({"wide carrier timed", wide_timed});
    ModularProgram timed = synth_core::testing::sine_voice_program(1).program;
    make_timed(timed);
    patches.push_back({"timed", timed});
    ModularProgram glide = synth_core::testing::sine_voice_program(1).program;
    make_mono(glide);
    patches.push_back({"mono glide", glide});
    ModularProgram glide_timed = synth_core::testing::sine_voice_program(2).program;
    make_mono(glide_timed);
    make_timed(glide_timed);
    patches.push_back({"mono glide timed", glide_timed});
    return patches;
}

// The note, a glide and a tuning drift half-way, the release, and a steal fade near the end.
void perform(ModularVoice& v, std::size_t frame) {
    // Acts only when frame equals one of these numbers. The staged voice is called for every frame
    // but the block voice only at block starts, so each number must be a multiple of BLOCK: an
    // event at 605 would reach the staged voice alone.
    if (frame == 0) {
        start_voice_note(v, 60.0f, 0.8f, 261.6);
        // Only the monophonic patches have a glide; the others take the pitch and tuning changes
        // without it.
        if (v.glide) {
            v.glide->target = 7.0;
        }
    } else if (frame == 600) {
        v.pitch = 64.0f;
        v.key_frequency = 329.6;
        if (v.glide) {
            v.glide->target = -5.0;
        }
    } else if (frame == 1400) {
        // The gate flag and the envelope are released separately, and both are needed for a
        // note-off.
        v.gate = false;
        v.envelope.gate_off();
    } else if (frame == 1700) {
        // The steal fade test needs 145 frames to finish, so a fade from here ends near frame
        // 1845, well before the run's 2400.
        v.fading = true;
    }
}

TEST(ModularStagedFrame, FramesEqualTheBlockRenderBitForBitWithoutAllocating) {
    constexpr std::size_t FRAMES = 2400;
    constexpr std::size_t BLOCK = 100;
    for (const Patch& patch : differential_patches()) {
        SCOPED_TRACE(patch.name);
        VoiceFixture staged = VoiceFixture::build(patch.program);
        VoiceFixture block = VoiceFixture::build(patch.program);
        ASSERT_EQ(staged.voice.wide_carrier != nullptr, patch.program.wide_carrier);
        ASSERT_EQ(staged.voice.history.has_value(),
                  patch.program.transport.has_value() && !patch.program.wide_carrier);
        ASSERT_EQ(staged.voice.glide != nullptr, patch.name.starts_with("mono glide"));
        // The buffers are allocated before the counter starts, so that only the renders and the
        // checks inside the loop are counted.
        std::vector<float> staged_left(FRAMES, 0.0f), staged_right(FRAMES, 0.0f);
        std::vector<float> block_left(FRAMES, 0.0f), block_right(FRAMES, 0.0f);
        std::size_t contributed = 0;
        GraphWorkCounters counters;
        base_core::testing::CountAllocations counter;
        for (std::size_t start = 0; start < FRAMES; start += BLOCK) {
            for (std::size_t i = start; i < start + BLOCK; ++i) {
                perform(staged.voice, i);
                const StagedFrameOutcome frame = staged.voice.render_staged_frame(counters);
                ASSERT_TRUE(frame.has_value()) << i;
                if (frame->contributed) {
                    // Added and not assigned, as the block render does. A frame of -0.0f added to
                    // 0.0f gives 0.0f, while assigning it would keep the sign and fail the bit
                    // comparison.
                    staged_left[i] += frame->left;
                    staged_right[i] += frame->right;
                    ++contributed;
                }
            }
            // The block render sees the same changes at the start of its blocks; the changes
            // fall on block boundaries.
            perform(block.voice, start);
            block.voice.render_dispatch(std::span(block_left).subspan(start, BLOCK),
                                        std::span(block_right).subspan(start, BLOCK));
            // Checked after each block, so a voice that ends in a different block from its twin is
            // caught there and not only through its samples.
            ASSERT_EQ(staged.voice.sounded, block.voice.sounded) << start;
            ASSERT_EQ(staged.voice.is_active(), block.voice.is_active()) << start;
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().frees, 0u);
        for (std::size_t i = 0; i < FRAMES; ++i) {
            ASSERT_TRUE(same_bits(staged_left[i], block_left[i]) &&
                        same_bits(staged_right[i], block_right[i]))
                << i << ": " << staged_left[i] << " vs " << block_left[i];
        }
        // The note sounded, released and was faded out inside the run.
        EXPECT_GT(contributed, 1400u);
        EXPECT_LT(contributed, FRAMES);
        EXPECT_FALSE(staged.voice.is_active());
        // Equal samples could hide a difference that only later frames would show, so the
        // transport and envelope left at the end are compared as well.
        EXPECT_EQ(staged.voice.transport, block.voice.transport);
        EXPECT_EQ(staged.voice.envelope.level(), block.voice.envelope.level());
    }
}

} // namespace

} // namespace modular_staged_frame_test
