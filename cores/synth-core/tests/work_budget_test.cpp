/*
 * Checks how graph work and voice counts decide whether a note may start. Work is a vector of
 * amounts per dimension: a model gives the cost of one voice, scaling by the sounding voices gives
 * a track's cost, and tracks plus their old tails add up to the total held against a budget. The
 * first tests cover that arithmetic and the budget check on its own. The later ones freeze the
 * total into a NoteWorkState and put a BudgetedInstrument in front of a fake instrument, reading
 * the fake's call log and the wrapper's refusal counters to see what was let through.
 */
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/engine/budget/work.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace work_budget_test {

using namespace synth_core::engine::budget;
using synth_core::instrument::Instrument;
using synth_core::instrument::NoteStart;
using synth_core::instrument::VoiceEvent;
namespace voice_event = synth_core::instrument::voice_event;
using synth_core::testing::FakeAnswers;
using synth_core::testing::FakeInstrument;
using synth_core::testing::Slot;

namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Leaves the other dimensions at zero, so an expected value built here also asserts that nothing
// else was charged.
GraphWork work_of(GraphWorkDimension dimension, uint64_t amount) {
    GraphWork work;
    work[dimension] = amount;
    return work;
}

// Dimensions other than the given one keep no limit, so a refusal under this budget can come only
// from that dimension. The enum value serves as the index into the limits array.
WorkBudget limit_of(GraphWorkDimension dimension, uint64_t limit) {
    WorkBudget budget;
    budget.limits[static_cast<std::size_t>(dimension)] = limit;
    return budget;
}

// Tracks as fakes: each with a model, an instrument sounding some voices and old tails.
struct FakeTracks final : TrackWorkView {
    // A tail is an old instrument of a track that may still sound. It carries its own model
    // because its cost per voice can differ from that of the track's present instrument.
    struct Tail {
        std::optional<GraphWork> model;
        std::unique_ptr<FakeInstrument> instrument; // null: an empty slot
    };
    struct Track {
        std::optional<GraphWork> model;
        std::unique_ptr<FakeInstrument> instrument = std::make_unique<FakeInstrument>();
        std::vector<Tail> tails;
    };
    // A deque keeps references to its elements valid when more are appended at the end. Tests hold
    // the result of add() while adding further tracks, which a vector could break by reallocating.
    std::deque<Track> tracks;

    // The returned reference lets a test change the voice count or add tails later. Passing
    // nullopt as the model makes an unmodelled track.
    Track& add(std::optional<GraphWork> model, uint64_t voices) {
        tracks.emplace_back();
        tracks.back().model = model;
        tracks.back().instrument->extra_voices = voices;
        return tracks.back();
    }
    // Always creates an occupied slot, even with 0 voices. A test that wants an empty slot resets
    // the instrument pointer afterwards.
    static void add_tail(Track& track, std::optional<GraphWork> model, uint64_t voices) {
        track.tails.push_back({model, std::make_unique<FakeInstrument>()});
        track.tails.back().instrument->extra_voices = voices;
    }

    uint64_t track_count() const override { return tracks.size(); }
    std::optional<GraphWork> track_model(uint64_t t) const override { return tracks[t].model; }
    const Instrument& track_instrument(uint64_t t) const override { return *tracks[t].instrument; }
    uint64_t tail_slot_count(uint64_t t) const override { return tracks[t].tails.size(); }
    // Hands out a borrowed pointer, null for an empty slot. The track keeps ownership, so the
    // pointer is valid only while the tail stays in place.
    const Instrument* tail_instrument(uint64_t t, uint64_t slot) const override {
        return tracks[t].tails[slot].instrument.get();
    }
    std::optional<GraphWork> tail_model(uint64_t t, uint64_t slot) const override {
        return tracks[t].tails[slot].model;
    }
};

// The usual cost per voice in these tests: ten node evaluations, so a total of 60 means six
// voices.
const GraphWork NODES_10 = work_of(GraphWorkDimension::NodeEvaluations, 10);

} // namespace

