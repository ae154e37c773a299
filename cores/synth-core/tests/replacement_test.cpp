// Live track replacement: enabling it, preparing groups, the all-or-nothing commit at a
// block boundary and the old tails that ring on afterwards.
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"
#include "synth_core/engine/output/recording/command_recording.hpp"
#include "synth_core/testing/fake_modular_instrument.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"

#include "replacement_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace replacement_test {

using namespace synth_core;
using namespace synth_core::engine;
using namespace replacement_test;
using replacement::post_replacement;
using replacement::prepare_entry;
using replacement::prepare_replacement;
using source_program::SourcePublication;
namespace fixtures = synth_core::testing;

namespace {

ReplacementError error_of(ReplacementError::MissingTrack cause) {
    return ReplacementError{cause};
}

// Posts the group, renders one block and takes it home: the refusal every entry carries
// (they must agree), or none when the group committed.
std::optional<ReplacementError> outcome_of(EngineState& engine, ReplacementHandles& handles,
                                           std::unique_ptr<ReplacementGroup> group) {
    EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);
    render_blocks(engine, 1);
    auto home = take_home(handles.mailbox);
    EXPECT_EQ(home.size(), 1u);
    if (home.empty()) {
        return std::nullopt;
    }
    const auto& entries = home[0]->entry_list;
    for (const ReplacementEntry& entry : entries) {
        EXPECT_EQ(entry.refusal, entries[0].refusal);
    }
    return entries[0].refusal;
}

budget::GraphWork work_of(uint64_t first) {
    budget::GraphWork work;
    work.counters[0] = first;
    return work;
}

InstrumentSpec modular_with(synth_core::modular::storage::ModularProgram program) {
    return fixtures::modular_spec_of(fixtures::share_program(std::move(program)));
}

} // namespace

TEST(TrackReplacementSetup, EnablingChecksItsArgumentsAndTheEngine) {
    const std::pair<uint64_t, float> invalid[] = {{0, 0.0f},  {65, 0.0f}, {4, 70000.0f},
                                                  {4, -1.0f}, {4, NAN},   {4, INFINITY}};
    for (const auto& [capacity, reservation] : invalid) {
        auto refused = enable_track_replacement(build(silent_tracks(1)), capacity, reservation);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code(), 6u);
        EXPECT_EQ(refused.error().message(),
                  "invalid replacement latency reservation or tail capacity");
    }
    EXPECT_TRUE(enable_track_replacement(build(silent_tracks(1)), 64, 65536.0f).has_value());

    const std::string too_late = "track replacement must be enabled before rendering, sounding "
                                 "notes or publishing telemetry";
    EngineState rendered = build(silent_tracks(1));
    render_blocks(rendered, 1);
    EngineState sounding = build(silent_tracks(1));
    sounding.tracks[0].instrument->note_on(60, 0.0f, 0.8f);
    EngineState shared = build(silent_tracks(1));
    const auto reader = shared.telemetry;
    EngineState twice = enabled(build(silent_tracks(1)));
    for (EngineState* engine : {&rendered, &sounding, &shared, &twice}) {
        auto refused = enable_track_replacement(std::move(*engine), 4, 0.0f);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code(), 7u);
        EXPECT_EQ(refused.error().message(), too_late);
    }

    // A track whose instrument is slower than the reservation.
    EngineSetup setup = silent_tracks(1);
    setup.tracks.push_back(track({}, 1.0f, modular_spec(1)));
    auto slow = enable_track_replacement(build(std::move(setup)), 4, 10.0f);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().message(), "instrument latency 19 exceeds reserved native ceiling 10");

    // Enabled: every track gets its slots and an alignment to the reservation + 32 frames.
    EngineSetup mixed = silent_tracks(1);
    mixed.tracks.push_back(track({}, 1.0f, modular_spec(1)));
    EngineState engine = enabled(build(std::move(mixed)), 3, 20.5f);
    EXPECT_EQ(engine.replacement.state, 0);
    for (const EngineTrack& t : engine.tracks) {
        EXPECT_EQ(t.old_tails.size(), 3u);
    }
    EXPECT_EQ(engine.tracks[0].alignment.delay, 52.5f);
    EXPECT_EQ(engine.tracks[1].alignment.delay, 33.5f);
    EXPECT_EQ(engine.telemetry->plan_latency.load(), 52.5f);
    const ReplacementHandles handles = handles_of(engine);
    EXPECT_EQ(handles.shared->tail_capacity, 3u);
    EXPECT_EQ(handles.shared->latency_ceiling, 20.5f);
    EXPECT_EQ(handles.shared->plan_latency, 52.5f);
    EXPECT_EQ(handles.shared->track_count(), 2u);
    EXPECT_EQ(handles.mailbox.slot_count(), 64u);
    EXPECT_EQ(handles.telemetry, engine.telemetry);
    EXPECT_FALSE(replacement_handles(build(silent_tracks(1))).has_value());
    // Every engine stream has its own identity.
    EXPECT_NE(handles_of(enabled(build(silent_tracks(1)))).shared->stream, handles.shared->stream);
}

