/*
 * Keeps one built engraving per staff area in the context's temporary memory and rebuilds it when
 * the request no longer matches. The lookup hands back the engraving to draw and, when the zoom
 * changed over the same content, the one it replaces as well.
 */
#include "kestro_core/components/staff/engraving_cache.hpp"

#include <memory>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::staff {

namespace {

using Stored = std::shared_ptr<const notation_core::StaffEngraving>;

} // namespace

toolkit::Id engraving_slot(toolkit::Id area) {
    return area.with("staff-engraving");
}

EngravingLookup engraving(toolkit::Context& ctx, toolkit::Id area,
                          const notation_core::EngravingRequest& request) {
    const toolkit::Id slot = engraving_slot(area);
    toolkit::KitMemory& memory = ctx.memory();
    Stored previous;
    if (const Stored* stored = memory.get_temp_ptr<Stored>(slot); stored != nullptr && *stored) {
        const notation_core::StaffEngraving& cached = **stored;
        // Float equality: a size that is not a number never matches.
        const bool same_geometry =
            cached.view_width == request.view_width && cached.height_key == height_key(request);
        // With layout 0 on both sides a different zoom alone does not count as a change, so the
        // cached engraving can still be reused.
        const bool zoom_changed =
            cached.layout != request.layout || (request.layout != 0 && cached.zoom != request.zoom);
        const bool content = same_content(cached, request);
        if (same_geometry && !zoom_changed && content) {
            return {*stored, nullptr};
        }
        // Sharing ownership here keeps the old engraving alive after the slot is overwritten
        // below.
        if (zoom_changed && content) {
            previous = *stored;
        }
    }
    Stored built = std::make_shared<const notation_core::StaffEngraving>(
        notation_core::build_engraving(request));
    // The slot takes its copy of the pointer before the return statement moves it away.
    memory.insert_temp<Stored>(slot, built);
    return {std::move(built), std::move(previous)};
}

EngravingLookup engraving(toolkit::Ui& area, const notation_core::EngravingRequest& request) {
    return engraving(area.ctx(), area.id(), request);
}

} // namespace kestro_core::staff
