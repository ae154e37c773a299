/*
 * Turns recorded shapes into triangles in an ImDrawList, each under its own clip rectangle.
 * tessellate() picks a branch by the shape's type and either calls the draw list directly, as for
 * lines, circles and images, or uses the helpers here. Rectangles and curves are first built in
 * the list's path buffer, copied out and rid of repeated points, then filled or stroked. That
 * buffer is shared scratch space, so whoever fills it also empties it. Text and meshes skip paths
 * and write vertices straight into reserved space.
 */
#include "tessellate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui.h>
#include <imgui_internal.h>

#include "base_core/check.hpp"
#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit::detail {

namespace {

ImVec2 im(Vec2 v) {
    return {v.x, v.y};
}

// IM_COL32 packs unmultiplied channels in the byte order ImGui was built with, so colours go
// through it rather than through shifts written by hand.
ImU32 im_color(Color32 c) {
    const auto s = c.to_unmultiplied();
    return IM_COL32(s[0], s[1], s[2], s[3]);
}

// The atlas id is a marker that stands for the handle passed in by the caller; any other id
// carries its handle as an integer in value.
void* user_texture(TextureId id, void* font_texture) {
    if (id == TextureId::font_atlas()) {
        return font_texture;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id.value));
}

// A rounded rectangle path, clockwise on the screen, each corner with its own radius.
void path_rounded_rect(ImDrawList& dl, Rect r, float nw, float ne, float sw, float se) {
    // Holding each radius to half the shorter side keeps neighbouring arcs from overlapping: on a
    // 20 by 10 rectangle a radius of 8 becomes 5. The outer max keeps the limit from going
    // negative, since std::clamp needs its upper bound to be no less than its lower one.
    const float limit = std::max(0.0f, std::min(r.width(), r.height()) * 0.5f);
    nw = std::clamp(nw, 0.0f, limit);
    ne = std::clamp(ne, 0.0f, limit);
    sw = std::clamp(sw, 0.0f, limit);
    se = std::clamp(se, 0.0f, limit);
    constexpr float pi = std::numbers::pi_v<float>;
    dl.PathClear();
    // With y pointing down, growing angles run clockwise, so the corners are visited nw, ne, se,
    // sw, although the parameters list sw before se. A corner without radius adds a single point.
    if (nw > 0.0f) {
        dl.PathArcTo({r.min.x + nw, r.min.y + nw}, nw, pi, 1.5f * pi);
    } else {
        dl.PathLineTo(im(r.min));
    }
    if (ne > 0.0f) {
        dl.PathArcTo({r.max.x - ne, r.min.y + ne}, ne, 1.5f * pi, 2.0f * pi);
    } else {
        dl.PathLineTo({r.max.x, r.min.y});
    }
    if (se > 0.0f) {
        dl.PathArcTo({r.max.x - se, r.max.y - se}, se, 0.0f, 0.5f * pi);
    } else {
        dl.PathLineTo(im(r.max));
    }
    if (sw > 0.0f) {
        dl.PathArcTo({r.min.x + sw, r.max.y - sw}, sw, 0.5f * pi, pi);
    } else {
        dl.PathLineTo({r.min.x, r.max.y});
    }
}

// The points of the draw list's current path, taken out of it.
std::vector<Vec2> take_path(ImDrawList& dl) {
    std::vector<Vec2> pts(static_cast<std::size_t>(dl._Path.Size));
    for (int i = 0; i < dl._Path.Size; ++i) {
        pts[static_cast<std::size_t>(i)] = {dl._Path[i].x, dl._Path[i].y};
    }
    dl.PathClear();
    return pts;
}

// Drops points that repeat the one before them (and, closed, a last point that repeats the
// first). The engine takes a zero-length edge's direction as none, and the joins around it
// then stick out by up to twice the stroke's half width.
void drop_repeated_points(std::vector<ImVec2>& points, bool closed) {
    constexpr float SAME = 1e-3f;
    const auto same = [](ImVec2 a, ImVec2 b) {
        return std::abs(a.x - b.x) < SAME && std::abs(a.y - b.y) < SAME;
    };
    // Compacts in place, with n counting the points kept. Each point is compared with the last one
    // kept, not the last one read, so a run of tiny steps is thinned instead of vanishing: x
    // values 0, 0.0004, 0.0008, 0.0012 leave 0 and 0.0012.
    std::size_t n = 0;
    for (const ImVec2& p : points) {
        if (n == 0 || !same(p, points[n - 1])) {
            points[n++] = p;
        }
    }
    // Dropping the last point may uncover another that also lies on the first, hence the loop; n >
    // 1 leaves one point of an outline that has shrunk to nothing.
    while (closed && n > 1 && same(points[n - 1], points[0])) {
        --n;
    }
    points.resize(n);
}