// Saturation matters because a wrapped sum could slip under a limit. Here 2^63 times 3 would wrap
// to 2^63, and adding the model to the saturated value would wrap to 2^63 - 1; both must stay at
// the maximum. The small dimension shows that each one is computed separately: 3 x 3 = 9, then 9 +
// 3 = 12.
TEST(GraphWork, ScalesAndAddsSaturating) {
    GraphWork model = work_of(GraphWorkDimension::SvfSteps, uint64_t{1} << 63);
    model[GraphWorkDimension::NoiseSteps] = 3;
    const GraphWork scaled = model.scaled(3);
    EXPECT_EQ(scaled[GraphWorkDimension::SvfSteps], U64_MAX);
    EXPECT_EQ(scaled[GraphWorkDimension::NoiseSteps], 9u);
    EXPECT_EQ(model.scaled(0), GraphWork{});
    EXPECT_EQ(GraphWork::add(scaled, model)[GraphWorkDimension::SvfSteps], U64_MAX);
    EXPECT_EQ(GraphWork::add(scaled, model)[GraphWorkDimension::NoiseSteps], 12u);
}

TEST(WorkBudget, ChecksDimensionsInOrderAndAdmitsEquality) {
    WorkBudget budget;
    // Raw indices tie the array layout to the enum: 4 is SvfSteps and 2 is CableEvaluations, as
    // the checks below confirm. Reordering the enum would break this test.
    budget.limits[4] = 100;
    budget.limits[2] = 5;
    GraphWork proposed = work_of(GraphWorkDimension::SvfSteps, 100);
    proposed[GraphWorkDimension::CableEvaluations] = 5;
    // Both amounts sit exactly on their limits, 100 and 5, and pass: only going above a limit is a
    // violation.
    EXPECT_TRUE(budget.check(proposed).has_value());
    // Now both dimensions are over. The error must name CableEvaluations, index 2, ahead of
    // SvfSteps, index 4, and carry its limit 5 and proposed amount 6.
    proposed[GraphWorkDimension::SvfSteps] = 101;
    proposed[GraphWorkDimension::CableEvaluations] = 6;
    const auto violation = budget.check(proposed);
    ASSERT_FALSE(violation.has_value());
    EXPECT_EQ(violation.error(), (GraphWorkViolation{GraphWorkDimension::CableEvaluations, 5, 6}));
    // A default budget limits nothing, so even the largest amount passes.
    EXPECT_TRUE(WorkBudget{}.check(work_of(GraphWorkDimension::GraphSamples, U64_MAX)).has_value());
}

// Pins the codes and texts of both error kinds. A violation's code here is 4, the same number that
// indexes SvfSteps in the limits array, while an unmodelled track gives 19. The violation text
// spells out the dimension name, so renaming a dimension changes the message.
TEST(WorkBudget, ErrorTexts) {
    const GraphWorkError violation{GraphWorkViolation{GraphWorkDimension::SvfSteps, 100, 150}};
    EXPECT_EQ(violation.code(), 4);
    EXPECT_EQ(violation.message(),
              "current graph work already exceeds the proposed budget: GraphWorkViolation { "
              "dimension: SvfSteps, limit: 100, proposed: 150 }");
    const GraphWorkError unmodelled{GraphWorkError::UnmodelledTrack{3}};
    EXPECT_EQ(unmodelled.code(), 19);
    EXPECT_EQ(unmodelled.message(), "track 3 has no immutable graph work model");
    EXPECT_EQ(dimension_name(GraphWorkDimension::GraphSamples), "GraphSamples");
    EXPECT_EQ(dimension_name(GraphWorkDimension::NoiseSteps), "NoiseSteps");
}

