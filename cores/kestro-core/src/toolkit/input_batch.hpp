#pragma once

// Splits the pending raw events into the batch one pass can take. The text engine reads
// button and key states once per pass, so a pass takes each button or key transition at
// most once, takes no pointer movement after a button transition (a press lands where it
// happened), and takes no typed text after an editing key (the engine applies text
// before keys within a pass). The rest waits for the next pass.

#include <deque>
#include <vector>

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit::detail {

std::vector<Event> take_batch(std::deque<Event>& pending);

// Keys the text engine acts on when pressed.
bool is_editing_key(Key key);

} // namespace kestro_core::toolkit::detail