TEST(TrackReplacementPreparation, GroupsAreCheckedBeforeAnythingIsBuilt) {
    EngineState engine = enabled(build(silent_tracks(20)), 16, 20.0f);
    const ReplacementShared& shared = *handles_of(engine).shared;
    const InstrumentSpec fm = fm_spec();
    const auto request = [&](uint64_t t) {
        return ReplacementRequest{GenerationBound::AnyGeneration, 0, fm, t};
    };

    auto empty = prepare_replacement(shared, 1, {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "replacement group has 0 tracks; expected 1..=16");
    std::vector<ReplacementRequest> seventeen;
    for (uint64_t t = 0; t < 17; ++t) {
        seventeen.push_back(request(t));
    }
    auto large = prepare_replacement(shared, 1, seventeen);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().message(), "replacement group has 17 tracks; expected 1..=16");
    seventeen.pop_back();
    EXPECT_TRUE(prepare_replacement(shared, 1, seventeen).has_value());

    const ReplacementRequest repeated[] = {request(1), request(2), request(3), request(2)};
    auto twice = prepare_replacement(shared, 1, repeated);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message(), "replacement group repeats track 2");

    const ReplacementRequest missing[] = {request(1), request(25)};
    auto absent = prepare_replacement(shared, 1, missing);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), error_of({25}));
    EXPECT_EQ(absent.error().message(), "track 25 does not exist");

    // Latency above the ceiling (quality 2: 24.5 frames).
    const InstrumentSpec slow = modular_spec(2);
    auto late =
        prepare_entry(shared, 1, ReplacementRequest{GenerationBound::AnyGeneration, 0, slow, 0});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "instrument latency 24.5 exceeds reserved native ceiling 20");

    // A prepared entry: kind by work model, the alignment to the plan latency, unit gain.
    const InstrumentSpec quality_one = unmodelled_modular_spec(1);
    auto entry = prepare_entry(
        shared, 7, ReplacementRequest{GenerationBound::ExpectedGeneration, 3, quality_one, 4});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->kind, ReplacementEntry::NEW_WITHOUT_WORK_MODEL);
    EXPECT_EQ(entry->generation_bound, GenerationBound::ExpectedGeneration);
    EXPECT_EQ(entry->expected_generation, 3u);
    EXPECT_EQ(entry->graph.alignment.delay, 52.0f - 19.0f);
    EXPECT_EQ(entry->graph.gain.current, 1.0);
    EXPECT_EQ(entry->status(), 15u);
    EXPECT_EQ(entry->plan.continuation, replacement::CommitPlan::NONE);
    EXPECT_EQ(entry->request_identity, 7u);
    EXPECT_EQ(entry->engine_stream, shared.stream);
    synth_core::modular::storage::ModularProgram modelled = fixtures::small_program();
    modelled.work = work_of(3);
    const InstrumentSpec with_model = modular_with(modelled);
    EXPECT_EQ(prepare_entry(shared, 1,
                            ReplacementRequest{GenerationBound::AnyGeneration, 0, with_model, 0})
                  ->kind,
              ReplacementEntry::NEW_WITH_WORK_MODEL);

    // A track an MPE input feeds needs independent notes and global expression.
    ReplacementShared mpe = shared;
    mpe.mpe_tracks[5] = 1;
    auto refused = prepare_entry(mpe, 1, request(5));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "prepared instrument does not support this track's MPE input");
    const InstrumentSpec modular = modular_spec(0);
    EXPECT_TRUE(
        prepare_entry(mpe, 1, ReplacementRequest{GenerationBound::AnyGeneration, 0, modular, 5})
            .has_value());
}