TEST(WorkBudget, CurrentWorkCountsTracksAndTails) {
    FakeTracks tracks;
    auto& a = tracks.add(NODES_10, 3);
    auto& b = tracks.add(work_of(GraphWorkDimension::SvfSteps, 50), 2);
    FakeTracks::add_tail(a, NODES_10, 4);
    FakeTracks::add_tail(b, std::nullopt, 0);
    b.tails.back().instrument.reset(); // an empty slot needs no model
    // Track a gives 3 x 10 for its voices and 4 x 10 for its tail, 70 node evaluations in total.
    // Track b gives 2 x 50 = 100 filter steps, and its empty slot adds nothing.
    GraphWork expected = work_of(GraphWorkDimension::NodeEvaluations, 70);
    expected[GraphWorkDimension::SvfSteps] = 100;
    EXPECT_EQ(current_work(tracks), expected);
    EXPECT_EQ(tail_work(tracks, 0), work_of(GraphWorkDimension::NodeEvaluations, 40));
    // Zero work is a present value, distinct from the absent result that an occupied tail without
    // a model produces further down.
    EXPECT_EQ(tail_work(tracks, 1), GraphWork{});
    // The snapshot holds one entry per track, in track order, and takes the tracks' own models
    // only; the tail of track a does not appear.
    EXPECT_EQ(snapshot_track_models(tracks),
              (std::vector<std::optional<GraphWork>>{NODES_10,
                                                     work_of(GraphWorkDimension::SvfSteps, 50)}));
    // An occupied tail without a model makes both absent.
    FakeTracks::add_tail(b, std::nullopt, 1);
    EXPECT_FALSE(tail_work(tracks, 1).has_value());
    EXPECT_FALSE(current_work(tracks).has_value());
}

// Covers what happens when a budget is set while tracks already exist. The outcome has three
// forms: success with no value when there is no budget, success with the current total, or an
// error.
TEST(WorkBudget, InstallationChecks) {
    {
        FakeTracks tracks;
        tracks.add(std::nullopt, 1);
        const auto none = check_work_budget(tracks, std::nullopt);
        ASSERT_TRUE(none.has_value());
        // The outer value says the check passed; the inner one is empty because no total was
        // computed. The track's missing model does not matter without a budget.
        EXPECT_FALSE(none->has_value());
        // A budget without any limit still requires models.
        const auto refused = check_work_budget(tracks, WorkBudget{});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "track 0 has no immutable graph work model");
    }
    {
        FakeTracks tracks;
        tracks.add(NODES_10, 1);
        auto& second = tracks.add(NODES_10, 1);
        FakeTracks::add_tail(second, std::nullopt, 2); // an unmodelled tail
        const auto refused = check_work_budget(tracks, WorkBudget{});
        ASSERT_FALSE(refused.has_value());
        // The track itself has a model, so the refusal comes from its tail. The error still names
        // the owning track, index 1, not the tail slot.
        EXPECT_EQ(refused.error(), (GraphWorkError{GraphWorkError::UnmodelledTrack{1}}));
    }
    {
        FakeTracks tracks;
        tracks.add(work_of(GraphWorkDimension::SvfSteps, 50), 3);
        // Three voices at 50 make 150, over the limit of 100. With the limit raised to 150 below,
        // the same total is admitted and returned.
        const auto refused = check_work_budget(tracks, limit_of(GraphWorkDimension::SvfSteps, 100));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(),
                  "current graph work already exceeds the proposed budget: GraphWorkViolation { "
                  "dimension: SvfSteps, limit: 100, proposed: 150 }");
        const auto admitted =
            check_work_budget(tracks, limit_of(GraphWorkDimension::SvfSteps, 150));
        ASSERT_TRUE(admitted.has_value());
        EXPECT_EQ(*admitted, work_of(GraphWorkDimension::SvfSteps, 150));
    }
}

