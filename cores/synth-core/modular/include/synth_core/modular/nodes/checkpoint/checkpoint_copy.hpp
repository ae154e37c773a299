#pragma once

#include <cstdint>

namespace synth_core::modular::nodes {

// The result of a checkpoint copy that checks identity first: `Refused` leaves the destination
// as it was.
enum class CheckpointCopy : uint8_t { Copied = 0, Refused = 1 };

} // namespace synth_core::modular::nodes