TEST(TrackReplacementPreparation, APoolRefusalLeavesThePoolAsItWas) {
    const auto pool = dsp_core::memory::ResourcePool::create({64 << 20, 100000});
    EngineSetup setup;
    setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    auto built = build_engine_state(48000.0f, std::move(setup), pool);
    ASSERT_TRUE(built.has_value());
    EngineState engine = enabled(std::move(*built), 4, 0.0f);
    const ReplacementShared& shared = *handles_of(engine).shared;

    // Room for one more instrument and its alignment line (32 frames of 8 bytes), not two.
    const auto each = fixtures::modular_instrument_storage(fixtures::small_program());
    const uint64_t room = each.bytes + 32 * 8 + each.bytes / 2;
    const auto filler = pool.reserve({(64 << 20) - pool.used().bytes - room, 0});
    ASSERT_TRUE(filler.has_value());
    const auto before = pool.used();

    const InstrumentSpec fits = modular_spec(0);
    const ReplacementRequest requests[] = {{GenerationBound::AnyGeneration, 0, fits, 0},
                                           {GenerationBound::AnyGeneration, 0, fits, 1}};
    auto refused = prepare_replacement(shared, 1, requests);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), 4u);
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(pool.used(), before);

    // Admitted: the instrument's storage and its alignment line.
    auto group = prepare_replacement(shared, 1, std::span(requests, 1));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(pool.used().bytes, before.bytes + each.bytes + 32 * 8);
    EXPECT_EQ(pool.used().allocations, before.allocations + each.allocations + 1);
    // Non-modular instruments have no admitted layout.
    const InstrumentSpec fm_model = fm_spec();
    auto fm = prepare_entry(shared, 1,
                            ReplacementRequest{GenerationBound::AnyGeneration, 0, fm_model, 0});
    ASSERT_FALSE(fm.has_value());
    EXPECT_EQ(fm.error().message(), "this instrument has no admitted synthesis storage layout");
    group->reset();
    EXPECT_EQ(pool.used(), before);
}

TEST(TrackReplacementCommit, ANewerPostSupersedesThePendingGroup) {
    EngineState engine = enabled(build(silent_tracks(2)));
    ReplacementHandles handles = handles_of(engine);
    auto first = group_of(*handles.shared, {0});
    first->source =
        SourcePublication::make(SourcePublication::PUBLISH, handles.shared->stream, nullptr, 0);
    EXPECT_EQ(post_replacement(handles.mailbox, std::move(first)).batch, nullptr);
    auto displaced =
        post_replacement(handles.mailbox, group_of(*handles.shared, {0}, modular_spec(0)));
    ASSERT_FALSE(displaced.refused);
    ASSERT_NE(displaced.batch, nullptr);
    EXPECT_EQ(displaced.batch->entry_list[0].status(), 16u);
    EXPECT_EQ(displaced.batch->entry_list[0].refusal->message(),
              "a newer pending replacement superseded this request");
    EXPECT_EQ(displaced.batch->source.status, 35u);
    EXPECT_EQ(displaced.batch->source.error->message(),
              "a later source publication superseded this request");

    const TelemetryBlock& telemetry = *handles.telemetry;
    EXPECT_EQ(telemetry.generations[0].load(), 0u);
    EXPECT_EQ(telemetry.independent_notes[0].load(), 0);
    render_blocks(engine, 1);
    auto home = take_home(handles.mailbox);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->entry_list[0].status(), 20u);
    EXPECT_EQ(home[0]->entry_list[0].committed_generation, 1u);
    EXPECT_EQ(engine.tracks[0].generation, 1u);
    EXPECT_EQ(telemetry.generations[0].load(), 1u);
    EXPECT_EQ(telemetry.independent_notes[0].load(), 1);
    EXPECT_EQ(telemetry.global_expression[0].load(), 1);
    EXPECT_EQ(telemetry.generations[1].load(), 0u);
    EXPECT_EQ(telemetry.independent_notes[1].load(), 0);

    // A displaced group without a source part keeps "absent".
    EXPECT_EQ(post_replacement(handles.mailbox, group_of(*handles.shared, {1})).batch, nullptr);
    auto again = post_replacement(handles.mailbox, group_of(*handles.shared, {1}));
    ASSERT_NE(again.batch, nullptr);
    EXPECT_EQ(again.batch->entry_list[0].status(), 16u);
    EXPECT_EQ(again.batch->source.status, SourcePublication::ABSENT);

    // After the engine has gone a post comes back refused.
    auto late = group_of(*handles.shared, {1});
    engine = EngineState();
    auto refused = post_replacement(handles.mailbox, std::move(late));
    EXPECT_TRUE(refused.refused);
    ASSERT_NE(refused.batch, nullptr);
    EXPECT_EQ(refused.batch->entry_list[0].status(), 15u);
}

