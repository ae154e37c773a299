/*
 * Builds the complete staff picture for one request: it chooses a staff space, lays the bars out
 * in systems, engraves them and measures the size of the content. With layout 0 the space comes
 * from fit_layout, which enlarges the music towards the view's height; with any other value it
 * comes from the zoom. The result keeps its own bars and part beside the view values, so a stored
 * engraving can be compared with a later request. system_ink_bottom reads finished systems and
 * glyphs, so it has to run after both.
 */
#include "notation_core/staff_engraving.hpp"

#include <algorithm>
#include <cmath>

#include "notation_core/layout.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/engrave.hpp"

namespace notation_core {

namespace {

using score_core::model::Part;
using score_core::timeline::BarSpan;

// The room a system takes at the base staff space, as the fitted space assumes it.
constexpr float FIT_SYSTEM_HEIGHT = 99.5f;
// Each failed attempt takes a tenth off the space, so the sixth runs at 0.9^5, about 0.59, of the
// first.
constexpr int MAX_FIT_ATTEMPTS = 6;
// A layout may pass the view's width by this much and still fit.
constexpr float FIT_WIDTH_SLACK = 1.0f;
// Room below the last system's ink, at 8.5 px.
constexpr float CONTENT_PAD = 8.0f;
// Ink below a reference point, in staff spaces: a notehead, the lowest accidental, a tie's
// bow below its note (its end 0.55 spaces off the head and half of 1.1 spaces more), a tuplet
// number hanging under its line with its room, a TAB clef under its staff.
constexpr float INK_HEAD_HALF = 0.5f;
constexpr float INK_ACCIDENTAL = 1.4f;
constexpr float INK_TIE = 1.1f;
constexpr float INK_TUPLET_LABEL = 1.8f;
constexpr float INK_TAB_CLEF = 0.992f;
// A beam's thickness and the distance between two beams, at 8.5 px; an arc's bow factor.
constexpr float INK_BEAM_THICKNESS = 4.4f;
constexpr float INK_BEAM_SPACING = 6.0f;
constexpr float INK_ARC_BULGE = 0.55f;
// Strokes reach a pixel beyond their line.
constexpr float INK_STROKE = 1.0f;

// The lowest ink of a clef drawn at `scale` of its staff's space.
float clef_ink_bottom(const placement::ClefGlyph& clef, float scale) {
    const auto sign = static_cast<score_core::model::ClefSign>(clef.sign);
    const float space = clef.staff_space;
    switch (sign) {
    case score_core::model::ClefSign::G:
    case score_core::model::ClefSign::F:
    case score_core::model::ClefSign::C: {
        const float line =
            clef.line == 0 ? 1.0f : static_cast<float>(std::min<uint8_t>(clef.line, 5));
        const float baseline = clef.staff_top + (5.0f - line) * space;
        return baseline + layout::clef_box(sign, clef.octave_change).second * scale * space;
    }
    case score_core::model::ClefSign::Tab:
        return clef.staff_top + (4.0f + INK_TAB_CLEF * scale) * space;
    default:
        return clef.staff_top + 4.0f * space;
    }
}

// The staff space of zoom mode. A zoom that is not a positive number counts as 1.
float zoom_space(float zoom) {
    const float z = std::isfinite(zoom) && zoom > 0.0f ? zoom : 1.0f;
    return BASE_STAFF_SPACE * z;
}

// Gives 0 for no systems; fmax also passes over a right edge that is not a number.
float largest_right(std::span<const placement::EngravedSystem> systems) {
    float right = 0.0f;
    for (const auto& s : systems) {
        right = std::fmax(right, s.right);
    }
    return right;
}

// Two missing parts are equal, a missing and a present one are not; two present parts are compared
// by value, not by address.
bool parts_equal(const std::optional<Part>& stored, const Part* part) {
    if (!stored.has_value() || part == nullptr) {
        return !stored.has_value() && part == nullptr;
    }
    return *stored == *part;
}

} // namespace

// The height matters only when fitting. In zoom mode the key is 0, so a change of the view's
// height leaves it the same.
float height_key(const EngravingRequest& request) {
    return request.layout != 0 ? 0.0f : request.view_height;
}

// Covers the music alone. View width, height key, layout and zoom are stored separately and have
// to be compared by the caller.
bool same_content(const StaffEngraving& stored, const EngravingRequest& request) {
    return stored.ticks_per_quarter == request.ticks_per_quarter &&
           parts_equal(stored.part, request.part) && std::ranges::equal(stored.bars, request.bars);
}

// Returns the largest y that any considered ink reaches, or 0 for an index past the last system.
float system_ink_bottom(const StaffEngraving& staff, std::size_t index) {
    if (index >= staff.systems.size()) {
        return 0.0f;
    }
    const placement::EngravedSystem& system = staff.systems[index];
    const placement::Engraving& e = staff.engraving;
    const float s = staff.space;
    const float scale = s / BASE_STAFF_SPACE;
    const uint64_t which = index;
    // Beams, rests, tuplets and bar changes carry a bar but no system, so they are matched by the
    // system's first and last bar. This relies on the bars of a system being consecutive.
    const auto in_system = [&](uint64_t bar) {
        return !system.bars.empty() && bar >= system.bars.front().bar &&
               bar <= system.bars.back().bar;
    };
    const auto keep = [](float& lowest, float y) { lowest = std::fmax(lowest, y); };

    // Starts at the bottom line of the lowest staff, so a system without notes still has a bottom.
    // With two staves that is top + head + staff_gap + 8 spaces. A staff count of 0 is treated as
    // 1.
    float lowest =
        system.top + system.head +
        static_cast<float>(std::max<uint8_t>(staff.staves, 1) - 1) * (system.staff_gap + 4.0f * s) +
        4.0f * s;
    for (const auto& header : e.system_headers) {
        if (header.system == which) {
            for (const auto& clef : header.clefs) {
                keep(lowest, clef_ink_bottom(clef, 1.0f));
            }
        }
    }
    for (const auto& changes : e.bar_changes) {
        if (in_system(changes.bar)) {
            for (const auto& clef : changes.clefs) {
                keep(lowest, clef_ink_bottom(clef, 0.78f));
            }
        }
    }
    for (const auto& n : e.notes) {
        if (n.system != which) {
            continue;
        }
        keep(lowest, n.y + (n.has_accidental != 0 ? INK_ACCIDENTAL : INK_HEAD_HALF) * s);
        // The second byte of glyph_kind is nonzero for notes with a stem. The end of an upward
        // stem lies above the head, so keep ignores it.
        if (((n.glyph_kind >> 8) & 0xFFu) != 0) {
            keep(lowest, n.stem_end + INK_STROKE);
        }
    }
    const float beam_half = INK_BEAM_THICKNESS * scale / 2.0f;
    const float beam_spacing = INK_BEAM_SPACING * scale;
    for (const auto& beam : e.beams) {
        if (in_system(beam.bar)) {
            // With stems up, further beams lie below the first, towards the heads: a count of 3
            // adds two beam spacings. With stems down they lie above it and add nothing.
            const float levels = beam.stems_up != 0 ? static_cast<float>(beam.count - 1) : 0.0f;
            keep(lowest, std::fmax(beam.y0, beam.y1) + levels * beam_spacing + beam_half);
        }
    }
    for (const auto& rest : e.rests) {
        if (in_system(rest.bar)) {
            keep(lowest, rest.y + placement::rest_ink(rest.value).bottom * s);
        }
    }
    for (const auto& mark : e.tuplets) {
        if (in_system(mark.bar) && mark.below != 0) {
            keep(lowest, mark.y + INK_TUPLET_LABEL * s);
        }
    }
    const auto note_at = [&](uint64_t i) -> const placement::EngravedNote* {
        return i < e.notes.size() ? &e.notes[static_cast<std::size_t>(i)] : nullptr;
    };
    for (const auto& tie : e.ties) {
        const auto* a = note_at(tie.from);
        const auto* b = note_at(tie.to);
        if (a == nullptr || b == nullptr || a->stem_up == 0) {
            continue; // above its notes
        }
        // The two notes of a tie may stand in different systems, so each one counts only for its
        // own.
        for (const auto* n : {a, b}) {
            if (n->system == which) {
                keep(lowest, n->y + INK_TIE * s + INK_STROKE);
            }
        }
    }
    for (const auto& slur : e.slurs) {
        const auto* a = note_at(slur.from);
        const auto* b = note_at(slur.to);
        if (a == nullptr || b == nullptr || slur.side <= 0) {
            continue;
        }
        if (a->system == which) {
            // A slur that goes on into another system stays level at y0 in its first part; its
            // second part is level at y1 and bows by end_height.
            const float y1 = a->system == b->system ? slur.y1 : slur.y0;
            keep(lowest, std::fmax(slur.y0, y1) + INK_ARC_BULGE * slur.height + INK_STROKE);
        }
        if (b->system == which && b->system != a->system) {
            keep(lowest, slur.y1 + INK_ARC_BULGE * slur.end_height + INK_STROKE);
        }
    }
    // Metronome rows under the staff reach the system's bottom.
    if (staff.part) {
        for (const auto& bar : system.bars) {
            if (bar.measure >= staff.part->bars.size()) {
                continue;
            }
            for (const auto& d :
                 staff.part->bars[static_cast<std::size_t>(bar.measure)].tempo_directions) {
                if (d.metronome && !d.metronome->print_object_off && d.placement_below) {
                    keep(lowest, system.bottom);
                }
            }
        }
    }
    return lowest;
}

// Makes a trial layout at the base space to count the systems, then derives a larger space from
// that count. Two systems in a view 398 high give 398 / (2 * 99.5) = 2 times the base space,
// limited by MAX_FIT_SPACE.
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
        // The base layout is the floor and is returned even when it is larger than the view.
        if (space <= BASE_STAFF_SPACE) {
            return base;
        }
        FittedLayout tried{space, lay_out(space)};
        // A larger space can break the bars into more systems than the estimate assumed, so both
        // height and width are checked on the real layout.
        const bool fits =
            tried.systems.empty() || (tried.systems.back().bottom <= view_height &&
                                      largest_right(tried.systems) <= view_width + FIT_WIDTH_SLACK);
        if (fits) {
            return tried;
        }
        last = std::move(tried);
        space = std::fmax(0.9f * space, BASE_STAFF_SPACE);
    }
    // When no attempt fits, the last and smallest one tried is used, although it passes the view.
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
    // The engraving needs the same space the systems were laid out with, or glyphs and systems
    // would not line up.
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
    out.ticks_per_quarter = request.ticks_per_quarter;
    out.staves = staves;
    // The content holds every ink of the last system.
    const float scale = out.space / BASE_STAFF_SPACE;
    // Comes last because system_ink_bottom reads the systems, engraving, space, staves and part
    // set above; with part unset, for example, metronome rows under the staff would be missed.
    out.content_height =
        out.systems.empty()
            ? MIN_CONTENT_HEIGHT
            : std::fmax(system_ink_bottom(out, out.systems.size() - 1) + CONTENT_PAD * scale,
                        MIN_CONTENT_HEIGHT);
    return out;
}

} // namespace notation_core
