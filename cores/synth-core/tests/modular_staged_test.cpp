// The modular instrument's checkpoint copy, its cold frame twin and staged storage, the
// staged block render with commit and discard, and the render of programs whose checked
// sources can fail a frame.
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/host/instrument/staged_storage.hpp"

#include "engine_support.hpp"
#include "synth_core/engine/engine/replacement/staged.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/voice_fixture.hpp"
#include "synth_core/testing/wavetable_fixtures.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace modular_staged_test {

namespace {

using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageSize;
using synth_core::instrument::AdmissionError;
using synth_core::instrument::GraphRenderFailure;
using synth_core::instrument::MusicalTransport;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::host::STAGED_BLOCK_FRAMES;
using synth_core::modular::nodes::CheckpointCopy;
using synth_core::modular::nodes::MomentFrame;
using synth_core::modular::nodes::MomentFrameSource;
using synth_core::modular::nodes::MomentWavetableState;
using synth_core::modular::storage::ModularProgram;
using synth_core::modular::storage::VoiceStoragePlan;
using synth_core::phase_reconstruction::ReconstructionError;
namespace render_error = synth_core::engine::render::render_error;

using Program = Shared<ModularProgram>;
using Instrument = std::unique_ptr<ModularInstrument>;

// The equal tempered key map is put on after the fixture's program is taken out, and tests of this
// program start their notes by key number through it.
ModularProgram sine_program() {
    ModularProgram program = synth_core::testing::sine_voice_program(0).program;
    synth_core::testing::map_equal_tempered_keys(program);
    return program;
}

// A moment20 wavetable at the voice frequency into both output channels: a checked source.
ModularProgram moment_program() {
    return synth_core::testing::moment_wavetable_program(synth_core::testing::two_mip_template());
}

// The first argument is the pool reservation that backs the block, and nullopt means that none is
// charged. Two calls with equal programs still give two distinct blocks, which the refusal test
// for checkpoint copies relies on.
Program shared(ModularProgram program) {
    return Program::create(std::nullopt, std::move(program));
}

// The check is an EXPECT because an ASSERT returns from its function without a value and so cannot
// stand in one that returns an instrument. The instrument receives a clone of the handle, so
// several built from one program share its block.
Instrument build(const Program& program, float rate = 48000.0f, uint64_t voices = 4) {
    auto built = ModularInstrument::build(program.clone(), rate, voices);
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
}

// Asks for the twin after construction. A program without a checked source, such as the sine
// program, has no staged storage until this is done.
Instrument staged(const Program& program, uint64_t voices = 4) {
    Instrument m = build(program, 48000.0f, voices);
    EXPECT_TRUE(m->enable_staged_storage());
    return m;
}

// Needs an instrument with staged storage, since staged() is null otherwise. A const instrument
// still yields a mutable twin, because constness does not pass through the pointer that holds it.
ModularInstrument& twin_of(const ModularInstrument& m) {
    return *m.staged()->twin;
}

// For polyphonic programs. A monophonic instrument keeps its voice behind voices().monophonic()
// instead.
std::vector<synth_core::modular::host::HostedVoice>& pool_voices(ModularInstrument& m) {
    return m.voices().polyphonic()->voices();
}

// A nonzero fill lets a test tell samples added to the buffer from samples written over it, and
// shows which frames were left alone.
struct Buffers {
    std::vector<float> left;
    std::vector<float> right;
    explicit Buffers(std::size_t n, float fill = 0.0f) : left(n, fill), right(n, fill) {}
};

// The buffers start at zero, so the returned samples are the render's own contribution. The staged
// path also expects that no frame failed. The buffers allocate, so the allocation test calls the
// renders directly.
Buffers rendered(ModularInstrument& m, std::size_t frames, bool through_staged) {
    Buffers out(frames);
    if (through_staged) {
        EXPECT_FALSE(m.render_staged(out.left, out.right).failure.has_value());
    } else {
        m.render(out.left, out.right);
    }
    return out;
}

// A checked source that succeeds until its frame counter reaches `fail_at`, then fails with
// UnsupportedArithmetic without moving; the counter is its whole state.
class ScriptedSource final : public MomentFrameSource {
public:
    ScriptedSource(float rate, uint64_t fail_at) : rate_(rate), fail_at_(fail_at) {}
    float source_rate() const noexcept override { return rate_; }
    double bank_rate() const noexcept override { return 32.0 * rate_; }
    std::optional<synth_core::phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept override {
        return std::nullopt;
    }
    std::expected<MomentFrame, ReconstructionError>
    render_frame(const synth_core::phase_reconstruction::SourceControls&) noexcept override {
        // The check stands before the increment, so a failing call leaves the counter where it is
        // and a repeated call fails again. With fail_at 9 the calls that find 0 to 8 succeed, and
        // the tenth finds 9 and fails.
        if (frames == fail_at_) {
            return std::unexpected(
                ReconstructionError{ReconstructionError::UnsupportedArithmetic{}});
        }
        ++frames;
        // The sample is computed from the counter after its increment, so the first frame gives
        // 0.25 * sin(0.05) and not zero. The failing frame test needs nonzero samples from the
        // first frame on.
        return MomentFrame{0.25 * std::sin(0.05 * static_cast<double>(frames)), {}};
    }
    // A restart keeps the counter, so starting a note cannot shift the frame at which the failure
    // is scripted.
    void restart(double) noexcept override {}
    // Both sides must be scripted: the reference cast throws on another type, and leaving a
    // noexcept function by an exception ends the program. The rate is not copied, which holds
    // because script_voice gives both sides 48000.
    void copy_checkpoint_from(const MomentFrameSource& other) noexcept override {
        const auto& scripted = dynamic_cast<const ScriptedSource&>(other);
        frames = scripted.frames;
        fail_at_ = scripted.fail_at_;
    }

