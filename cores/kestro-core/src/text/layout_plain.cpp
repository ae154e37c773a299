/*
 * Copies the text into a simple layout job with one font and a fixed white colour, and returns the
 * context's galley for it.
 */
#include "kestro_core/text/layout_plain.hpp"

#include <string>

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::text {

std::shared_ptr<const toolkit::Galley> layout_plain(toolkit::Context& ctx, std::string_view text,
                                                    const toolkit::FontId& font) {
    return ctx.layout(
        toolkit::LayoutJob::simple(std::string(text), font, toolkit::Color32::white()));
}

} // namespace kestro_core::text