// The state splits the sum in two. The base is fixed when for_track runs: the other track's 3 x 10
// plus old tails. The checked track's own voices are left out of it and read from the instrument
// at each check, with one added for the proposed note. This is why changing extra_voices takes
// effect without building a new state.
TEST(NoteWorkState, TheTwoTrackExample) {
    FakeTracks tracks;
    tracks.add(NODES_10, 3);
    auto& b = tracks.add(NODES_10, 2);
    const std::optional<WorkBudget> budget = limit_of(GraphWorkDimension::NodeEvaluations, 60);
    const NoteWorkState state = NoteWorkState::for_track(tracks, 2, 1, budget);
    EXPECT_EQ(state.base, work_of(GraphWorkDimension::NodeEvaluations, 30));
    EXPECT_EQ(state.own_model, NODES_10);
    NoteCounters counters;
    EXPECT_TRUE(state.admits_one_more_voice(counters, *b.instrument)); // 30 + 10 x 3 = 60
    EXPECT_EQ(counters, NoteCounters{});
    b.instrument->extra_voices = 3;
    EXPECT_FALSE(state.admits_one_more_voice(counters, *b.instrument)); // 30 + 40 = 70
    // Both counters rise on a refusal by work. A refusal by the voice limit raises only the first,
    // as the wrapper tests below show.
    EXPECT_EQ(counters, (NoteCounters{1, 1}));

    // Old tails count, also the checked track's own.
    FakeTracks::add_tail(b, NODES_10, 1);
    b.instrument->extra_voices = 1;
    // A new state is needed here because the tail was added after the first one took its base. The
    // base grows from 30 to 40.
    const NoteWorkState with_tail = NoteWorkState::for_track(tracks, 2, 1, budget);
    EXPECT_EQ(with_tail.base, work_of(GraphWorkDimension::NodeEvaluations, 40));
    EXPECT_TRUE(with_tail.admits_one_more_voice(counters, *b.instrument)); // 40 + 20
    b.instrument->extra_voices = 2;
    EXPECT_FALSE(with_tail.admits_one_more_voice(counters, *b.instrument)); // 40 + 30
    EXPECT_EQ(counters, (NoteCounters{2, 2}));

    // No budget, or a track past the count: everything is admitted.
    for (const NoteWorkState& open : {NoteWorkState::for_track(tracks, 2, 1, std::nullopt),
                                      NoteWorkState::for_track(tracks, 2, 2, budget)}) {
        EXPECT_FALSE(open.budget.has_value());
        b.instrument->extra_voices = 1000;
        EXPECT_TRUE(open.admits_one_more_voice(counters, *b.instrument));
    }
    EXPECT_EQ(counters, (NoteCounters{2, 2}));
}