// Works on the caller's vector, dropping repeats and perhaps reversing it, so a caller that needs
// its points afterwards passes a copy. An outline with fewer than three distinct points draws
// nothing.
void fill_convex(ImDrawList& dl, std::vector<ImVec2>& points, ImU32 color) {
    drop_repeated_points(points, true);
    if (points.size() < 3) {
        return;
    }
    std::vector<Vec2> pts(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        pts[i] = {points[i].x, points[i].y};
    }
#ifdef KESTRO_SHAPE_CHECKS
    // AddConvexPolyFilled fans its triangles out from one point, so a concave outline would be
    // filled outside its own edge.
    base_core::check(is_convex(pts), "a filled polygon is convex");
#endif
    // The engine's anti-aliased fill needs clockwise order.
    if (signed_area2(pts) < 0.0) {
        std::reverse(points.begin(), points.end());
    }
    dl.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), color);
}

// Fill and stroke use separate outlines because the stroke's path may be shifted by half its
// width. The fill goes first so that the stroke lies on top.
void add_rect(ImDrawList& dl, const RectShape& s) {
    const auto r = [&](uint8_t v) { return static_cast<float>(v); };
    if (s.fill.a > 0 && s.rect.is_positive()) {
        path_rounded_rect(dl, s.rect, r(s.rounding.nw), r(s.rounding.ne), r(s.rounding.sw),
                          r(s.rounding.se));
        std::vector<ImVec2> pts(dl._Path.Data, dl._Path.Data + dl._Path.Size);
        dl.PathClear();
        fill_convex(dl, pts, im_color(s.fill));
    }
    if (!s.stroke.is_empty()) {
        // The list centres a line on its path, so the path is moved to bring the stroke inside or
        // outside. For a rectangle from 0 to 10 and width 2, an inside stroke runs along 1 to 9
        // and an outside one along -1 to 11.
        const float half = s.stroke.width * 0.5f;
        float d = 0.0f;
        if (s.stroke_kind == StrokeKind::Inside) {
            d = -half;
        } else if (s.stroke_kind == StrokeKind::Outside) {
            d = half;
        }
        const Rect path = s.rect.expand(d);
        // An inside stroke wider than the rectangle turns the path inside out: side 10 with width
        // 12 gives -2. The stroke is then left out, while the fill above stays.
        if (path.width() < 0.0f || path.height() < 0.0f) {
            return;
        }
        // The radius shifts with the path so that the stroke follows the fill's corner: radius 4
        // with an inside stroke of width 2 gives 3. A zero radius stays zero even when the path
        // grows, which keeps square corners square.
        const auto adj = [&](uint8_t v) { return v > 0 ? std::max(0.0f, r(v) + d) : 0.0f; };
        path_rounded_rect(dl, path, adj(s.rounding.nw), adj(s.rounding.ne), adj(s.rounding.sw),
                          adj(s.rounding.se));
        // Corners that take half a side meet in one point, given twice.
        std::vector<ImVec2> pts(dl._Path.Data, dl._Path.Data + dl._Path.Size);
        dl.PathClear();
        drop_repeated_points(pts, true);
        dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), im_color(s.stroke.color),
                       ImDrawFlags_Closed, s.stroke.width);
    }
}

// Also draws the flattened Bezier curves. The fill needs a closed path of at least three points
// and works on a copy, because fill_convex may reorder or thin what it is given; an open path with
// a fill colour gets its stroke alone.
void add_path(ImDrawList& dl, const std::vector<Vec2>& points, bool closed, Color32 fill,
              Stroke stroke) {
    if (points.size() < 2) {
        return;
    }
    std::vector<ImVec2> pts(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        pts[i] = im(points[i]);
    }
    if (closed && fill.a > 0 && pts.size() >= 3) {
        std::vector<ImVec2> fill_pts = pts;
        fill_convex(dl, fill_pts, im_color(fill));
    }
    if (!stroke.is_empty()) {
        // An open path whose ends meet keeps both end points, since the last is compared with the
        // first only when closed.
        drop_repeated_points(pts, closed);
        dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), im_color(stroke.color),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, stroke.width);
    }
}

