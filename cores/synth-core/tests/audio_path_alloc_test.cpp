// The audio thread's parts allocate and free nothing once built.
#include "synth_core/engine/engine/budget/budgeted_instrument.hpp"
#include "synth_core/engine/playback/sequencer.hpp"
#include "synth_core/signal/latency/alignment.hpp"
#include "synth_core/testing/fake_instrument.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace audio_path_alloc_test {

using namespace synth_core;
using base_core::testing::CountAllocations;

namespace {

// A single track with no tails and a fixed cost of 10 node evaluations, so the note check needs no
// compiled graph. The instrument is borrowed and must be set before track_instrument dereferences
// it.
struct OneTrack final : engine::budget::TrackWorkView {
    const instrument::Instrument* instrument = nullptr;
    uint64_t track_count() const override { return 1; }
    std::optional<engine::budget::GraphWork> track_model(uint64_t) const override {
        engine::budget::GraphWork work;
        work[engine::budget::GraphWorkDimension::NodeEvaluations] = 10;
        return work;
    }
    const instrument::Instrument& track_instrument(uint64_t) const override { return *instrument; }
    uint64_t tail_slot_count(uint64_t) const override { return 0; }
    const instrument::Instrument* tail_instrument(uint64_t, uint64_t) const override {
        return nullptr;
    }
    std::optional<engine::budget::GraphWork> tail_model(uint64_t, uint64_t) const override {
        return std::nullopt;
    }
};

} // namespace

TEST(AudioPath, AllocatesNothing) {
    std::vector<playback::SequencedNote> notes;
    // The first field climbs from 0 to 252, inside the 300 positions stepped through below. Keys
    // run from 40 to 69 and start again at i = 30 and i = 60.
    for (uint64_t i = 0; i < 64; ++i) {
        notes.push_back({i * 4, 6, 0.0f, 0.6f, static_cast<uint8_t>(40 + i % 30)});
    }
    playback::Sequencer sequencer(notes, 300);
    synth_core::testing::FakeAnswers answers;
    answers.independent_notes = true;
    synth_core::testing::FakeInstrument inner(answers);
    OneTrack tracks;
    tracks.instrument = &inner;
    engine::budget::WorkBudget budget;
    budget.limits[1] = 200;
    auto whole = latency::TrackAlignment::create(0.0f, 10.0f);
    auto fractional = latency::TrackAlignment::create(4.5f, 42.0f);

    // The notes, the sequencer and both alignments are built above, where allocation is allowed.
    // The note state and the wrapper are built after this point, so their construction must not
    // allocate either.
    CountAllocations counter;
    // The note check and the wrapper's deliveries.
    const auto state = engine::budget::NoteWorkState::for_track(tracks, 1, 0, budget);
    engine::budget::BudgetedInstrument wrapper(state, inner, 3, 32);
    for (uint64_t position = 0; position < 300; ++position) {
        sequencer.dispatch_due(position, wrapper);
        (void)sequencer.next_due(position + 1);
    }
    sequencer.release_armed(wrapper);
    sequencer.seek(17);
    engine::budget::NoteCounters counters;
    (void)state.admits_one_more_voice(counters, inner);
    // Ids 1 to 39 and 101 to 139 never collide. The End goes to the first range alone.
    for (uint64_t id = 1; id < 40; ++id) {
        wrapper.voice_event(instrument::voice_event::Start{{{}, id, 0.0f, 0.5f, 60}});
        wrapper.voice_event(
            instrument::voice_event::StartWithTargets{{{}, id + 100, 0.0f, 0.5f, 61}, {}});
        wrapper.voice_event(instrument::voice_event::End{id});
    }
    wrapper.note_on(90, 0.0f, 0.9f);
    // The delay lines.
    float sum = 0.0f;
    for (int t = 0; t < 500; ++t) {
        // Left carries a pulse at t = 0, 7, 14 and so on, right a steady 0.25, so both lines have
        // signal to pass.
        const latency::StereoFrame in{t % 7 == 0 ? 1.0f : 0.0f, 0.25f};
        sum += whole.line->process(in).left + fractional.line->process(in).right;
    }
    // Read before the expectations, whose own work may allocate.
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_GT(sum, 0.0f);
    // Proves that a note got through the wrapper, so that the zero counts do not come from a path
    // that did nothing.
    EXPECT_GT(inner.calls_of({synth_core::testing::Slot::NoteOn}).size(), 0u);
}

} // namespace audio_path_alloc_test
