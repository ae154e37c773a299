// The engine's mapping continuation on a running modular instrument: the instrument's own
// preflight and the work model of the new program decide, the install happens between
// blocks on the same instrument, and the record goes home with what it gave up.
#include "synth_core/engine/engine/tracks/tracks.hpp"
#include "synth_core/modular/host/mapping/mapping_install.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/mapping_fixture.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"

#include "replacement_support.hpp"

#include <gtest/gtest.h>

namespace modular_mapping_engine_test {

using namespace synth_core;
using namespace replacement_test;
using replacement::post_replacement;

namespace {

using modular::host::MappingInstall;
using modular::host::ModularInstrument;
using modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

engine::budget::GraphWork work_of(uint64_t first) {
    engine::budget::GraphWork work;
    work.counters[0] = first;
    work.counters[18] = 3;
    return work;
}

ModularProgram program_at(float depth, uint64_t work) {
    ModularProgram p = synth_core::testing::sine_vca_program(depth);
    p.work = work_of(work);
    return p;
}

TEST(MappingContinuationEngine, ARunningModularTrackTakesItsRemappedProgram) {
    EngineState engine = enabled(build(silent_tracks(1)));
    ReplacementHandles handles = handles_of(engine);
    auto built =
        ModularInstrument::build(Program::create(std::nullopt, program_at(0.25f, 7)), 48000.0f, 4);
    ASSERT_TRUE(built.has_value());
    const ModularInstrument* running = built->get();
    (*built)->note_on(69, 0.0f, 0.8f);
    engine.tracks[0].work_model = running->work_model();
    engine.tracks[0].instrument = std::move(*built);
    const std::vector<float> before = render_blocks(engine, 4);
    const ModularProgram* old_program = &*running->program();

    // Posts a continuation to `next`, renders a block and takes the group home.
    const auto continuation = [&](ModularProgram next, float rate) {
        auto record = synth_core::testing::MappingFixture::prepare(*running, std::move(next), {});
        record->sample_rate = rate;
        // The compiled program the entry names, whose work model must equal the track's.
        Program program = record->new_program.clone();
        auto group = std::make_unique<ReplacementGroup>();
        group->entry_list.push_back(replacement::prepare_continuation(
            *handles.shared, 1, 0, GenerationBound::ExpectedGeneration, engine.tracks[0].generation,
            std::move(program), {}, instrument::MappingInstallData(std::move(record))));
        EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);
        render_blocks(engine, 1);
        auto home = take_home(handles.mailbox);
        EXPECT_EQ(home.size(), 1u);
        return home;
    };

    // The instrument's preflight refuses first; then the work model must be the track's.
    const auto foreign = continuation(program_at(0.5f, 7), 44100.0f);
    ASSERT_TRUE(foreign[0]->entry_list[0].refusal.has_value());
    EXPECT_EQ(foreign[0]->entry_list[0].refusal->message(),
              "mapping continuation belongs to a different installed source");
    const auto other_model = continuation(program_at(0.5f, 8), 48000.0f);
    ASSERT_TRUE(other_model[0]->entry_list[0].refusal.has_value());
    EXPECT_EQ(other_model[0]->entry_list[0].refusal->code(), 14u);
    EXPECT_EQ(&*running->program(), old_program);
    EXPECT_EQ(engine.tracks[0].generation, 0u);

    const auto home = continuation(program_at(0.5f, 7), 48000.0f);
    const ReplacementEntry& entry = home[0]->entry_list[0];
    EXPECT_FALSE(entry.refusal.has_value());
    // The same instrument plays on under the new program, at the new generation.
    EXPECT_EQ(engine.tracks[0].instrument.get(), running);
    EXPECT_EQ(engine.tracks[0].generation, 1u);
    EXPECT_FALSE(engine.tracks[0].old_tails[0].occupied());
    EXPECT_NE(&*running->program(), old_program);
    EXPECT_EQ(running->effective().rows[1].at(0).as_binary64(), 0.5);
    // The record came home installed, holding the old program for release here.
    ASSERT_NE(entry.mapping_install.record, nullptr);
    EXPECT_TRUE(entry.mapping_install.record->installed);
    EXPECT_EQ(&**entry.mapping_install.record->live_program, old_program);
    const std::vector<float> after = render_blocks(engine, 8);
    EXPECT_GT(peak(std::span<const float>(after).subspan(1024)),
              1.5f * peak(std::span<const float>(before).subspan(512)));
}

} // namespace

} // namespace modular_mapping_engine_test