// A transparent override means there is none. A set override is returned as it is, so fade and
// opacity act only on the format's own colour.
Color32 glyph_color(const TextShape& s, const TextFormat& format) {
    Color32 c = s.override_color.is_transparent() ? format.color : s.override_color;
    if (s.override_color.is_transparent()) {
        if (s.fade) {
            const auto t = s.fade->to_unmultiplied();
            // The fade colour is rebuilt with the text's alpha in place of its own, so the
            // half-way blend changes the tint and not the coverage. Alpha is written back
            // afterwards, whatever the blend made of it.
            const Color32 at = Color32::from_rgba_unmultiplied(t[0], t[1], t[2], c.a);
            const uint8_t a = c.a;
            c = lerp_color(c, at, 0.5f);
            c.a = a;
        }
        c = c.multiply(s.opacity);
    }
    return c;
}

// Glyph quads sample the texture that is current in the list, so the atlas has to be bound when
// this runs.
void add_text(ImDrawList& dl, const TextShape& s) {
    if (!s.galley) {
        return;
    }
    const Galley& g = *s.galley;
    // Colours are worked out once per format, then looked up by each glyph's section number; a
    // glyph whose section has no format is skipped below.
    std::vector<ImU32> colors(g.formats.size());
    for (std::size_t i = 0; i < g.formats.size(); ++i) {
        colors[i] = im_color(glyph_color(s, g.formats[i]));
    }
    for (const auto& row : g.rows) {
        for (const auto& glyph : row.glyphs) {
            if (!glyph.visible || glyph.section >= colors.size()) {
                continue;
            }
            const ImU32 col = colors[glyph.section];
            if ((col & IM_COL32_A_MASK) == 0) {
                continue;
            }
            // PrimRectUV writes exactly four vertices and six indices, so the reservation must
            // match it. Reserving per glyph, after the skips, avoids leaving unwritten space
            // behind.
            dl.PrimReserve(6, 4);
            dl.PrimRectUV(im(s.pos + glyph.rect.min), im(s.pos + glyph.rect.max), im(glyph.uv.min),
                          im(glyph.uv.max), col);
        }
    }
}

void add_mesh(ImDrawList& dl, const MeshShape& m) {
    if (m.vertices.empty() || m.indices.empty()) {
        return;
    }
    dl.PrimReserve(static_cast<int>(m.indices.size()), static_cast<int>(m.vertices.size()));
    // Must be read after PrimReserve, which can start a new vertex offset and reset the counter,
    // and before the writes, which advance it. With a base of 100, mesh index 2 becomes 102.
    const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    // A solid mesh ignores its own uv and samples the atlas's white pixel, so the vertex colours
    // come out unchanged.
    const ImVec2 white = dl._Data->TexUvWhitePixel;
    for (const auto& v : m.vertices) {
        dl.PrimWriteVtx(im(v.pos), m.solid ? white : im(v.uv), im_color(v.color));
    }
    for (uint32_t i : m.indices) {
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    }
}

} // namespace

// Shoelace sum in double, to limit rounding at large coordinates. The square (0,0), (10,0),
// (10,10), (0,10) gives 0 + 100 + 100 + 0 = 200, twice its area and positive, as it runs clockwise
// on the screen. No points give 0.
double signed_area2(std::span<const Vec2> points) {
    double a = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec2 p = points[i];
        const Vec2 q = points[(i + 1) % points.size()];
        a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return a;
}

bool is_convex(std::span<const Vec2> points) {
    const std::size_t n = points.size();
    // Three points or fewer cannot turn both ways.
    if (n < 4) {
        return true;
    }
    // The tolerance follows the polygon's size, so float noise on nearly straight
    // corners does not count as a turn.
    float extent = 0.0f;
    for (const auto& p : points) {
        extent = std::max({extent, std::abs(p.x - points[0].x), std::abs(p.y - points[0].y)});
    }
    // The cross products below scale with length squared, and so does the tolerance: an extent of
    // 100 gives about 0.01. The small constant keeps it above zero when the points coincide.
    const double eps = 1e-6 * static_cast<double>(extent) * extent + 1e-12;
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 a = points[i];
        const Vec2 b = points[(i + 1) % n];
        const Vec2 c = points[(i + 2) % n];
        const double z = static_cast<double>(b.x - a.x) * (c.y - b.y) -
                         static_cast<double>(b.y - a.y) * (c.x - b.x);
        if (std::abs(z) <= eps) {
            continue;
        }
        const int s = z > 0 ? 1 : -1;
        // The first turn above the tolerance sets the direction; a later one the other way settles
        // the answer.
        if (sign == 0) {
            sign = s;
        } else if (s != sign) {
            return false;
        }
    }
    return true;
}

