#pragma once

#include "synth_core/engine/replacement/handle.hpp"

#include "sync_core/channel/engine_command.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

// Enabling live track replacement on an engine that has not rendered yet: old-tail slots
// per track, alignments to a common latency ceiling, the replacement mailbox and the state
// preparation reads.
namespace synth_core::engine {

struct EngineState;
struct TelemetryBlock;

// The engine's side of track replacement.
struct ReplacementLink {
    std::shared_ptr<const replacement::ReplacementShared> shared;
    replacement::ReplacementOwner owner;
    replacement::ReplacementConsumer consumer;
    // Where a commit's release commands are collected.
    std::array<sync_core::channel::EngineCommand, 64> release{};
};

// Checks, in order: capacity 1..=64 and a finite reservation in 0..=65536 (6); an engine
// that has rendered, still sounds, is already enabled or shares its telemetry (7); a track
// whose instrument's latency exceeds the reservation (9). Then realigns every track to the
// reservation + 32 frames (admitted to the engine's pool: 4 on refusal), gives each track
// `tail_capacity` empty old-tail slots and opens the replacement mailbox (64 slots). A
// refusal drops the engine.
std::expected<EngineState, replacement::ReplacementError>
enable_track_replacement(EngineState engine, uint64_t tail_capacity, float latency_reservation);

// What the application holds to prepare and post replacements: the shared state, an owner
// end of the mailbox and the telemetry block, each a new reference.
struct ReplacementHandles {
    std::shared_ptr<const replacement::ReplacementShared> shared;
    replacement::ReplacementOwner mailbox;
    std::shared_ptr<const TelemetryBlock> telemetry;
};

// None while replacement is not enabled.
std::optional<ReplacementHandles> replacement_handles(const EngineState& engine);

} // namespace synth_core::engine