    // Public so that tests can read how many frames a voice has rendered and whether a discard
    // took them back.
    uint64_t frames = 0;

private:
    float rate_;
    uint64_t fail_at_;
};

// Expects the moment wavetable at node 0 with its source already replaced by script_voice. Any
// other payload or source type throws here.
ScriptedSource& scripted(synth_core::modular::host::HostedVoice& v) {
    auto& state = std::get<MomentWavetableState>(v.voice.nodes[0].state.payload);
    return dynamic_cast<ScriptedSource&>(*state.source);
}

// Gives pool voice `slot` of the instrument and of its twin a scripted source failing at
// frame `fail_at`, and starts the instrument's voice.
void script_voice(ModularInstrument& m, std::size_t slot, uint64_t fail_at) {
    // The twin needs a scripted source as well, because the checkpoint copies between a voice and
    // its twin cast the other side to ScriptedSource.
    for (ModularInstrument* owner : {&m, &twin_of(m)}) {
        auto& state =
            std::get<MomentWavetableState>(pool_voices(*owner)[slot].voice.nodes[0].state.payload);
        state.source = std::make_unique<ScriptedSource>(48000.0f, fail_at);
    }
    // The note is started on the voice itself and not through note_on, so the test decides which
    // slot sounds. The twin's voice stays idle here and gets its state from the copy made when a
    // frame is rendered.
    synth_core::testing::start_voice_note(pool_voices(m)[slot].voice, 69.0f, 0.8f);
}

// --- checkpoint copies -------------------------------------------------------------------

TEST(ModularInstrumentCheckpoint, CopiesAcrossProgramsResourcesOrRatesAreRefusedUnchanged) {
    const Program program = shared(sine_program());
    const Program other = shared(sine_program()); // equal, but another block
    const Instrument source = staged(program);
    source->note_on(60, 0.0f, 0.7f);
    source->note_on(67, 0.0f, 0.9f);
    (void)rendered(*source, 300, false);

    // The destination is asked to take the copy and the control is not. Both are otherwise built
    // and played alike, so any difference between them afterwards was caused by the refused copy.
    struct Case {
        const char* name;
        Instrument destination;
        Instrument control;
    };
    // The third case agrees with the source in program block, rate and voice count and is still
    // refused. Having been built separately, it has its own prepared resources, while a twin
    // shares those of its instrument.
    Case cases[] = {
        {"another program block", build(other), build(other)},
        {"another rate", build(program, 44100.0f), build(program, 44100.0f)},
        {"its own prepared resources", build(program), build(program)},
        {"another voice count", build(program, 48000.0f, 3), build(program, 48000.0f, 3)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ModularInstrument* m : {c.destination.get(), c.control.get()}) {
            // One note and 64 frames, against two notes and 300 frames in the source, so that even
            // a partial copy would show in the voice count or the transport.
            m->note_on(72, 0.0f, 0.5f);
            (void)rendered(*m, 64, false);
        }
        EXPECT_EQ(c.destination->copy_checkpoint_from(*source), CheckpointCopy::Refused);
        EXPECT_EQ(c.destination->transport(), c.control->transport());
        EXPECT_EQ(c.destination->active_voice_count(), 1u);
        // Rendering on exposes state that no accessor reports, such as oscillator phase or
        // envelope position. A copy that was refused halfway would change these samples.
        const Buffers after = rendered(*c.destination, 256, false);
        const Buffers expected = rendered(*c.control, 256, false);
        EXPECT_EQ(after.left, expected.left);
        EXPECT_EQ(after.right, expected.right);
    }
}

TEST(ModularInstrumentCheckpoint, TheTwinTakesTheWholeStateAndContinuesBitForBit) {
    ModularProgram with_macro = sine_program();
    // A macro, a global expression and a transport of its own give the copy something to carry
    // besides the voices. At their defaults, a copy that forgot them would go unnoticed.
    with_macro.macros = {{synth_core::modular::patch::ParameterValue::binary32(0.25f), 1, {}, 3}};
    const Program program = shared(with_macro);
    const Instrument m = staged(program);
    m->note_on(60, 0.0f, 0.7f);
    m->note_on(64, 30.0f, 0.9f);
    m->set_global_expression({2.0f, 0.5f, 0.0f, 0.25f});
    MusicalTransport transport{1000, 2.0, 90.0, 48000.0, 1};
    m->set_transport(transport);
    (void)rendered(*m, 200, false);
    // Nothing is rendered after the release, so the voice still counts as active. The copy
    // therefore has to carry one held and one released voice, which is the count of 2 expected
    // below.
    m->note_off(60);

    ModularInstrument& twin = twin_of(*m);
    // The twin has no staged storage of its own, so twins do not nest.
    EXPECT_EQ(twin.staged(), nullptr);
    EXPECT_TRUE(twin.program().same_block(m->program()));
    EXPECT_EQ(twin.copy_checkpoint_from(*m), CheckpointCopy::Copied);
    EXPECT_EQ(twin.transport(), m->transport());
    EXPECT_EQ(twin.expression(), m->expression());
    EXPECT_EQ(twin.macros(), m->macros());
    EXPECT_EQ(twin.authored(), m->authored());
    EXPECT_EQ(twin.effective(), m->effective());
    EXPECT_EQ(twin.active_voice_count(), 2u);
    // Both go on alike, note events included.
    for (ModularInstrument* i : {m.get(), &twin}) {
        // A new note depends on which voices are free or in use, so playing it on both sides also
        // tests the copied voice allocation.
        i->note_on(67, 0.0f, 0.6f);
    }
    // The samples are compared exactly. Any state missed by the copy may start as a tiny
    // difference, and four blocks give it time to grow into a visible one.
    for (int block = 0; block < 4; ++block) {
        const Buffers a = rendered(*m, 256, false);
        const Buffers b = rendered(twin, 256, false);
        ASSERT_EQ(a.left, b.left) << block;
        ASSERT_EQ(a.right, b.right) << block;
    }
    // An idle source idles the destination.
    m->reset();
    // The twin still has sounding voices from the blocks above. A copy that visited the source's
    // sounding voices and nothing else would leave them playing, so idle voices must be carried
    // over too.
    EXPECT_EQ(twin.copy_checkpoint_from(*m), CheckpointCopy::Copied);
    EXPECT_TRUE(twin.is_silent());
    EXPECT_EQ(twin.transport().frames_since_anchor, 0u);
}

// --- cold twin and staged storage --------------------------------------------------------

TEST(ModularStagedStorage, ConstructionBuildsTheColdTwinInsideTheRecipe) {
    // The asked flag requests the twin at construction. The moment program leaves it false and
    // must get a twin all the same, because its checked source can fail a frame.
    struct Case {
        const char* name;
        ModularProgram program;
        bool asked;
    };
    ModularProgram mono = sine_program();
    mono.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    Case cases[] = {{"asked", sine_program(), true},
                    {"monophonic, asked", mono, true},
                    {"a checked source", moment_program(), false}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Program program = shared(c.program);
        // The recipe is computed with the same flag as the build, so its total already includes
        // the twin. The pool's use after the build must equal it exactly, in bytes and in
        // allocations.
        const auto recipe =
            synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 6, c.asked);
        ASSERT_TRUE(recipe.has_value());
        const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
        auto built = ModularInstrument::build_reserved(program.clone(), 48000.0f, 6, pool, c.asked);
        ASSERT_TRUE(built.has_value());
        const ModularInstrument& m = **built;
        ASSERT_NE(m.staged(), nullptr);
        // A twin built with the instrument is paid for by the instrument's own reservation. A
        // separate staged reservation exists when the twin is admitted later from a pool.
        EXPECT_EQ(m.staged_reservation(), nullptr);
        EXPECT_EQ(pool.used(), recipe->total);
        EXPECT_EQ(m.staged()->block_transport, m.transport());
        EXPECT_TRUE(m.staged()->silent);
        const ModularInstrument& twin = twin_of(m);
        EXPECT_EQ(twin.staged(), nullptr);
        EXPECT_EQ(twin.reservation(), nullptr);
        EXPECT_EQ(twin.voice_count(), m.voice_count());
        EXPECT_EQ(twin.voices().is_monophonic(), m.voices().is_monophonic());
        EXPECT_TRUE(twin.voices().same_topology(m.voices()));
        // The staged interface is the instrument itself and not a helper object, so the two
        // pointers compare equal once converted to the common base.
        EXPECT_EQ((*built)->staged_render(), static_cast<ModularInstrument*>(built->get()));
    }
    // The same without a pool.
    const Instrument free = build(shared(moment_program()));
    EXPECT_NE(free->staged(), nullptr);
    EXPECT_EQ(free->reservation(), nullptr);
}