// Pins, slot by slot, which calls reach the inner instrument and which the wrapper answers itself.
// A new slot in the Instrument interface needs a row here and a decision about forwarding.
TEST(BudgetedInstrument, ForwardsTheSlotsItForwards) {
    // Each slot with whether the wrapper passes it to the inner instrument.
    FakeAnswers answers;
    answers.work_model = NODES_10;
    answers.global_expression = true;
    answers.independent_notes = true;
    answers.latency = 19.0f;
    answers.native_sustain = true;
    answers.retrigger_reuses_voice = false;
    // The fake would say yes to staged storage while the wrapper must say no, so forwarding by
    // mistake would show in the answer as well as in the call log.
    answers.staged_storage = true;
    FakeInstrument inner(answers);
    BudgetedInstrument wrapper = BudgetedInstrument::pass_through(inner);
    // Calls go through the base interface, as a host holding an Instrument would make them, so
    // virtual dispatch is tested too.
    Instrument& w = wrapper;
    struct Row {
        Slot slot;
        bool forwarded;
        std::function<void()> call;
    };
    synth_core::instrument::MusicalTransport transport;
    std::vector<float> left(8, 0.0f);
    std::vector<float> right(8, 0.0f);
    // The lambdas capture by reference, so the wrapper, transport and buffers above must outlive
    // this table. Rows stand in the order of the Slot enum, which the loop below relies on.
    const std::vector<Row> rows = {
        {Slot::EffectiveControls, true, [&] { (void)w.effective_controls(); }},
        {Slot::EnableStagedStorage, false, [&] { EXPECT_FALSE(w.enable_staged_storage()); }},
        {Slot::TryEnableStagedStorage, false,
         [&] { EXPECT_EQ(w.try_enable_staged_storage(), false); }},
        {Slot::StagedRender, false, [&] { EXPECT_EQ(w.staged_render(), nullptr); }},
        {Slot::ProbeCompact, false, [&] { EXPECT_FALSE(w.probe_compact({}).has_value()); }},
        {Slot::Probe, false, [&] { EXPECT_FALSE(w.probe({}).has_value()); }},
        {Slot::WorkModel, true, [&] { EXPECT_EQ(w.work_model(), NODES_10); }},
        {Slot::PreflightMapping, false,
         [&] { EXPECT_EQ(w.preflight_mapping({}).error().tag(), 5); }},
        {Slot::InstallMapping, false,
         [&] { EXPECT_EQ(w.install_mapping({}, {}).error().tag(), 5); }},
        {Slot::SupportsGlobalExpression, true,
         [&] { EXPECT_TRUE(w.supports_global_expression()); }},
        {Slot::SetGlobalExpression, true, [&] { EXPECT_TRUE(w.set_global_expression({})); }},
        {Slot::SupportsIndependentNotes, true,
         [&] { EXPECT_TRUE(w.supports_independent_notes()); }},
        {Slot::VoiceEvent, true, [&] { EXPECT_TRUE(w.voice_event(voice_event::End{4})); }},
        {Slot::IsNoteActive, true, [&] { EXPECT_FALSE(w.is_note_active(4)); }},
        {Slot::Latency, true, [&] { EXPECT_EQ(w.latency(), 19.0f); }},
        {Slot::NoteOn, true, [&] { w.note_on(60, 0.0f, 0.0f); }},
        {Slot::NoteOff, true, [&] { w.note_off(60); }},
        {Slot::SetSustain, true, [&] { w.set_sustain(true); }},
        {Slot::HasNativeSustain, true, [&] { EXPECT_TRUE(w.has_native_sustain()); }},
        {Slot::ReusesSoundingVoice, true, [&] { EXPECT_FALSE(w.reuses_sounding_voice()); }},
        {Slot::ReleaseAll, true, [&] { w.release_all(); }},
        {Slot::StopAll, true, [&] { w.stop_all(); }},
        {Slot::SetParameters, true, [&] { w.set_parameters({}); }},
        {Slot::Render, true, [&] { w.render(left, right); }},
        {Slot::SetTransport, false, [&] { w.set_transport(transport); }},
        {Slot::IsSilent, true, [&] { EXPECT_TRUE(w.is_silent()); }},
        {Slot::ActiveVoiceCount, true, [&] { EXPECT_EQ(w.active_voice_count(), 0u); }},
        {Slot::IsKeyActive, true, [&] { EXPECT_FALSE(w.is_key_active(60)); }},
        {Slot::RetriggerReusesVoice, true, [&] { EXPECT_FALSE(w.retrigger_reuses_voice()); }},
        {Slot::Reset, true, [&] { w.reset(); }},
    };
    ASSERT_EQ(rows.size(), 30u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // With the size check, this proves the rows cover slots 0 to 29 once each, with no gap or
        // repeat.
        ASSERT_EQ(static_cast<std::size_t>(rows[i].slot), i);
        // Without clearing, calls left by earlier rows could be counted for this one.
        inner.calls.clear();
        rows[i].call();
        // Only the row's own slot is counted, so other queries the wrapper may make on the way do
        // not disturb the result.
        EXPECT_EQ(inner.calls_of({rows[i].slot}).size(), rows[i].forwarded ? 1u : 0u);
    }
}

