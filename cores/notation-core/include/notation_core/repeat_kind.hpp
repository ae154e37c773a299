#pragma once

#include <cstdint>

namespace notation_core {

// Which repeat sign a bar shows: a forward repeat at its left barline, a backward repeat, or a
// forward repeat on its right barline (the next bar starts the repeated section). The bytes
// are the ones the page geometry export writes.
enum class RepeatKind : uint8_t { ForwardLeft = 0, Backward = 1, ForwardRight = 2 };

} // namespace notation_core
