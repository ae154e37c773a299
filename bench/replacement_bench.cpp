// Live track replacement on the audio thread: a 256-frame block of 8 ringing tracks with
// no old tails against 2 ringing old tails per track, and a block that commits a group of 8
// entries against the same block without one.
#include "synth_core/engine/engine/replacement/commit.hpp"
#include "synth_core/engine/engine/replacement/preparation.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace synth_core;
using namespace synth_core::engine;

namespace {

// Builds an eight-track engine with replacement enabled and plays both sides on the one benchmark
// thread: a prepared group goes into the mailbox, and the next render_block picks it up. The first
// benchmark replaces ringing instruments before the timed loop, so the outgoing ones fill the
// old-tail slots, and then times plain rendering. The second prepares and posts a group between
// blocks and clocks render_block alone. In both, the mailbox and the shared state must come from
// the handles of the engine that renders.
constexpr uint64_t TRACKS = 8;
constexpr uint64_t BLOCK = 256;

// Two sine voices that never fall silent: a tail that keeps ringing for the whole run.
class RingingInstrument final : public instrument::Instrument {
public:
    explicit RingingInstrument(double hz) : increment_(2.0 * std::numbers::pi * hz / 48000.0) {}

    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    // Adds to the buffers instead of overwriting them, so what they already hold stays in the mix.
    void render(std::span<float> left, std::span<float> right) override {
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto s = static_cast<float>(0.05 * (std::sin(phase_) + std::sin(1.5 * phase_)));
            left[i] += s;
            right[i] += s;
            // The wrap is at 4 pi because the second sine runs at 1.5 times the phase: at 2 pi it
            // would stand at 3 pi, half a cycle off, and jump. At 4 pi the two have run 2 and 3
            // whole cycles.
            phase_ = std::fmod(phase_ + increment_, 4.0 * std::numbers::pi);
        }
    }
    bool is_silent() const override { return false; }
    uint64_t active_voice_count() const override { return 2; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}

private:
    double phase_ = 0.0;
    double increment_;
};

EngineState engine_of(bool ringing) {
    EngineSetup setup;
    for (uint64_t t = 0; t < TRACKS; ++t) {
        setup.tracks.push_back({instrument::InstrumentSpec{instrument::spec::Fm{}}, {}, 0, 0.5f});
    }
    auto built = build_engine_state(48000.0f, std::move(setup));
    auto enabled = enable_track_replacement(std::move(*built), TRACKS, 0.0f);
    if (!enabled.has_value()) {
        std::abort();
    }
    if (ringing) {
        // Sets the instruments directly, without a replacement, so no old tail arises here; the
        // run with 0 tails depends on that. The tracks ring at 110, 220 and so on up to 880 Hz.
        for (uint64_t t = 0; t < TRACKS; ++t) {
            enabled->tracks[t].instrument = std::make_unique<RingingInstrument>(110.0 * (t + 1));
        }
    }
    return std::move(*enabled);
}

std::unique_ptr<replacement::ReplacementGroup>
group_for(const replacement::ReplacementShared& shared) {
    const instrument::InstrumentSpec fm{instrument::spec::Fm{}};
    std::vector<replacement::ReplacementRequest> requests;
    for (uint64_t t = 0; t < TRACKS; ++t) {
        requests.push_back({replacement::GenerationBound::AnyGeneration, 0, fm, t});
    }
    auto group = replacement::prepare_replacement(shared, 1, requests);
    if (!group.has_value()) {
        std::abort();
    }
    return std::move(*group);
}

// Argument: ringing old tails per track (each track's own instrument rings too).
void BM_RenderWithOldTails(benchmark::State& state) {
    const auto tails = static_cast<uint64_t>(state.range(0));
    EngineState engine = engine_of(true);
    auto handles = *replacement_handles(engine);
    std::vector<float> left(BLOCK), right(BLOCK);
    // Each round renders a block after its post, so one group is taken up before the next is
    // posted. Round 0 turns the instruments from engine_of into tails, and round 1 does the same
    // to the 260 Hz ones that round 0 installed, leaving 390 Hz as the current sound.
    for (uint64_t round = 0; round < tails; ++round) {
        auto group = group_for(*handles.shared);
        // The swap must come before the post, which gives the group away. No note is ever played,
        // so the prepared FM instruments would have nothing ringing to leave behind in the next
        // round.
        for (auto& entry : group->entry_list) {
            entry.graph.instrument = std::make_unique<RingingInstrument>(130.0 * (round + 2));
        }
        (void)replacement::post_replacement(handles.mailbox, std::move(group));
        (void)engine.render_block(left, right, {});
    }
    uint64_t occupied = 0;
    for (const EngineTrack& track : engine.tracks) {
        for (const OldTailSlot& slot : track.old_tails) {
            occupied += slot.occupied() ? 1 : 0;
        }
    }
    // Two rounds over 8 tracks must give 16 occupied slots; with fewer, the timing would be filed
    // under the wrong tail count.
    if (occupied != tails * TRACKS) {
        state.SkipWithError("the old tails did not all take a slot");
        return;
    }
    for (auto _ : state) {
        (void)engine.render_block(left, right, {});
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["tails"] = static_cast<double>(occupied);
    // An item is one output frame, 256 per block, regardless of the number of tracks and tails.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BLOCK));
}
BENCHMARK(BM_RenderWithOldTails)->Arg(0)->Arg(2);

// Argument: 1 when each timed block commits a freshly posted 8-entry group (its outgoing
// instruments are silent and go home at once), 0 for the same block without a group.
void BM_BlockCommittingGroup(benchmark::State& state) {
    const bool commit = state.range(0) != 0;
    EngineState engine = engine_of(false);
    auto handles = *replacement_handles(engine);
    std::vector<float> left(BLOCK), right(BLOCK);
    for (auto _ : state) {
        if (commit) {
            (void)replacement::post_replacement(handles.mailbox, group_for(*handles.shared));
        }
        const auto start = std::chrono::steady_clock::now();
        (void)engine.render_block(left, right, {});
        const auto stop = std::chrono::steady_clock::now();
        // With UseManualTime this span is the iteration's whole cost, so preparing and posting the
        // group before it and reclaiming after it are left out.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        handles.mailbox.reclaim();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BLOCK));
}
BENCHMARK(BM_BlockCommittingGroup)->Arg(0)->Arg(1)->UseManualTime();

} // namespace