TEST(TrackReplacementCommit, OneMissingTrackRefusesTheWholeGroupAndChangesNothing) {
    const auto make = [] {
        EngineSetup setup;
        for (uint8_t t = 0; t < 3; ++t) {
            setup.tracks.push_back(track({{0, 3000, 0.0f, 0.7f, static_cast<uint8_t>(50 + t)},
                                          {2000, 3000, 0.0f, 0.7f, static_cast<uint8_t>(60 + t)}}));
        }
        setup.start_transport = TransportCommand::start();
        return enabled(build(std::move(setup)));
    };
    EngineState engine = make();
    EngineState control = make();
    ReplacementHandles handles = handles_of(engine);
    std::vector<const instrument::Instrument*> before;
    for (const EngineTrack& t : engine.tracks) {
        before.push_back(t.instrument.get());
    }
    auto group = group_of(*handles.shared, {0, 1, 2});
    group->entry_list[2].track = 9;
    EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);

    const auto out = render_blocks(engine, 24);
    const auto expected = render_blocks(control, 24);
    EXPECT_GT(peak(out), 0.01f);
    EXPECT_EQ(out, expected); // bit for bit
    auto home = take_home(handles.mailbox);
    ASSERT_EQ(home.size(), 1u);
    for (const ReplacementEntry& entry : home[0]->entry_list) {
        EXPECT_EQ(entry.refusal, error_of({9}));
        EXPECT_EQ(entry.refusal->message(), "track 9 does not exist");
    }
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(engine.tracks[t].instrument.get(), before[t]);
        EXPECT_EQ(engine.tracks[t].generation, 0u);
        EXPECT_EQ(handles.telemetry->generations[t].load(), 0u);
    }
}

