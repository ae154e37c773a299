#pragma once

#include "synth_core/voices/engine/render/outcome.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include <cstdint>
#include <optional>

// The frame-by-frame pre-render of the sources that render through staged storage.
namespace synth_core::engine {

struct EngineState;

// The first failure of a staged render.
struct StagedFault {
    uint64_t status = render::RenderOutcome::TRACK_FAULT; // or TAIL_FAULT
    render::RenderFault fault;
    uint64_t frame = 0; // within the rendered frames
    uint64_t track = 0;
    uint64_t source = 0; // the track's generation, or the tail's outgoing generation

    bool operator==(const StagedFault&) const = default;
};

struct StagedRender {
    uint64_t completed = 0; // frames committed on every staged source
    std::optional<StagedFault> fault;
};

// Every track instrument and old tail that has a staged renderer begins the block with a
// copy of the engine's transport; then frame by frame each renders its pending frame (track
// by track, a track's tails after it in slot order) and adds its work into `work`. The first
// failure, or a saturated sum (WorkOverflow), discards the pending frame everywhere and
// stops; otherwise every source commits the frame. Allocates nothing.
StagedRender staged_render_tracks_and_tails(EngineState& engine, uint64_t frames,
                                            instrument::GraphWorkCounters& work) noexcept;

// Whether any track instrument or old tail renders through staged storage.
bool has_staged_sources(EngineState& engine) noexcept;

} // namespace synth_core::engine
