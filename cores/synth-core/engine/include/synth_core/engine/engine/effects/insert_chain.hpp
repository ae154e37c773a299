#pragma once

#include "synth_core/engine/effects/chain.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"

#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/storage_plan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace fx_core::graph {
class EffectGraphRuntime;
}

// Insert effects: an optional effects graph per track, run on the track's audio before it
// joins the mix bus, and an optional master graph run on the mix bus. A bus set is compiled
// into a storage plan, installed once while the engine is cold, and run per sub-block.
namespace synth_core::engine::effects {

// The chain record and its two scratch buffers.
inline constexpr uint64_t CHAIN_BASE_BYTES = 2192;
inline constexpr uint64_t CHAIN_BASE_ALLOCATIONS = 3;
// A track's separately owned runtime.
inline constexpr uint64_t TRACK_INSERT_BYTES = 104;
inline constexpr uint64_t MAX_CHAIN_HISTORY_BYTES = 134217728; // 128 MiB

struct CompiledEffectBus {
    fx_core::graph::EffectBusKind kind = fx_core::graph::EffectBusKind::Master;
    uint8_t track = 0; // for track buses
    fx_core::graph::EffectStoragePlan plan;
};

struct EffectBusPlan {
    std::vector<CompiledEffectBus> buses; // document order
    uint64_t scratch_frames = 0;          // 256 with any bus
    uint64_t scratch_bytes_per_channel = 0;
    dsp_core::memory::StorageSize planned; // reserved from the engine's pool
    uint64_t history_bytes = 0;

    // The bindings against the track count, each bus compiled at the rate, the history of
    // the set within 128 MiB, and the storage the chain and its runtimes take.
    static std::expected<EffectBusPlan, fx_core::graph::EffectGraphError>
    compile(const fx_core::graph::EffectBusesDocument& buses, float sample_rate,
            uint64_t track_count);
};

// The runtimes of a compiled plan: one entry per track (the insert of a track bus, else
// none) and, when the plan has any bus, a chain holding the master (if any) and the scratch.
struct BuiltEffects {
    std::vector<std::unique_ptr<fx_core::graph::EffectGraphRuntime>> track_inserts;
    std::unique_ptr<EffectsChain> chain;
};
BuiltEffects build_effects(EffectBusPlan plan, uint64_t track_count);

// One track for one sub-block of n frames (the mix slices' length, at most 256): the
// track's audio and its old tails go through its gain, alignment and insert into the mix.
void render_track(EngineTrack& track, EffectsChain* chain, std::span<float> render_left,
                  std::span<float> render_right, std::span<float> mix_left,
                  std::span<float> mix_right) noexcept;
// The same with the audio of staged sources taken from their staged renderers.
// As render_track, with the track insert's scratch (EFFECT_SCRATCH_FRAMES a channel) given
// rather than the chain's shared one, so that tracks can render on threads of their own.
void render_track_with_scratch(EngineTrack& track, std::span<float> effect_left,
                               std::span<float> effect_right, std::span<float> render_left,
                               std::span<float> render_right, std::span<float> mix_left,
                               std::span<float> mix_right) noexcept;
void render_staged_track(EngineTrack& track, EffectsChain* chain, std::span<float> render_left,
                         std::span<float> render_right, std::span<float> mix_left,
                         std::span<float> mix_right) noexcept;

} // namespace synth_core::engine::effects