TEST(TrackReplacementCommit, Refusals) {
    const auto sounding_tone = [](EngineState& engine, uint64_t track) {
        auto tone = std::make_unique<synth_core::testing::ToneInstrument>();
        tone->note_on(60, 0.0f, 0.8f);
        engine.tracks[track].instrument = std::move(tone);
    };
    {
        SCOPED_TRACE("every old-tail slot is taken");
        EngineState engine = enabled(build(silent_tracks(1)), 1);
        ReplacementHandles handles = handles_of(engine);
        sounding_tone(engine, 0);
        EXPECT_EQ(post_replacement(handles.mailbox, group_of(*handles.shared, {0})).batch, nullptr);
        render_blocks(engine, 1);
        EXPECT_TRUE(engine.tracks[0].old_tails[0].occupied()); // the group stays out
        const auto full = outcome_of(engine, handles, group_of(*handles.shared, {0}));
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(full->message(), "no reserved old-tail slot is available");
    }
    {
        SCOPED_TRACE("an instrument without a work model under a work budget");
        EngineState engine = enabled(build(silent_tracks(1)));
        ReplacementHandles handles = handles_of(engine);
        engine.work_budget = budget::WorkBudget{};
        const auto refused = outcome_of(engine, handles, group_of(*handles.shared, {0}));
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->message(),
                  "prepared instrument has no graph work model under the active budget");
    }
    {
        SCOPED_TRACE("mapping continuations");
        // The tracks' running instruments answer the continuation as a test chooses.
        synth_core::modular::storage::ModularProgram program = fixtures::small_program();
        program.work = work_of(5);
        EngineSetup setup;
        setup.tracks.push_back(track({}, 1.0f, modular_with(program)));
        setup.tracks.push_back(track({}, 1.0f, modular_with(program)));
        EngineState built = build(std::move(setup));
        std::vector<fixtures::FakeModularInstrument*> fakes;
        for (EngineTrack& t : built.tracks) {
            auto fake = std::make_unique<fixtures::FakeModularInstrument>();
            fake->work = t.work_model;
            fakes.push_back(fake.get());
            t.instrument = instrument::wrap_instrument(std::move(fake));
        }
        fakes[1]->mapping_error = instrument::MappingContinuationError{
            instrument::MappingContinuationFault::IncompatibleTopology};
        EngineState engine = enabled(std::move(built));
        ReplacementHandles handles = handles_of(engine);
        const auto continuation = [&](uint64_t t,
                                      synth_core::modular::storage::ModularProgram with) {
            auto group = std::make_unique<ReplacementGroup>();
            group->entry_list.push_back(replacement::prepare_continuation(
                *handles.shared, 1, t, GenerationBound::ExpectedGeneration,
                engine.tracks[t].generation, fixtures::share_program(std::move(with))));
            return group;
        };
        synth_core::modular::storage::ModularProgram other = program;
        other.work = work_of(6);
        const auto model = outcome_of(engine, handles, continuation(0, other));
        ASSERT_TRUE(model.has_value());
        EXPECT_EQ(model->code(), 14u);
        const auto topology = outcome_of(engine, handles, continuation(1, program));
        ASSERT_TRUE(topology.has_value());
        EXPECT_EQ(topology->code(), 3u);
        EXPECT_EQ(topology->message(), "mapping continuation requires the same DSP topology");
        EXPECT_EQ(fakes[1]->mappings_installed, 0u);
        // The same model continues on the running instrument: no old tail, a new generation.
        const instrument::Instrument* running = engine.tracks[0].instrument.get();
        EXPECT_EQ(outcome_of(engine, handles, continuation(0, program)), std::nullopt);
        EXPECT_EQ(engine.tracks[0].instrument.get(), running);
        EXPECT_EQ(engine.tracks[0].generation, 1u);
        EXPECT_FALSE(engine.tracks[0].old_tails[0].occupied());
        EXPECT_EQ(fakes[0]->mappings_installed, 1u);
    }
    {
        SCOPED_TRACE("a stale generation, another engine's entry");
        EngineState engine = enabled(build(silent_tracks(1)));
        ReplacementHandles handles = handles_of(engine);
        EXPECT_EQ(outcome_of(engine, handles,
                             group_of(*handles.shared, {0}, fm_spec(),
                                      GenerationBound::ExpectedGeneration, 0)),
                  std::nullopt);
        const auto stale = outcome_of(
            engine, handles,
            group_of(*handles.shared, {0}, fm_spec(), GenerationBound::ExpectedGeneration, 0));
        ASSERT_TRUE(stale.has_value());
        EXPECT_EQ(stale->message(), "track generation differs: expected 0, actual 1");
        const EngineState other = enabled(build(silent_tracks(1)));
        const auto foreign = outcome_of(engine, handles, group_of(*handles_of(other).shared, {0}));
        ASSERT_TRUE(foreign.has_value());
        EXPECT_EQ(foreign->message(), "replacement belongs to another engine stream");
    }
    {
        SCOPED_TRACE("too few free mailbox slots");
        EngineState engine = enabled(build(silent_tracks(16)), 16);
        ReplacementHandles handles = handles_of(engine);
        std::vector<uint64_t> all(16);
        for (uint64_t t = 0; t < 16; ++t) {
            all[t] = t;
        }
        // Groups that went home hold their slots until they are reclaimed: 63 of 64.
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(post_replacement(handles.mailbox, group_of(*handles.shared, all)).batch,
                      nullptr);
            render_blocks(engine, 1);
        }
        all.pop_back();
        EXPECT_EQ(post_replacement(handles.mailbox, group_of(*handles.shared, all)).batch, nullptr);
        render_blocks(engine, 1);
        EXPECT_EQ(post_replacement(handles.mailbox, group_of(*handles.shared, {3, 4})).batch,
                  nullptr);
        render_blocks(engine, 1);
        auto home = take_home(handles.mailbox);
        ASSERT_EQ(home.size(), 5u);
        const auto refused = std::find_if(home.begin(), home.end(), [](const auto& group) {
            return group->entry_list.size() == 2;
        });
        ASSERT_NE(refused, home.end());
        for (const ReplacementEntry& entry : (*refused)->entry_list) {
            EXPECT_EQ(entry.status(), 15u);
        }
        EXPECT_EQ(engine.tracks[3].generation, 4u);
    }
}