// A checked note passes while the voices elsewhere plus the track's own are below 32: 31 + 0
// passes, 30 + 2 does not. Three things skip the check: a velocity that counts as zero, including
// NaN; an instrument that reuses its sounding voice; and a retrigger of an active key that reuses
// that key's voice. The velocity rows put the zero boundary between 0.001 and 0.004.
TEST(BudgetedInstrument, NoteOnAppliesTheVoiceLimit) {
    struct Case {
        const char* name;
        float velocity;
        uint64_t other_voices;
        uint64_t own_voices;
        bool reuses_sounding_voice;
        bool retrigger_reuses_voice;
        bool key_active;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"31 elsewhere admits", 0.5f, 31, 0, false, true, false, true},
        {"32 elsewhere refuses", 0.5f, 32, 0, false, true, false, false},
        {"own voices count", 0.5f, 30, 2, false, true, false, false},
        {"velocity 0.001 bypasses", 0.001f, 32, 0, false, true, false, true},
        {"NaN velocity bypasses", std::numeric_limits<float>::quiet_NaN(), 32, 0, false, true,
         false, true},
        {"velocity 0.004 is checked", 0.004f, 32, 0, false, true, false, false},
        {"monophonic passes", 0.5f, 32, 0, true, true, false, true},
        {"retrigger reusing its voice passes", 0.5f, 31, 1, false, true, true, true},
        {"retrigger taking a new voice is checked", 0.5f, 31, 1, false, false, true, false},
        {"inactive key is checked", 0.5f, 31, 1, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAnswers answers;
        answers.reuses_sounding_voice = c.reuses_sounding_voice;
        answers.retrigger_reuses_voice = c.retrigger_reuses_voice;
        FakeInstrument inner(answers);
        inner.extra_voices = c.own_voices;
        inner.active_keys[60] = c.key_active;
        if (c.key_active) {
            // The active key itself counts as one voice, so it is taken out of the extra ones to
            // keep the total at own_voices. A row with key_active set therefore needs own_voices
            // of at least 1.
            inner.extra_voices -= 1;
        }
        BudgetedInstrument wrapper(NoteWorkState::no_budget(), inner, c.other_voices, 32);
        wrapper.note_on(60, 0.0f, c.velocity);
        EXPECT_EQ(inner.calls_of({Slot::NoteOn}).size(), c.delivered ? 1u : 0u);
        // The work state has no budget, so a refusal here can come only from the voice limit, and
        // the second counter stays 0.
        EXPECT_EQ(wrapper.counters(), (NoteCounters{c.delivered ? 0u : 1u, 0u}));
    }
}

TEST(BudgetedInstrument, NoteOnAppliesTheWorkBudget) {
    FakeTracks tracks;
    tracks.add(NODES_10, 3);
    auto& b = tracks.add(NODES_10, 2);
    const std::optional<WorkBudget> budget = limit_of(GraphWorkDimension::NodeEvaluations, 60);
    // The voice limit of 64 is far above the 3 + 2 voices sounding, which leaves the work budget
    // to decide: 30 + 10 x 3 = 60 just fits.
    BudgetedInstrument admitted(NoteWorkState::for_track(tracks, 2, 1, budget), *b.instrument, 3,
                                64);
    admitted.note_on(61, 0.0f, 0.5f);
    EXPECT_EQ(b.instrument->calls_of({Slot::NoteOn}).size(), 1u);
    EXPECT_EQ(admitted.counters(), NoteCounters{});
    // Now the track sounds 3 voices: the next start would make 70.
    BudgetedInstrument refused(NoteWorkState::for_track(tracks, 2, 1, budget), *b.instrument, 3,
                               64);
    refused.note_on(62, 0.0f, 0.5f);
    // Still 1, since the log keeps the first wrapper's delivered note and the refused one adds
    // nothing. The counters belong to each wrapper and start again from zero.
    EXPECT_EQ(b.instrument->calls_of({Slot::NoteOn}).size(), 1u);
    EXPECT_EQ(refused.counters(), (NoteCounters{1, 1}));
}