TEST(ModularStagedStorage, AdmissionReservesTheTwinsPlanOrReturnsThePoolsRefusal) {
    const Program program = shared(sine_program());
    // The recipe is built without asking for a twin, so its total covers the instrument alone. The
    // twin's size comes separately from the plan, and the limits below are worked out from both.
    const auto recipe = synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 5);
    const auto plan = VoiceStoragePlan::compute(*program, 48000.0f, 5, program->voice_mode);
    ASSERT_TRUE(recipe.has_value() && plan.has_value());

    // One byte short of the twin: refused, nothing changed.
    const ResourcePool tight = ResourcePool::create(
        {recipe->total.bytes + plan->cold_twin.bytes - 1, recipe->total.allocations + 1000});
    // The instrument fits and leaves one byte less than the twin needs. There are 1000 allocations
    // to spare, so it is the byte limit that refuses the twin.
    auto refused = ModularInstrument::build_reserved(program.clone(), 48000.0f, 5, tight, false);
    ASSERT_TRUE(refused.has_value());
    const StorageSize before = tight.used();
    // The try form reports the refusal as a value and leaves the instrument usable without staged
    // storage. The plain enable_staged_storage ends the program in the same situation, as the
    // death test below shows.
    const auto answer = (*refused)->try_enable_staged_storage();
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(std::holds_alternative<AdmissionError::LimitExceeded>(answer.error().cause));
    EXPECT_EQ((*refused)->staged(), nullptr);
    EXPECT_EQ((*refused)->staged_render(), nullptr);
    EXPECT_EQ(tight.used(), before);

    const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
    auto built = ModularInstrument::build_reserved(program.clone(), 48000.0f, 5, pool, false);
    ASSERT_TRUE(built.has_value());
    ModularInstrument& m = **built;
    EXPECT_EQ(m.staged_render(), nullptr);
    // Taken before the twin is admitted, so that the growth of the pool can be compared with the
    // plan's size for the twin alone.
    const StorageSize without = pool.used();
    EXPECT_EQ(m.try_enable_staged_storage(), true);
    ASSERT_NE(m.staged_reservation(), nullptr);
    EXPECT_EQ(m.staged_reservation()->size(), plan->cold_twin);
    EXPECT_EQ(pool.used(), (StorageSize{without.bytes + plan->cold_twin.bytes,
                                        without.allocations + plan->cold_twin.allocations}));
    EXPECT_EQ(m.staged_render(), static_cast<synth_core::instrument::StagedBlockRender*>(&m));
    // Present already: nothing more is reserved.
    EXPECT_TRUE(m.enable_staged_storage());
    EXPECT_EQ(pool.used().bytes, without.bytes + plan->cold_twin.bytes);

    // Without a pool nothing is reserved.
    const Instrument free = build(program);
    EXPECT_TRUE(free->enable_staged_storage());
    EXPECT_NE(free->staged(), nullptr);
    EXPECT_EQ(free->staged_reservation(), nullptr);
}

