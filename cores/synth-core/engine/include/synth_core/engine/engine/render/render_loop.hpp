#pragma once

#include "synth_core/engine/engine/render/recorder.hpp"
#include "synth_core/engine/engine/state/engine_state.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"

#include "fx_core/graph/runtime.hpp"

#include <cstddef>
#include <expected>
#include <span>

// The render loop's own laws; the loop itself is `EngineState::render_block` and
// `EngineState::render_offline_block`.
namespace synth_core::engine::render {

// The master clip of one sample at gain g: y = g x; a non-finite y gives 0; |y| <= 0.5 passes;
// above, the sign of y times 0.5 + 0.5 tanh(2 (|y| - 0.5)), in binary32. Never leaves [-1, 1].
float soft_clip(float gain, float sample) noexcept;

// A block's command offsets must ascend and lie within the block (an offset equal to the
// frame count applies after the last frame).
std::expected<void, HostOffsetError>
check_command_offsets(std::span<const TimedEngineCommand> commands, uint64_t frames) noexcept;

// The render loop's steps, for a render that runs its tracks elsewhere (the side-by-side
// offline render) and must match the loop frame for frame.
// Starts and releases the notes due at `position` (the engine's, or where it is about to
// stand) on every unmuted track, through the voice and work budgets, in track order.
void dispatch_due_notes(EngineState& engine, uint64_t position) noexcept;
// Hands a track's instrument its copy of the transport at a sub-block's start.
void give_track_transport(instrument::Instrument& instrument,
                          const instrument::MusicalTransport& transport) noexcept;
// One sub-block's mix of all tracks through the master effects, gain and clip, then the
// transport and the position move on by its length; in parts that may run on threads of
// their own, each one sub-block behind the one before: the master chain's parts as
// `master_chain_cuts` cuts it (at most `most_parts` of them; in processing order, through
// run_master_part), then the last part with gain, clip and the move on (through
// finish_mixed_sub_block_from, from the last cut, or from 0 for all of the chain).
fx_core::graph::ChainCuts master_chain_cuts(const EngineState& engine,
                                            std::size_t most_parts) noexcept;
void run_master_part(EngineState& engine, std::span<float> mix_left, std::span<float> mix_right,
                     std::size_t first, std::size_t end) noexcept;
void finish_mixed_sub_block_from(EngineState& engine, std::span<float> mix_left,
                                 std::span<float> mix_right, std::size_t cut) noexcept;
// Counts `blocks` rendered blocks and publishes the engine's telemetry.
void finish_offline_blocks(EngineState& engine, uint64_t blocks) noexcept;

} // namespace synth_core::engine::render
