#pragma once

#include <memory>
#include <string_view>

#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Context;
}

namespace kestro_core::text {

// The text on one line in `font`, in white, to be painted later with a colour override.
std::shared_ptr<const toolkit::Galley> layout_plain(toolkit::Context& ctx, std::string_view text,
                                                    const toolkit::FontId& font);

} // namespace kestro_core::text