TEST(ModularStagedStorage, DroppingGivesBackTwinStorageAndBothCredits) {
    const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
    // The program block is charged to the pool too, and its reservation moves into the block. The
    // credit comes back when the last handle to the block goes.
    auto backing = pool.reserve(Program::block_size());
    ASSERT_TRUE(backing.has_value());
    Program program = Program::create(std::move(*backing), sine_program());
    auto built = ModularInstrument::build_reserved(program.clone(), 48000.0f, 4, pool, false);
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE((*built)->try_enable_staged_storage().has_value());
    // The instrument, its four voices, the twin and its four voices hold the program.
    EXPECT_EQ(program.strong_count(), 1u + 10u);
    // The test's handle goes first, so the instrument's destruction releases the last one. The
    // pool can reach zero only if the program block, the instrument and the twin have all given
    // back their credits.
    program.reset();
    built->reset();
    EXPECT_EQ(pool.used(), StorageSize{});
}

// --- staged block render -----------------------------------------------------------------

using ModularStagedDeathTest = ::testing::Test;

TEST_F(ModularStagedDeathTest, OrderViolationsAndMissingStorageEndTheProgram) {
    // In this style the child process runs the test binary again from the start of the test
    // instead of continuing from a fork. The program above is therefore built anew in each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Program program = shared(sine_program());
    const MusicalTransport transport;
    EXPECT_DEATH(
        {
            const Instrument m = staged(program);
            m->begin_block(transport, STAGED_BLOCK_FRAMES + 1);
        },
        "assertion failed: !state.attempted && frames <= STAGED_BLOCK_FRAMES");
    // A rendered frame stays attempted until it is committed or discarded, and a new block may not
    // begin in between. The pending frame would otherwise be lost with its voices already
    // advanced.
    EXPECT_DEATH(
        {
            const Instrument m = staged(program);
            m->begin_block(transport, 4);
            (void)m->render_pending_frame();
            m->begin_block(transport, 4);
        },
        "assertion failed: !state.attempted && frames <= STAGED_BLOCK_FRAMES");
    // After one commit the count is 1 in a block of 1 frame, so count < frames no longer holds and
    // another render is refused.
    EXPECT_DEATH(
        {
            const Instrument m = staged(program);
            m->begin_block(transport, 1);
            (void)m->render_pending_frame();
            m->commit_pending_frame();
            (void)m->render_pending_frame();
        },
        "assertion failed: !state.attempted && state.count < state.frames");
    // A commit needs a rendered frame. A discard does not, as the silent block test shows.
    EXPECT_DEATH(
        {
            const Instrument m = staged(program);
            m->begin_block(transport, 2);
            m->commit_pending_frame();
        },
        "assertion failed: state.attempted");
    // The sine program gets no twin by itself, so begin_block finds no storage to work with.
    EXPECT_DEATH(
        {
            const Instrument m = build(program);
            m->begin_block(transport, 2);
        },
        "cold staged storage");
    EXPECT_DEATH(
        {
            // A pool that holds the instrument and no more cannot take the twin.
            const auto recipe =
                synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 4);
            const ResourcePool exact =
                ResourcePool::create({recipe->total.bytes, recipe->total.allocations});
            auto tight =
                ModularInstrument::build_reserved(program.clone(), 48000.0f, 4, exact, false);
            (*tight)->enable_staged_storage();
        },
        "modular staged storage must be admitted");
}