void tessellate(ImDrawList& out, const std::vector<ClippedShape>& shapes, Rect screen,
                void* font_texture) {
    for (const ClippedShape& cs : shapes) {
        if (std::holds_alternative<EmptyShape>(cs.shape)) {
            continue;
        }
        const Rect clip = cs.clip.intersect(screen);
        // Written as !(x > 0) so that a NaN size is skipped along with empty and negative ones.
        if (!(clip.width() > 0.0f) || !(clip.height() > 0.0f)) {
            continue;
        }
        // The rectangle is already cut to the screen, so it replaces the current clip instead of
        // being intersected with it.
        out.PushClipRect(im(clip.min), im(clip.max), false);
        // The branches are chosen at compile time and there is no final else, so a new shape type
        // without a branch would compile and draw nothing.
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, LineSegmentShape>) {
                    if (!s.stroke.is_empty()) {
                        out.AddLine(im(s.a), im(s.b), im_color(s.stroke.color), s.stroke.width);
                    }
                } else if constexpr (std::is_same_v<T, PathShape>) {
                    add_path(out, s.points, s.closed, s.fill, s.stroke);
                } else if constexpr (std::is_same_v<T, CircleShape>) {
                    if (s.radius > 0.0f && s.fill.a > 0) {
                        // Zero segments lets ImGui choose the count from the radius; in the Bezier
                        // calls below, zero likewise means automatic subdivision.
                        out.AddCircleFilled(im(s.center), s.radius, im_color(s.fill), 0);
                    }
                    if (s.radius > 0.0f && !s.stroke.is_empty()) {
                        out.AddCircle(im(s.center), s.radius, im_color(s.stroke.color), 0,
                                      s.stroke.width);
                    }
                } else if constexpr (std::is_same_v<T, RectShape>) {
                    add_rect(out, s);
                } else if constexpr (std::is_same_v<T, CubicBezierShape>) {
                    out.PathClear();
                    out.PathLineTo(im(s.points[0]));
                    out.PathBezierCubicCurveTo(im(s.points[1]), im(s.points[2]), im(s.points[3]),
                                               0);
                    // take_path empties the path buffer before add_path starts, so nothing of the
                    // curve is left for the next shape.
                    add_path(out, take_path(out), s.closed, s.fill, s.stroke);
                } else if constexpr (std::is_same_v<T, QuadraticBezierShape>) {
                    out.PathClear();
                    out.PathLineTo(im(s.points[0]));
                    out.PathBezierQuadraticCurveTo(im(s.points[1]), im(s.points[2]), 0);
                    add_path(out, take_path(out), s.closed, s.fill, s.stroke);
                } else if constexpr (std::is_same_v<T, TextShape>) {
                    add_text(out, s);
                } else if constexpr (std::is_same_v<T, ImageShape>) {
                    const float limit =
                        std::max(0.0f, std::min(s.rect.width(), s.rect.height()) * 0.5f);
                    // std::clamp would pass a NaN through, so a radius that is not finite becomes
                    // 0 and the image is drawn with square corners.
                    const float rounding =
                        std::isfinite(s.rounding) ? std::clamp(s.rounding, 0.0f, limit) : 0.0f;
                    if (rounding > 0.0f) {
                        out.AddImageRounded(user_texture(s.texture, font_texture), im(s.rect.min),
                                            im(s.rect.max), im(s.uv.min), im(s.uv.max),
                                            im_color(s.tint), rounding,
                                            ImDrawFlags_RoundCornersAll);
                    } else {
                        out.AddImage(user_texture(s.texture, font_texture), im(s.rect.min),
                                     im(s.rect.max), im(s.uv.min), im(s.uv.max), im_color(s.tint));
                    }
                } else if constexpr (std::is_same_v<T, MeshShape>) {
                    // A mesh on the atlas uses the texture already bound. Any other texture is
                    // popped straight after the mesh, or the text that follows would sample it.
                    const bool own = !(s.texture == TextureId::font_atlas());
                    if (own) {
                        out.PushTextureID(user_texture(s.texture, font_texture));
                    }
                    add_mesh(out, s);
                    if (own) {
                        out.PopTextureID();
                    }
                }
            },
            cs.shape);
        out.PopClipRect();
    }
}

} // namespace kestro_core::toolkit::detail
