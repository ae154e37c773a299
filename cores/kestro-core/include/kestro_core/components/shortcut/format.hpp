#pragma once

#include <string>

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The text the kit's buttons and menu rows show for a keyboard shortcut.
namespace kestro_core::shortcut {

// The toolkit's text for the shortcut, with the key written as the kit writes it: the
// four arrow keys as arrows ("Ctrl + ↓"), a key with a symbol as its symbol ("Ctrl + ,"), Space
// and Enter as the kit's catalog writes their key caps in the active language.
std::string format(const toolkit::Context& ctx, const toolkit::KeyboardShortcut& shortcut);

} // namespace kestro_core::shortcut