namespace {

struct ProbeLog {
    std::vector<uint8_t> note_offs;
    uint64_t stop_alls = 0;
    std::thread::id died_on;
};

// A decaying tone that logs its key releases and stops, plays identity 9 while it sounds,
// and notes the thread it is destroyed on.
class TailProbe final : public instrument::Instrument {
public:
    explicit TailProbe(ProbeLog& log) : log_(log) { log_.note_offs.reserve(16); }
    ~TailProbe() override { log_.died_on = std::this_thread::get_id(); }

    bool is_note_active(instrument::NoteIdentity identity) const override {
        return identity == 9 && !tone_.is_silent();
    }
    void note_on(uint8_t key, float cents, float velocity) override {
        tone_.note_on(key, cents, velocity);
    }
    void note_off(uint8_t key) override {
        log_.note_offs.push_back(key);
        tone_.note_off(key);
    }
    void release_all() override { tone_.release_all(); }
    void stop_all() override {
        ++log_.stop_alls;
        tone_.stop_all();
    }
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        tone_.render(left, right);
    }
    bool is_silent() const override { return tone_.is_silent(); }
    uint64_t active_voice_count() const override { return tone_.active_voice_count(); }
    bool is_key_active(uint8_t key) const override { return tone_.is_key_active(key); }
    void reset() override { tone_.reset(); }

private:
    ProbeLog& log_;
    synth_core::testing::ToneInstrument tone_;
};

struct TailRun {
    std::vector<float> out;
    std::size_t commit_frame = 0;
    std::size_t released_frame = 0;
};

