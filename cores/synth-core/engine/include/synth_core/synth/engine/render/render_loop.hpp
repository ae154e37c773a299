#pragma once

#include "synth_core/synth/engine/render/outcome.hpp"
#include "synth_core/synth/engine/render/recorder.hpp"
#include "synth_core/synth/engine/synth_engine.hpp"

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

} // namespace synth_core::engine::render
