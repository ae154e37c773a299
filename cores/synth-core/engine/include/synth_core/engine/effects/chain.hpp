#pragma once

#include "fx_core/graph/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace fx_core::graph {
class EffectGraphRuntime;
struct EffectBusesDocument;
} // namespace fx_core::graph

namespace synth_core::engine {
struct EngineState;
}

// The engine's insert effects as it holds them: the master graph and the scratch every
// track insert shares (the inserts themselves belong to the tracks). Compiling, installing
// and running them is engine/effects/insert_chain.hpp.
namespace synth_core::engine::effects {

inline constexpr uint64_t EFFECT_SCRATCH_FRAMES = 256;

struct EffectsChain {
    std::unique_ptr<fx_core::graph::EffectGraphRuntime> master;
    // One stereo scratch shared by every track insert, EFFECT_SCRATCH_FRAMES each.
    std::vector<float> scratch_left;
    std::vector<float> scratch_right;
    uint64_t history_bytes = 0;

    EffectsChain();
    EffectsChain(EffectsChain&&) noexcept;
    EffectsChain& operator=(EffectsChain&&) noexcept;
    ~EffectsChain();

    // Installs the bus set into a cold engine (never rendered, no chain yet). An empty set
    // changes nothing. With a pool the plan's storage is reserved first. On failure the
    // engine is dropped and only the error comes back.
    static std::expected<EngineState, fx_core::graph::EffectGraphError>
    install(EngineState engine, const fx_core::graph::EffectBusesDocument& buses);
};

} // namespace synth_core::engine::effects