TEST(ModularStagedBlock, ASilentBlockCommitsZerosAtTheReanchoredTransport) {
    const Instrument m = staged(shared(sine_program()));
    // The block's rate differs from the instrument's 48000, so the conversion of the transport can
    // be seen in the result.
    const MusicalTransport block{500, 1.0, 100.0, 44100.0, 1};
    // begin_block returns true when the block is silent. With a note sounding it returns false, as
    // the next test expects.
    EXPECT_TRUE(m->begin_block(block, 3));
    // Two of the three announced frames are committed, which shows that the slices follow the
    // committed count and not the length of the block.
    for (int frame = 0; frame < 2; ++frame) {
        const auto outcome = m->render_pending_frame();
        EXPECT_FALSE(outcome.failure.has_value());
        m->commit_pending_frame();
    }
    const auto frames = m->staged_frames();
    EXPECT_TRUE(frames.silent);
    EXPECT_EQ(std::vector<float>(frames.left.begin(), frames.left.end()),
              (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(frames.right.size(), 2u);
    // No per-frame advance and no offset: the block transport at the instrument rate.
    EXPECT_EQ(m->transport(), block.rebased_to(48000.0));
    // A discard with nothing attempted changes nothing.
    const MusicalTransport before = m->transport();
    m->discard_pending_frame();
    EXPECT_EQ(m->transport(), before);
    EXPECT_EQ(m->staged_frames().left.size(), 2u);
}

TEST(ModularStagedBlock, CommitsGiveSlicesOfTheirCountAndMatchTheStagedRender) {
    const Program program = shared(sine_program());
    // One instrument is stepped by hand and the other goes through render_staged, so equal samples
    // show that both follow the same sequence of begin, render and commit.
    const Instrument m = staged(program);
    const Instrument control = staged(program);
    for (ModularInstrument* i : {m.get(), control.get()}) {
        i->note_on(69, 0.0f, 0.8f);
    }
    EXPECT_FALSE(m->begin_block(m->transport(), 10));
    for (std::size_t k = 1; k <= 3; ++k) {
        EXPECT_FALSE(m->render_pending_frame().failure.has_value());
        m->commit_pending_frame();
        EXPECT_EQ(m->staged_frames().left.size(), k);
        EXPECT_EQ(m->staged_frames().right.size(), k);
    }
    const Buffers expected = rendered(*control, 3, true);
    const auto frames = m->staged_frames();
    EXPECT_FALSE(frames.silent);
    EXPECT_EQ(std::vector<float>(frames.left.begin(), frames.left.end()), expected.left);
    EXPECT_EQ(std::vector<float>(frames.right.begin(), frames.right.end()), expected.right);
    // Rules out that the comparison passed because both outputs were silent.
    EXPECT_NE(expected.left[2], 0.0f);
}

TEST(ModularStagedBlock, ANonfiniteFrameIsDiscardedBackToTheExactState) {
    ModularProgram mono = sine_program();
    mono.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{};
    for (const ModularProgram& source : {sine_program(), mono}) {
        const bool monophonic = !source.voice_mode.is_polyphonic();
        SCOPED_TRACE(monophonic ? "monophonic" : "pool");
        const Program program = shared(source);
        const Instrument m = staged(program);
        const Instrument control = staged(program);
        // Both instruments reach the same point in the middle of a block, with one of 8 frames
        // committed. The discard must then return to that point and not to the start of the block.
        for (ModularInstrument* i : {m.get(), control.get()}) {
            i->note_on(64, 0.0f, 0.8f);
            i->note_on(69, 0.0f, 0.6f);
            (void)rendered(*i, 100, true);
            i->begin_block(i->transport(), 8);
            i->render_pending_frame();
            i->commit_pending_frame();
        }

        const MusicalTransport before = m->transport();
        auto& loud = monophonic ? m->voices().monophonic()->voice().voice.level
                                : pool_voices(*m)[0].voice.level;
        const float target = loud.target;
        // An infinite level target spoils the output while the sources themselves succeed. The
        // failure is therefore reported for the instrument as a whole, with no voice slot or sub
        // step.
        loud.target = std::numeric_limits<float>::infinity();
        const auto outcome = m->render_pending_frame();
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(*outcome.failure,
                  (GraphRenderFailure{GraphRenderFailure::INSTRUMENT, 0,
                                      render_error::NONFINITE_SAMPLE, std::nullopt, std::nullopt}));
        EXPECT_TRUE(m->staged()->twin_copied[0]);
        EXPECT_FALSE(m->staged()->twin_transports); // no musical clock
        m->discard_pending_frame();
        // This has to follow the discard. The twin was copied while the infinite target was in
        // place, so a target mended earlier could be overwritten by the restored state.
        loud.target = target;
        EXPECT_EQ(m->staged()->count, 1u);
        EXPECT_EQ(m->transport(), before);
        EXPECT_EQ(m->transport(), control->transport());
        // Every voice is where the control's stands: the rest of the block, then more, alike.
        for (int frame = 1; frame < 8; ++frame) {
            // Frames 1 to 7 complete the block whose frame 0 was committed before the failure. The
            // discarded attempt does not use up a place in the block.
            ASSERT_FALSE(m->render_pending_frame().failure.has_value());
            m->commit_pending_frame();
            control->render_pending_frame();
            control->commit_pending_frame();
        }
        const auto a = m->staged_frames();
        const auto b = control->staged_frames();
        EXPECT_TRUE(std::equal(a.left.begin(), a.left.end(), b.left.begin(), b.left.end()));
        EXPECT_TRUE(std::equal(a.right.begin(), a.right.end(), b.right.begin(), b.right.end()));
        EXPECT_EQ(rendered(*m, 300, true).left, rendered(*control, 300, true).left);
        EXPECT_EQ(m->transport(), control->transport());
    }
}

TEST(ModularStagedBlock, TheFrameTwinTakesExactlyTheSoundingVoices) {
    const Instrument m = staged(shared(sine_program()), 6);
    // Slots 0 and 3 leave idle voices between and after the sounding ones, so a copy that took a
    // leading run of voices would not match the expected flags.
    for (const std::size_t slot : {0u, 3u}) {
        synth_core::testing::start_voice_note(pool_voices(*m)[slot].voice, 69.0f, 0.8f);
    }
    m->begin_block(m->transport(), 2);
    ASSERT_FALSE(m->render_pending_frame().failure.has_value());
    synth_core::voice::SoundingFlags expected{};
    expected[0] = expected[3] = true;
    EXPECT_EQ(m->staged()->twin_copied, expected);
    EXPECT_FALSE(m->staged()->twin_transports);
    EXPECT_EQ(twin_of(*m).active_voice_count(), 2u);
    m->discard_pending_frame();
    EXPECT_EQ(m->active_voice_count(), 2u);
}

TEST(ModularStagedBlock, TheStagedRenderRunsBlocksOf256AndMatchesTheOrdinaryRender) {
    const Program program = shared(sine_program());
    const Instrument m = staged(program);
    const Instrument plain = build(program);
    for (ModularInstrument* i : {m.get(), plain.get()}) {
        // The transport starts away from zero so that the advance is measured from a real
        // position, not one that a reset would also give.
        MusicalTransport transport{7, 0.5, 120.0, 48000.0, 1};
        i->set_transport(transport);
        i->note_on(57, 0.0f, 0.8f);
        i->note_on(69, 0.0f, 0.5f);
    }
    // Nothing to render: nothing changes.
    const MusicalTransport start = m->transport();
    EXPECT_FALSE(m->render_staged({}, std::span<float>{}).failure.has_value());
    EXPECT_EQ(m->transport(), start);

    const Buffers staged_out = rendered(*m, 600, true);
    EXPECT_EQ(m->staged()->frames, 88u); // 256, 256, then 88
    EXPECT_EQ(m->staged()->count, 88u);
    EXPECT_EQ(m->transport().frames_since_anchor, start.frames_since_anchor + 600);
    EXPECT_EQ(m->failed_staged_renders(), 0u);
    Buffers plain_out(600);
    // The ordinary render is cut at 200 and 400, the staged one at 256 and 512. Equal samples
    // therefore also show that the output does not depend on where blocks are divided.
    for (std::size_t h = 0; h < 600; h += 200) {
        plain->render(std::span<float>(plain_out.left).subspan(h, 200),
                      std::span<float>(plain_out.right).subspan(h, 200));
    }
    EXPECT_EQ(staged_out.left, plain_out.left);
    EXPECT_EQ(staged_out.right, plain_out.right);
    EXPECT_NE(staged_out.left[599], 0.0f);
    EXPECT_EQ(m->transport(), plain->transport());
}

TEST(ModularStagedBlock, AFailingFrameStopsTheRenderAfterTheFramesBeforeIt) {
    const Program program = shared(moment_program());
    const Instrument m = build(program);
    const Instrument control = build(program);
    // The program's checked source brings the staged storage at construction, so script_voice
    // finds a twin without asking for one. The control fails at 1000, far beyond the 9 frames it
    // renders.
    script_voice(*m, 2, 9);
    script_voice(*control, 2, 1000);
    const MusicalTransport start = m->transport();

    // The fill of 7 separates the three possible outcomes: added frames differ from 7 by the
    // sample, overwritten frames lose the 7, and untouched frames keep it.
    Buffers out(100, 7.0f);
    const auto report = m->render_staged(out.left, out.right);
    ASSERT_TRUE(report.failure.has_value());
    EXPECT_EQ(report.failure->outcome, GraphRenderFailure::NODE);
    EXPECT_EQ(report.failure->node, program->nodes[0].id);
    EXPECT_EQ(report.failure->error_kind, render_error::PHASE);
    EXPECT_EQ(report.failure->voice_slot, std::optional<uint8_t>{2});
    EXPECT_EQ(report.failure->sub_step, std::optional<uint8_t>{0});
    EXPECT_EQ(m->failed_staged_renders(), 1u);
    EXPECT_EQ(m->last_render_failure(), report.failure);
    // Nine frames were committed, 0 to 8, and the failing tenth moved neither the transport nor
    // the source's counter.
    EXPECT_EQ(m->transport().frames_since_anchor, start.frames_since_anchor + 9);
    EXPECT_EQ(scripted(pool_voices(*m)[2]).frames, 9u);

    const Buffers expected = rendered(*control, 9, true);
    for (std::size_t h = 0; h < 100; ++h) {
        if (h < 9) {
            // The render adds to what the buffer holds. From frame 9 on nothing is added, not even
            // from a partly rendered frame.
            ASSERT_EQ(out.left[h], 7.0f + expected.left[h]) << h;
            ASSERT_NE(out.left[h], 7.0f) << h;
        } else {
            ASSERT_EQ(out.left[h], 7.0f) << h;
            ASSERT_EQ(out.right[h], 7.0f) << h;
        }
    }
}

TEST(ModularStagedBlock, AFailingPoolVoiceStopsTheLaterVoicesAndNamesItsSlot) {
    const Instrument m = build(shared(moment_program()));
    // Slot 0 succeeds, slot 1 fails on its first frame and slot 3 comes after it, so this one
    // frame shows a voice before, at and behind the failure.
    script_voice(*m, 0, 1000);
    script_voice(*m, 1, 0);
    script_voice(*m, 3, 1000);
    m->begin_block(m->transport(), 4);
    const auto outcome = m->render_pending_frame();
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->voice_slot, std::optional<uint8_t>{1});
    EXPECT_EQ(scripted(pool_voices(*m)[0]).frames, 1u); // rendered before the failure
    EXPECT_EQ(scripted(pool_voices(*m)[3]).frames, 0u); // never reached
    // Read after the failed frame and before the discard. That it is unchanged afterwards shows
    // that the discard does not disturb a voice the frame never reached.
    const double level = pool_voices(*m)[3].voice.envelope.level();
    m->discard_pending_frame();
    EXPECT_EQ(scripted(pool_voices(*m)[0]).frames, 0u); // restored from the twin
    EXPECT_EQ(pool_voices(*m)[3].voice.envelope.level(), level);
    EXPECT_EQ(m->staged()->count, 0u);
}

// The fault mended: the ordinary render of a checked patch no longer drops its failure.
TEST(ModularStagedBlock, TheRenderCountsCheckedFailuresUnderFlushToZero) {
    const Program program = shared(moment_program());
    const Instrument m = build(program);
    m->note_on(69, 0.0f, 0.8f);
    const MusicalTransport start = m->transport();
    Buffers out(64);
    {
        // In this mode the moment source reports a phase error on its first frame, which gives a
        // real checked failure without a scripted source.
        synth_core::testing::FlushToZeroScope flush;
        m->render(out.left, out.right);
        m->render(out.left, out.right);
    }
    // Each call stops at its first failing frame and counts once, so two calls of 64 frames give 2
    // and not 128.
    EXPECT_EQ(m->failed_staged_renders(), 2u);
    ASSERT_TRUE(m->last_render_failure().has_value());
    const GraphRenderFailure& failure = *m->last_render_failure();
    EXPECT_EQ(failure.outcome, GraphRenderFailure::NODE);
    EXPECT_EQ(failure.node, program->nodes[0].id);
    EXPECT_EQ(failure.error_kind, render_error::PHASE);
    EXPECT_EQ(failure.voice_slot.has_value(), true);
    // No frame was committed, so the transport has not moved, the output is still zero and the
    // note still sounds. A later render can try the same frame again.
    EXPECT_EQ(m->transport(), start);
    EXPECT_EQ(out.left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(m->active_voice_count(), 1u);
}

TEST(ModularStagedBlock, StagedCallsAndCopiesAllocateNothing) {
    const Program program = shared(sine_program());
    const Instrument m = staged(program, 8);
    for (uint8_t key : {57, 60, 64, 69}) {
        m->note_on(key, 0.0f, 0.8f);
    }
    Buffers out(600);
    const Instrument checked = build(shared(moment_program()));
    checked->note_on(69, 0.0f, 0.8f);
    // Counting starts here, so the instruments, their twins and the output buffers have to exist
    // already. Anything built below this line would be counted.
    base_core::testing::CountAllocations counter;
    (void)m->render_staged(out.left, out.right);
    m->begin_block(m->transport(), 4);
    (void)m->render_pending_frame();
    m->commit_pending_frame();
    (void)m->render_pending_frame();
    m->discard_pending_frame();
    (void)m->staged_frames();
    EXPECT_EQ(twin_of(*m).copy_checkpoint_from(*m), CheckpointCopy::Copied);
    {
        // The failing path is measured too, since recording a failure and restoring from the twin
        // also happen during a render.
        synth_core::testing::FlushToZeroScope flush;
        checked->render(out.left, out.right);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().frees, 0u);
}

// --- in an engine -------------------------------------------------------------------------

// A one-track engine playing `m`, two notes started on it.
synth_core::engine::EngineState engine_of(Instrument m) {
    synth_core::engine::EngineSetup setup;
    setup.tracks.push_back(engine_test::track());
    synth_core::engine::EngineState engine = engine_test::build(std::move(setup));
    m->note_on(57, 0.0f, 0.8f);
    m->note_on(69, 0.0f, 0.6f);
    // Replaces the instrument that the engine was built with. The notes were started on the new
    // one before, so it is sounding when the first block is rendered.
    engine.tracks[0].instrument = std::move(m);
    return engine;
}

TEST(ModularStagedEngine, ATrackGivenStagedStorageRendersTheSameBitsThroughStagedBlocks) {
    for (const uint8_t quality : {0, 1}) {
        // The conversion to int makes the trace print a number, because a uint8_t would be
        // streamed as a character.
        SCOPED_TRACE(int{quality});
        // The factory builds the modular instrument of each engine's track.
        const auto engine_of_spec = [quality](bool slot_2) {
            synth_core::engine::EngineSetup setup;
            setup.tracks.push_back(
                engine_test::track({}, 1.0f, engine_test::modular_spec(quality)));
            synth_core::engine::EngineState engine = engine_test::build(std::move(setup));
            synth_core::instrument::Instrument& m = *engine.tracks[0].instrument;
            // This request is the one difference between the two engines, so any difference in
            // their output comes from the staged path.
            if (slot_2) {
                EXPECT_EQ(m.try_enable_staged_storage(), true);
            }
            m.note_on(57, 0.0f, 0.8f);
            m.note_on(69, 0.0f, 0.6f);
            return engine;
        };
        synth_core::engine::EngineState staged = engine_of_spec(true);
        synth_core::engine::EngineState plain = engine_of_spec(false);
        // The pointer refers to the instrument inside the engine, which keeps its track's
        // instrument for the rest of this pass.
        synth_core::instrument::StagedBlockRender* staged_track =
            staged.tracks[0].instrument->staged_render();
        ASSERT_NE(staged_track, nullptr);
        EXPECT_TRUE(synth_core::engine::has_staged_sources(staged));
        EXPECT_FALSE(synth_core::engine::has_staged_sources(plain));
        // A block of 300 frames is rendered as 256 and then 44, so every pass covers a full and a
        // partial staged block. The nonzero check on the last sample keeps silence from passing as
        // a match.
        for (int block = 0; block < 4; ++block) {
            Buffers a(300);
            Buffers b(300);
            staged.render_offline_block(a.left, a.right);
            plain.render_offline_block(b.left, b.right);
            ASSERT_EQ(a.left, b.left) << block;
            ASSERT_EQ(a.right, b.right) << block;
            ASSERT_NE(a.left[299], 0.0f) << block;
            // The last sub-block of 44 frames came from the staged storage.
            EXPECT_EQ(staged_track->staged_frames().left.size(), 44u);
        }
        EXPECT_EQ(staged.telemetry->fault_counter.load(), 0u);
    }
}

TEST(ModularStagedEngine, ACheckedTrackUnderFlushToZeroFaultsAtEveryBlocksFirstFrame) {
    const Program program = shared(moment_program());
    synth_core::engine::EngineState engine = engine_of(build(program));
    // The mode stays on for all three blocks, so the source has no chance to recover between them.
    synth_core::testing::FlushToZeroScope flush;
    for (uint64_t block = 1; block <= 3; ++block) {
        Buffers out(128, 5.0f);
        const std::vector<synth_core::engine::TimedEngineCommand> none;
        const auto outcome = engine.render_block(out.left, out.right, none);
        // A failing track is not an error of the call. The call returns an outcome, and the fault
        // is described in its status and fault fields.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->status, synth_core::engine::render::RenderOutcome::TRACK_FAULT);
        EXPECT_EQ(outcome->fault_frame, 0u);
        EXPECT_EQ(outcome->completed_frames, 0u);
        EXPECT_EQ(outcome->fault.failure.node, program->nodes[0].id);
        EXPECT_EQ(outcome->fault.cause, render_error::PHASE);
        // The counter equals the block number, so a fault is counted once per block and the track
        // is tried again in the next one.
        EXPECT_EQ(engine.telemetry->fault_counter.load(), block);
    }
}

} // namespace

} // namespace modular_staged_test