// Identified starts obey the same limits as note_on, but the caller also learns the outcome: false
// means the note did not start. Two refusals are not counted, since no limit caused them: an
// identity that is still active, and an instrument without independent notes.
TEST(BudgetedInstrument, IdentifiedStartsFollowTheBudget) {
    const auto start = [](uint64_t identity, float velocity) {
        return VoiceEvent{voice_event::Start{NoteStart{{}, identity, 0.0f, velocity, 60}}};
    };
    FakeAnswers answers;
    answers.independent_notes = true;
    {
        FakeInstrument inner(answers);
        // 32 voices elsewhere already fill the limit of 32, so any checked start is refused.
        BudgetedInstrument wrapper(NoteWorkState::no_budget(), inner, 32, 32);
        EXPECT_FALSE(wrapper.voice_event(start(7, 0.5f)));
        EXPECT_FALSE(inner.is_note_active(7));
        EXPECT_TRUE(inner.calls_of({Slot::VoiceEvent}).empty());
        EXPECT_EQ(wrapper.counters(), (NoteCounters{1, 0}));
        // With targets, the same rule.
        EXPECT_FALSE(wrapper.voice_event(
            voice_event::StartWithTargets{NoteStart{{}, 8, 0.0f, 0.5f, 60}, {}}));
        EXPECT_EQ(wrapper.counters(), (NoteCounters{2, 0}));
        // A start whose velocity byte is 0 ends its identity and bypasses the limit.
        EXPECT_TRUE(wrapper.voice_event(start(7, 0.003f)));
        // Other kinds pass unchecked.
        EXPECT_TRUE(wrapper.voice_event(voice_event::End{7}));
        // Just the zero-velocity start and the End got through; the two refused starts never
        // reached the fake.
        EXPECT_EQ(inner.calls_of({Slot::VoiceEvent}).size(), 2u);
    }
    {
        FakeInstrument inner(answers);
        BudgetedInstrument wrapper(NoteWorkState::no_budget(), inner, 0, 32);
        EXPECT_TRUE(wrapper.voice_event(start(7, 0.5f)));
        EXPECT_TRUE(inner.is_note_active(7));
        // A start for an identity still active is refused, without a count.
        EXPECT_FALSE(wrapper.voice_event(start(7, 0.5f)));
        EXPECT_EQ(inner.calls_of({Slot::VoiceEvent}).size(), 1u);
        EXPECT_EQ(wrapper.counters(), NoteCounters{});
    }
    {
        FakeInstrument inner; // no independent notes
        BudgetedInstrument wrapper(NoteWorkState::no_budget(), inner, 0, 32);
        EXPECT_FALSE(wrapper.voice_event(start(9, 0.5f)));
        EXPECT_TRUE(inner.calls_of({Slot::VoiceEvent}).empty());
    }
    {
        FakeAnswers mono = answers;
        mono.reuses_sounding_voice = true;
        FakeInstrument inner(mono);
        // 100 voices elsewhere are far over the limit, yet the start passes because the instrument
        // reuses its sounding voice and adds none.
        BudgetedInstrument wrapper(NoteWorkState::no_budget(), inner, 100, 32);
        EXPECT_TRUE(wrapper.voice_event(start(10, 0.5f)));
        EXPECT_EQ(wrapper.counters(), NoteCounters{});
    }
    {
        // The work budget refuses an identified start too.
        FakeTracks tracks;
        auto& track = tracks.add(NODES_10, 6);
        // add() builds a fake with default answers, which lacks independent notes. Without this
        // line the start would be refused for that reason and the budget would not be tested.
        track.instrument->answers = answers;
        BudgetedInstrument wrapper(
            NoteWorkState::for_track(tracks, 1, 0,
                                     limit_of(GraphWorkDimension::NodeEvaluations, 60)),
            *track.instrument, 0, 64);
        // The only track has no tails, so the base is zero and its own voices decide: (6 + 1) x 10
        // = 70 is over 60. The voice limit of 64 is not reached, which the second counter
        // confirms.
        EXPECT_FALSE(wrapper.voice_event(start(11, 0.5f)));
        EXPECT_FALSE(track.instrument->is_note_active(11));
        EXPECT_EQ(wrapper.counters(), (NoteCounters{1, 1}));
    }
}

} // namespace work_budget_test
