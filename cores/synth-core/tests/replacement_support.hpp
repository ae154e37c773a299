#pragma once

#include "synth_core/engine/engine/replacement/commit.hpp"
#include "synth_core/engine/engine/replacement/preparation.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"

#include "engine_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

// Engines with track replacement enabled, and the application's side of a replacement:
// preparing, posting and taking groups home.
namespace replacement_test {

using namespace engine_test;
using synth_core::engine::ReplacementHandles;
using synth_core::replacement::GenerationBound;
using synth_core::replacement::ReplacementEntry;
using synth_core::replacement::ReplacementError;
using synth_core::replacement::ReplacementGroup;
using synth_core::replacement::ReplacementOwner;
using synth_core::replacement::ReplacementRequest;
using synth_core::replacement::ReplacementShared;

inline EngineSetup silent_tracks(std::size_t count) {
    EngineSetup setup;
    for (std::size_t i = 0; i < count; ++i) {
        setup.tracks.push_back(track());
    }
    return setup;
}

inline EngineState enabled(EngineState engine, uint64_t capacity = 4, float reservation = 0.0f) {
    auto enabled =
        synth_core::engine::enable_track_replacement(std::move(engine), capacity, reservation);
    if (!enabled.has_value()) {
        std::abort();
    }
    return std::move(*enabled);
}

inline ReplacementHandles handles_of(const EngineState& engine) {
    auto handles = synth_core::engine::replacement_handles(engine);
    if (!handles.has_value()) {
        std::abort();
    }
    return std::move(*handles);
}

// A group giving each track a new instrument of `spec`, bound to `expected` when `bound` says so.
inline std::unique_ptr<ReplacementGroup>
group_of(const ReplacementShared& shared, const std::vector<uint64_t>& tracks,
         const InstrumentSpec& spec = fm_spec(),
         GenerationBound bound = GenerationBound::AnyGeneration, uint64_t expected = 0,
         uint64_t identity = 1) {
    std::vector<ReplacementRequest> requests;
    for (const uint64_t t : tracks) {
        requests.push_back(ReplacementRequest{bound, expected, spec, t});
    }
    auto group = synth_core::replacement::prepare_replacement(shared, identity, requests);
    if (!group.has_value()) {
        std::abort();
    }
    return std::move(*group);
}

// Renders blocks of `frames` frames; gives the left channel of all of them.
inline std::vector<float> render_blocks(EngineState& engine, uint64_t blocks,
                                        uint64_t frames = 256) {
    std::vector<float> out;
    std::vector<float> left(frames), right(frames);
    for (uint64_t b = 0; b < blocks; ++b) {
        (void)engine.render_block(left, right, {});
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

// The largest magnitude of the samples.
inline float peak(std::span<const float> samples) {
    float p = 0.0f;
    for (const float s : samples) {
        p = std::max(p, std::fabs(s));
    }
    return p;
}

// Every group the engine has handed back.
inline std::vector<std::unique_ptr<ReplacementGroup>> take_home(ReplacementOwner& owner) {
    std::vector<std::unique_ptr<ReplacementGroup>> home;
    owner.reclaim([&](std::unique_ptr<ReplacementGroup> group) noexcept {
        home.push_back(std::move(group));
    });
    return home;
}

} // namespace replacement_test
