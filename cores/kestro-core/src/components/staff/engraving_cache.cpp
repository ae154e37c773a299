#include "kestro_core/components/staff/engraving_cache.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/components/staff/placement/engrave.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::staff {

namespace {

using score_core::model::Part;
using score_core::timeline::BarSpan;
using Stored = std::shared_ptr<const StaffEngraving>;

// The room a system takes at the base staff space, as the fitted space assumes it.
constexpr float FIT_SYSTEM_HEIGHT = 99.5f;
constexpr int MAX_FIT_ATTEMPTS = 6;
// A layout may pass the view's width by this much and still fit.
constexpr float FIT_WIDTH_SLACK = 1.0f;
// The bottom margin of the last system that the content height leaves out, at 8.5 px.
constexpr float LAST_MARGIN = 26.0f;
constexpr float CONTENT_PAD = 8.0f;

float height_key(const EngravingRequest& request) {
    return request.layout != 0 ? 0.0f : request.view_height;
}

// The staff space of zoom mode. A zoom that is not a positive number counts as 1.
float zoom_space(float zoom) {
    const float z = std::isfinite(zoom) && zoom > 0.0f ? zoom : 1.0f;
    return BASE_STAFF_SPACE * z;
}

float largest_right(std::span<const placement::EngravedSystem> systems) {
    float right = 0.0f;
    for (const auto& s : systems) {
        right = std::fmax(right, s.right);
    }
    return right;
}

bool parts_equal(const std::optional<Part>& stored, const Part* part) {
    if (!stored.has_value() || part == nullptr) {
        return !stored.has_value() && part == nullptr;
    }
    return *stored == *part;
}

bool same_content(const StaffEngraving& stored, const EngravingRequest& request) {
    return stored.ticks_per_quarter == request.ticks_per_quarter &&
           parts_equal(stored.part, request.part) && std::ranges::equal(stored.bars, request.bars);
}

} // namespace

toolkit::Id engraving_slot(toolkit::Id area) {
    return area.with("staff-engraving");
}

FittedLayout
fit_layout(float view_width, float view_height,
           const std::function<std::vector<placement::EngravedSystem>(float)>& lay_out) {
    FittedLayout base{BASE_STAFF_SPACE, lay_out(BASE_STAFF_SPACE)};
    const float systems = static_cast<float>(std::max<std::size_t>(base.systems.size(), 1));
    const float target = view_height / (systems * FIT_SYSTEM_HEIGHT) * BASE_STAFF_SPACE;
    // fmax/fmin: a target that is not a number gives the base space.
    float space = std::fmin(std::fmax(target, BASE_STAFF_SPACE), MAX_FIT_SPACE);
    std::optional<FittedLayout> last;
    for (int attempt = 0; attempt < MAX_FIT_ATTEMPTS; ++attempt) {
        if (space <= BASE_STAFF_SPACE) {
            return base;
        }
        FittedLayout tried{space, lay_out(space)};
        const bool fits =
            tried.systems.empty() || (tried.systems.back().bottom <= view_height &&
                                      largest_right(tried.systems) <= view_width + FIT_WIDTH_SLACK);
        if (fits) {
            return tried;
        }
        last = std::move(tried);
        space = std::fmax(0.9f * space, BASE_STAFF_SPACE);
    }
    return last ? std::move(*last) : std::move(base);
}

StaffEngraving build_engraving(const EngravingRequest& request) {
    StaffEngraving out;
    out.bars.assign(request.bars.begin(), request.bars.end());
    const uint8_t staves = layout::view_staff_count(request.part);
    const auto lay_out = [&](float space) {
        return layout::layout_systems(request.bars, request.ticks_per_quarter, request.part,
                                      request.view_width, space);
    };
    if (request.layout != 0) {
        out.space = zoom_space(request.zoom);
        out.systems = lay_out(out.space);
    } else {
        FittedLayout fitted = fit_layout(request.view_width, request.view_height, lay_out);
        out.space = fitted.space;
        out.systems = std::move(fitted.systems);
    }
    out.engraving = placement::engrave(request.bars, request.ticks_per_quarter, request.part,
                                       out.systems, out.space, staves);
    if (request.part != nullptr) {
        out.part = *request.part;
    }
    out.layout = request.layout;
    out.zoom = request.zoom;
    out.view_width = request.view_width;
    out.height_key = height_key(request);
    out.content_width = std::fmax(request.view_width, largest_right(out.systems));
    const float scale = out.space / BASE_STAFF_SPACE;
    out.content_height =
        out.systems.empty()
            ? MIN_CONTENT_HEIGHT
            : std::fmax(out.systems.back().bottom - LAST_MARGIN * scale + CONTENT_PAD,
                        MIN_CONTENT_HEIGHT);
    out.ticks_per_quarter = request.ticks_per_quarter;
    out.staves = staves;
    return out;
}

EngravingLookup engraving(toolkit::Context& ctx, toolkit::Id area,
                          const EngravingRequest& request) {
    const toolkit::Id slot = engraving_slot(area);
    toolkit::KitMemory& memory = ctx.memory();
    Stored previous;
    if (const Stored* stored = memory.get_temp_ptr<Stored>(slot); stored != nullptr && *stored) {
        const StaffEngraving& cached = **stored;
        // Float equality: a size that is not a number never matches.
        const bool same_geometry =
            cached.view_width == request.view_width && cached.height_key == height_key(request);
        const bool zoom_changed =
            cached.layout != request.layout || (request.layout != 0 && cached.zoom != request.zoom);
        const bool content = same_content(cached, request);
        if (same_geometry && !zoom_changed && content) {
            return {*stored, nullptr};
        }
        if (zoom_changed && content) {
            previous = *stored;
        }
    }
    Stored built = std::make_shared<const StaffEngraving>(build_engraving(request));
    memory.insert_temp<Stored>(slot, built);
    return {std::move(built), std::move(previous)};
}

EngravingLookup engraving(toolkit::Ui& area, const EngravingRequest& request) {
    return engraving(area.ctx(), area.id(), request);
}

} // namespace kestro_core::staff