// Track 0 plays keys 60 and 64 on a tail probe; at block 2 a group gives it a new
// instrument (a logging fake). With `staged`, a silent staged source on track 1 makes the
// engine render in its staged form.
TailRun run_tail(bool staged, ProbeLog& log, bool gain_and_stop) {
    EngineSetup setup;
    setup.tracks.push_back(track({{0, 480000, 0.0f, 0.8f, 60}, {0, 480000, 0.0f, 0.8f, 64}}));
    setup.tracks.push_back(track());
    setup.start_transport = TransportCommand::start();
    EngineState engine = build(std::move(setup));
    engine.tracks[0].instrument = std::make_unique<TailProbe>(log);
    if (staged) {
        auto source = std::make_unique<synth_core::testing::StagedInstrument>();
        source->value = 0.0f;
        source->silent_stage = true;
        engine.tracks[1].instrument = std::move(source);
    }
    engine = enabled(std::move(engine), 2);
    ReplacementHandles handles = handles_of(engine);

    TailRun run;
    run.out = render_blocks(engine, 2);
    auto group = group_of(*handles.shared, {0});
    synth_core::testing::FakeAnswers answers;
    answers.independent_notes = true;
    auto fake = std::make_unique<FakeInstrument>(answers);
    FakeInstrument* incoming = fake.get();
    incoming->calls.reserve(1 << 16); // the fake logs every call: room for all of them
    group->entry_list[0].graph.instrument = std::move(fake);
    EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);

    const std::vector<TimedEngineCommand> gain = {{track_gain_command(0.5f, 0), 0}};
    const std::vector<TimedEngineCommand> stop = {
        {voice_event_command(instrument::voice_event::StopAll{}, 0), 0}};
    std::vector<float> left(256), right(256);
    run.commit_frame = run.out.size();
    run.out.reserve(run.out.size() + 256 * 200);
    base_core::testing::AllocationCounts counts;
    bool occupied_at_commit = false;
    double tail_gain = 0.0;
    bool nine_started = true;
    bool ten_started = false;
    {
        // Every audio-side step from the commit to the tail's release.
        base_core::testing::CountAllocations counting;
        for (int block = 0; block < 200 && run.released_frame == 0; ++block) {
            std::span<const TimedEngineCommand> commands;
            if (gain_and_stop && block == 4) {
                commands = gain;
            }
            if (gain_and_stop && block == 8) {
                // The tail still plays identity 9: only identity 10 may start.
                nine_started = route_voice_event(
                    engine, 0, instrument::voice_event::Start{{{}, 9, 0.0f, 0.8f, 70}});
                ten_started = route_voice_event(
                    engine, 0, instrument::voice_event::Start{{{}, 10, 0.0f, 0.8f, 71}});
                commands = stop;
            }
            (void)engine.render_block(left, right, commands);
            run.out.insert(run.out.end(), left.begin(), left.end());
            if (block == 0) {
                occupied_at_commit = engine.tracks[0].old_tails[0].occupied();
            }
            if (gain_and_stop && block == 4) {
                tail_gain = engine.tracks[0].old_tails[0].tail().gain.target;
            }
            if (!engine.tracks[0].old_tails[0].occupied()) {
                run.released_frame = run.out.size();
            }
        }
        counts = counting.counts();
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_TRUE(occupied_at_commit);
    EXPECT_EQ(log.note_offs, (std::vector<uint8_t>{60, 64}));
    if (gain_and_stop) {
        EXPECT_EQ(tail_gain, 0.5);
        EXPECT_FALSE(nine_started);
        EXPECT_TRUE(ten_started);
    }
    if (gain_and_stop) {
        EXPECT_EQ(log.stop_alls, 1u);
        // Only identity 10 reached the new instrument.
        const auto events = incoming->calls_of({synth_core::testing::Slot::VoiceEvent});
        EXPECT_EQ(events.size(), 1u);
        if (!events.empty()) {
            EXPECT_EQ(std::get<instrument::voice_event::Start>(*events[0].event).start.identity,
                      10u);
        }
    }
    const auto after = render_blocks(engine, 4);
    run.out.insert(run.out.end(), after.begin(), after.end());

    // The group comes home with its entry committed; the application frees the outgoing
    // instrument on its own thread.
    std::thread::id reclaimer;
    std::thread home_thread([&] {
        reclaimer = std::this_thread::get_id();
        auto home = take_home(handles.mailbox);
        EXPECT_EQ(home.size(), 1u);
        if (!home.empty()) {
            EXPECT_EQ(home[0]->entry_list[0].status(), 20u);
        }
    });
    home_thread.join();
    EXPECT_EQ(log.died_on, reclaimer);
    EXPECT_NE(log.died_on, std::this_thread::get_id());
    return run;
}

} // namespace

TEST(TrackReplacementOldTails, TheOutgoingInstrumentRingsOutAndGoesHomeToBeFreed) {
    ProbeLog plain_log;
    const TailRun plain = run_tail(false, plain_log, false);
    ASSERT_GT(plain.released_frame, plain.commit_frame);
    const std::span<const float> out(plain.out);
    // The tail adds audio from the commit until it is silent, nothing afterwards.
    EXPECT_GT(peak(out.subspan(plain.commit_frame, 4096)), 0.05f);
    EXPECT_GT(peak(out.subspan(plain.released_frame - 512, 256)), 0.0f);
    EXPECT_EQ(peak(out.subspan(plain.released_frame)), 0.0f);

    ProbeLog staged_log;
    const TailRun staged = run_tail(true, staged_log, false);
    EXPECT_EQ(staged.out, plain.out);
    EXPECT_EQ(staged.released_frame, plain.released_frame);
}

