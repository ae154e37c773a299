#pragma once

#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/testing/fake_instrument.hpp"
#include "synth_core/testing/modular_programs.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "fx_core/graph/document.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Engines for the engine's tests: built through ordinary construction, optionally with the
// tracks' instruments swapped for logging fakes.
namespace engine_test {

using synth_core::engine::EngineSetup;
using synth_core::engine::EngineState;
using synth_core::engine::TrackSetup;
using synth_core::instrument::InstrumentSpec;
using synth_core::playback::SequencedNote;
using synth_core::testing::FakeInstrument;

// Adds a constant value into every frame while it sounds; silent when told so.
class ConstantInstrument final : public synth_core::instrument::Instrument {
public:
    explicit ConstantInstrument(float value = 1.0f, bool silent = false)
        : value(value), silent(silent) {}

    float value;
    bool silent;
    uint64_t renders = 0;

    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const synth_core::instrument::InstrumentParameters&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        ++renders;
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < n; ++i) {
            left[i] += value;
            right[i] += value;
        }
    }
    bool is_silent() const override { return silent; }
    uint64_t active_voice_count() const override { return silent ? 0 : 1; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}
};

inline InstrumentSpec fm_spec(uint64_t voices = 0) {
    return InstrumentSpec{synth_core::instrument::spec::Fm{voices, {}}};
}

// The small compiled patch at `quality` (latency 0, 19 or 24.5 frames), with an optional
// latency count (32 counts a frame at quality 0).
inline InstrumentSpec modular_spec(uint8_t quality,
                                   std::optional<uint32_t> latency_count = std::nullopt) {
    auto program = synth_core::testing::small_program({quality});
    program.latency_count = latency_count;
    return synth_core::testing::modular_spec_of(
        synth_core::testing::share_program(std::move(program)));
}

// The small compiled patch without its graph work model, as a program from elsewhere may come.
inline InstrumentSpec unmodelled_modular_spec(uint8_t quality = 0) {
    auto program = synth_core::testing::small_program({quality});
    program.work.reset();
    return synth_core::testing::modular_spec_of(
        synth_core::testing::share_program(std::move(program)));
}

// A modular descriptor whose program carries a graph work model (all counters 0).
inline InstrumentSpec modelled_modular_spec() {
    auto program = synth_core::testing::small_program();
    program.work = synth_core::engine::budget::GraphWork{};
    return synth_core::testing::modular_spec_of(
        synth_core::testing::share_program(std::move(program)));
}

inline TrackSetup track(std::vector<SequencedNote> notes = {}, float gain = 1.0f,
                        InstrumentSpec spec = fm_spec()) {
    uint64_t end = 0;
    for (const SequencedNote& note : notes) {
        end = std::max(end, note.frame + note.length);
    }
    return TrackSetup{std::move(spec), std::move(notes), end, gain};
}

// Builds without a pool; construction cannot fail then.
inline EngineState build(EngineSetup setup, float rate = 48000.0f) {
    auto engine = synth_core::engine::build_engine_state(rate, std::move(setup));
    if (!engine.has_value()) {
        std::abort();
    }
    return std::move(*engine);
}

// An engine whose tracks play logging fakes; the fakes stay owned by the engine.
struct FakeEngine {
    EngineState engine;
    std::vector<FakeInstrument*> fakes;
};

inline FakeEngine with_fakes(EngineSetup setup, synth_core::testing::FakeAnswers answers = {}) {
    FakeEngine result{build(std::move(setup)), {}};
    for (auto& track : result.engine.tracks) {
        auto fake = std::make_unique<FakeInstrument>(answers);
        result.fakes.push_back(fake.get());
        track.instrument = std::move(fake);
    }
    return result;
}

inline FakeEngine fake_engine(std::size_t tracks, synth_core::testing::FakeAnswers answers = {}) {
    EngineSetup setup;
    for (std::size_t i = 0; i < tracks; ++i) {
        setup.tracks.push_back(track());
    }
    return with_fakes(std::move(setup), answers);
}

// Puts `instrument` into old-tail slot `slot` of the track as the outgoing graph (at unit
// gain) of a one-entry group of its own mailbox; releasing the tail frees the group.
inline void plant_tail(synth_core::engine::EngineTrack& track, std::size_t slot,
                       std::unique_ptr<synth_core::instrument::Instrument> instrument,
                       uint64_t generation = 0) {
    using namespace synth_core::replacement;
    auto group = std::make_unique<ReplacementGroup>();
    ReplacementEntry& entry = group->entry_list.emplace_back();
    entry.graph.instrument = std::move(instrument);
    entry.graph.gain = synth_core::engine::SmoothedParameter::create(1.0, 15.0, 48000.0);
    entry.graph.generation = generation;
    entry.plan = CommitPlan{CommitPlan::REPLACEMENT, generation + 1, slot};
    auto [owner, consumer] = ReplacementMailbox::with_capacity(1);
    (void)owner.post(std::move(group));
    auto take = consumer.take_mapped_lease();
    auto handles = take.lease.map();
    track.old_tails[slot].entry = std::move(handles[0]);
}

inline fx_core::graph::EffectNodeDocument input_node() {
    using namespace fx_core::graph;
    return EffectNodeDocument::create(0, EffectNodeKind{EffectNodeKind::Input{}});
}

// Input 0 into a gain node 1 of the given level; the gain is the output.
inline fx_core::graph::EffectGraphDocument gain_graph(double level) {
    using namespace fx_core::graph;
    EffectGraphDocument graph;
    graph.nodes.push_back(input_node());
    graph.nodes.push_back(EffectNodeDocument::create(1, EffectNodeKind{EffectNodeKind::Gain{}})
                              .with_input(0, 1.0)
                              .with_parameter(EffectParameterKey::Level, level));
    graph.output = 1;
    return graph;
}

} // namespace engine_test
