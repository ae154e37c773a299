#pragma once

#include "synth_core/modular/storage/program.hpp"
#include "synth_core/voices/engine/budget/graph_work.hpp"

// The graph work model of a compiled program: what one voice adds to each work counter per
// output frame. One graph frame (a sub-step) evaluates every node of the evaluation order
// once, sums every cable once (the unit delays' inputs too), walks every parameter slot of
// the evaluated nodes, and runs each node's kind steps; a frame is 1, 2 or 4 graph frames.
namespace synth_core::modular::storage {

static_assert(sizeof(engine::budget::GraphWork) == PROGRAM_SNAPSHOT_BYTES,
              "the work record is the program's 152-byte information record");

// Adds the kind steps of one evaluation of a node of `kind` (its dimension and count).
void add_kind_steps(const nodes::CompiledNode& node, engine::budget::GraphWork& work) noexcept;

// The model of one voice per output frame.
engine::budget::GraphWork voice_frame_work(const ModularProgram& program) noexcept;

// The record's bytes: the 19 counters in dimension order, each little-endian.
std::array<uint8_t, PROGRAM_SNAPSHOT_BYTES>
snapshot_bytes(const engine::budget::GraphWork& work) noexcept;

} // namespace synth_core::modular::storage
