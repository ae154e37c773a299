#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/engine/effects/control/error.hpp"

#include "fx_core/graph/control.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

// Authored effect parameter updates that ride on a track-replacement group: made on the
// application's thread against the effect routing it saw, checked and applied whole by the
// replacement commit on the audio thread. The checks and the apply, which read the engine,
// live with the engine's effects (src/engine/effects/control/apply.cpp).
namespace synth_core::engine {
struct EngineState;
}

namespace synth_core::engine::effects {

struct EffectsSessionShared;

inline constexpr uint64_t MAX_CONTROL_UPDATES = 256;
// A control target of this kind is a track's insert; any other kind is the master.
inline constexpr uint8_t CONTROL_TARGET_TRACK = 1;

// The structure of one running graph the updates were authored against.
struct ControlBusLayout {
    fx_core::graph::EffectControlLayout layout;
    uint8_t target = 0;
    uint8_t track = 0;

    bool operator==(const ControlBusLayout&) const = default;
};

struct ControlUpdate {
    uint32_t node = 0;
    fx_core::graph::EffectParameterKey key{};
    double value = 0.0;
    uint8_t target = 0;
    uint8_t track = 0;

    bool operator==(const ControlUpdate&) const = default;
};

// Every running graph's layout, in order, and the updates.
struct EffectControlSet {
    std::vector<ControlBusLayout> buses;
    std::vector<ControlUpdate> updates; // 1..=256, no address twice
};

struct EffectControlBatch {
    std::shared_ptr<const EffectsSessionShared> shared; // the session it was authored for
    dsp_core::memory::Shared<EffectControlSet> set;
    uint64_t source_generation = 0;
    uint8_t committed = 0;
    // Matched against a structural recording part of the same group.
    std::array<uint64_t, 2> identity{};

    // Refuses 0 or more than 256 updates (10) and two updates of one address (11), then
    // admits the set's block to the session's pool when it has one (the pool's refusal).
    static std::expected<EffectControlBatch, EffectControlError>
    create(std::shared_ptr<const EffectsSessionShared> shared, std::vector<ControlBusLayout> buses,
           std::vector<ControlUpdate> updates, uint64_t source_generation,
           std::array<uint64_t, 2> identity = {});

    // The checks, first failure wins: already committed (12), another engine (5), a stale
    // generation (6), a routing other than the running one (7), then per update a
    // non-finite value (9) or an address that does not exist (8). Changes nothing.
    std::optional<EffectControlError> preflight(const EngineState& engine) const noexcept;
    // Preflights, then sets every update at once (target and current) and marks the batch
    // committed. Allocates nothing.
    std::optional<EffectControlError> apply(EngineState& engine) noexcept;
};

} // namespace synth_core::engine::effects