TEST(TrackReplacementOldTails, GainIdentitiesAndStopAllReachTheTail) {
    ProbeLog free_log;
    const TailRun free_run = run_tail(false, free_log, false);
    ProbeLog log;
    const TailRun run = run_tail(false, log, true);
    // The gain (0.5 from block 4, gliding over 15 ms) lowers the tail; the stop ends it early.
    const std::span<const float> with(run.out), without(free_run.out);
    const std::size_t before = run.commit_frame + 3 * 256, later = run.commit_frame + 7 * 256;
    EXPECT_EQ(peak(with.subspan(before, 256)), peak(without.subspan(before, 256)));
    EXPECT_LT(peak(with.subspan(later, 256)), 0.75f * peak(without.subspan(later, 256)));
    EXPECT_LT(run.released_frame, free_run.released_frame);
}

TEST(TrackReplacementErrors, StructuralRecordingErrorsShowTheirInnerTexts) {
    using output::recording::RecordingError;
    const std::pair<RecordingError, std::pair<uint8_t, std::string>> table[] = {
        {RecordingError{RecordingError::SampleRate{}},
         {2, "replacement recording sample rate differs from the prepared engine"}},
        {RecordingError{RecordingError::Scene{"invalid or noncanonical scene file"}},
         {3, "invalid or noncanonical scene file"}},
        {RecordingError{RecordingError::Effects{
             fx_core::graph::EffectGraphError{fx_core::graph::EffectGraphError::Limit{}}}},
         {4, "effect graph exceeds its document/node/connection/history limit"}},
        {RecordingError{RecordingError::Replacement{error_of({3})}}, {6, "track 3 does not exist"}},
    };
    for (const auto& [error, expected] : table) {
        EXPECT_EQ(error.code(), expected.first);
        EXPECT_EQ(error.message(), expected.second);
    }
    // Nested errors keep their own texts and codes.
    const ReplacementError admission{ReplacementError::Admission{
        instrument::AdmissionError{instrument::AdmissionError::LimitExceeded{}}}};
    EXPECT_EQ(admission.code(), 4u);
    EXPECT_EQ(admission.message(), "synthesis memory budget exceeded");
    const ReplacementError control{ReplacementError::EffectControl{
        effects::EffectControlError{effects::EffectControlError::StaleGeneration{0, 1}}}};
    EXPECT_EQ(control.code(), 0u);
    EXPECT_EQ(control.message(), "effect control source generation 0 is stale; current is 1");
    EXPECT_EQ(source_program::SourceProgramError::from(error_of({7})).message(),
              "track 7 does not exist");
    EXPECT_EQ(source_program::SourceProgramError::from(error_of({7})).code, 8u);
}

TEST(TrackReplacementOldTails, ReservationsAreReleasedOnlyWhereTheGroupIsFreed) {
    const auto pool = dsp_core::memory::ResourcePool::create({64 << 20, 100000});
    const synth_core::modular::storage::ModularProgram program = fixtures::small_program();
    const auto each = fixtures::modular_instrument_storage(program);
    const InstrumentSpec spec = modular_with(program);
    EngineSetup setup;
    setup.tracks.push_back(track({}, 1.0f, spec));
    auto built = build_engine_state(48000.0f, std::move(setup), pool);
    ASSERT_TRUE(built.has_value());
    EngineState engine = enabled(std::move(*built), 2);
    ReplacementHandles handles = handles_of(engine);
    const auto running = pool.used();

    auto group = group_of(*handles.shared, {0}, spec);
    const auto prepared = pool.used();
    EXPECT_EQ(prepared.bytes, running.bytes + each.bytes + 32 * 8);
    engine.tracks[0].instrument->note_on(60, 0.0f, 0.8f);
    render_blocks(engine, 2);
    EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);
    // The outgoing instrument rings out and its entry goes home: its storage stays admitted
    // until the application frees the group.
    render_blocks(engine, 1);
    EXPECT_TRUE(engine.tracks[0].old_tails[0].occupied());
    for (int block = 0; block < 40 && engine.tracks[0].old_tails[0].occupied(); ++block) {
        render_blocks(engine, 1);
        EXPECT_EQ(pool.used(), prepared);
    }
    EXPECT_FALSE(engine.tracks[0].old_tails[0].occupied());
    auto home = take_home(handles.mailbox);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(pool.used(), prepared);
    home.clear();
    EXPECT_EQ(pool.used(), running);
}

} // namespace replacement_test
