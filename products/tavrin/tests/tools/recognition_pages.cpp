// The program's own parts as the sheet-reading scripts (scripts/recognition) call them:
//
//   tavrin_recognition_pages normalise <in.musicxml> <out.musicxml>
//       reads a score with the program's MusicXML reader and writes it with its writer;
//   tavrin_recognition_pages engrave <score.musicxml> --out page.png --geometry page.json
//       [--zoom Z] [--scale P] [--page W H] [--margin X Y]
//       engraves the score with the notation view's engraver and painter on a white page of
//       W x H pixels (at P pixels per point, the staff space is 8.5 x Z points), writes the
//       page as a grey PNG and everything placed on it (staves, notes, rests, glyphs, lines,
//       arcs, beams, tuplets, endings, repeat marks) as JSON in page pixels; exits with 3
//       when the music does not fit on the page;
//   tavrin_recognition_pages read --out score.musicxml [--report report.json]
//       [--models DIR] [--runtime LIB] [--models-as-found] <page>...
//       reads page files through the program's page reading (page intake, the recognition
//       engine, score assembly) and writes the score it builds with the program's writer.
//       With --models-as-found the model files are taken as they are (their sizes and digests
//       pinned from the files themselves) rather than against the build's pins.
//   tavrin_recognition_pages tokens <models> <runtime> [--factors F,...] (<page> <out.json>)...
//       the context model's tokens of each page as the engine's first pass builds them (at
//       the staff-spacing factor of each given pass, 10.6 by default): per token the values
//       of the model's inputs and, for a symbol, its box on the source page, so that the
//       context model can be trained on what the detector really reads.
#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/components/staff/paint/staff_painter.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/text.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "model_core/onnx/identity.hpp"
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/model_files.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/engine/read_page.hpp"
#include "omr_core/engine/lumerra/level/level_lines.hpp"
#include "omr_core/engine/lumerra/staff/find_staves.hpp"
#include "omr_core/engine/lumerra/staff/measure_staves.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"
#include "omr_core/engine/lumerra/tokens/context_tokens.hpp"
#include "page_core/normalize/intake.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"

#include "toolkit/context_impl.hpp"

#include <imgui.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace recognition_pages {

// Reads in binary, so the bytes arrive unchanged and the result also serves for page images and
// digests. A file that cannot be opened gives an empty string and no error, so the caller has to
// notice from the content.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file. The stream's state carries a failed open as well as a failed write, so
// one test at the end covers both.
bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A round trip through the reader and the writer, so the output keeps just what the score model
// holds. Returns 1 both when the reader refuses the input and when the output cannot be written.
int normalise(const fs::path& in, const fs::path& out) {
    auto score = score_core::musicxml::read_partwise(read_text(in));
    if (!score) {
        std::cerr << "recognition_pages: " << in << " is not a score the reader takes\n";
        return 1;
    }
    return write_text(out, score_core::musicxml::write_partwise(*score)) ? 0 : 1;
}

// ---- Engraving ----

struct EngraveOptions {
    fs::path score;
    fs::path out;
    fs::path geometry;
    // Enlarges the music itself, while the scale below only sets how many pixels a point gets.
    // Raising the scale alone on a page of fixed pixel size leaves fewer points for the music to
    // fit in.
    float zoom = 1.0f;
    float scale = 2.0f; // pixels per point
    // Page size and margins are given in pixels, and engrave divides them by the scale to lay out
    // in points: 1654 x 2339 at scale 2 becomes 827 x 1169.5 points, and a margin of 110 becomes
    // 55.
    float width = 1654.0f;
    float height = 2339.0f;
    float margin_x = 110.0f;
    float margin_y = 120.0f;
};

// Corner order is left, top, right, bottom. With f = 2, a box from (10, 20) to (30, 40) points
// becomes [20, 40, 60, 80] pixels.
json box_json(Rect r, float f) {
    return json::array({r.min.x * f, r.min.y * f, r.max.x * f, r.max.y * f});
}

// The list must not be empty, since the box starts from its first point. Starting from zeros
// instead would stretch every box to the page's origin. The padding makes room for the stroke,
// which reaches half its width to either side of the points.
Rect points_box(const std::vector<Vec2>& points, float pad) {
    Rect r{{points.front().x, points.front().y}, {points.front().x, points.front().y}};
    for (const Vec2 p : points) {
        r.min.x = std::min(r.min.x, p.x);
        r.min.y = std::min(r.min.y, p.y);
        r.max.x = std::max(r.max.x, p.x);
        r.max.y = std::max(r.max.y, p.y);
    }
    r.min.x -= pad;
    r.min.y -= pad;
    r.max.x += pad;
    r.max.y += pad;
    return r;
}

// Everything a frame painted, in page points, sorted by kind.
json shapes_json(const std::vector<ClippedShape>& shapes, float f) {
    // Each kind of shape goes to its own list, and kinds without a branch below are dropped. The
    // factor f turns the shapes' points into page pixels on the way out, so the caller must not
    // scale the result again.
    json glyphs = json::array();
    json lines = json::array();
    json circles = json::array();
    json polygons = json::array();
    json polylines = json::array();
    json curves = json::array();
    for (const ClippedShape& clipped : shapes) {
        const Shape& shape = clipped.shape;
        if (const auto* text = std::get_if<TextShape>(&shape)) {
            if (!text->galley) {
                continue;
            }
            for (const GalleyRow& row : text->galley->rows) {
                for (const PlacedGlyph& g : row.glyphs) {
                    // Leaves out glyphs that put no ink on the page, such as spaces: those marked
                    // invisible and those whose box has no width.
                    if (!g.visible || !(g.rect.max.x > g.rect.min.x)) {
                        continue;
                    }
                    // Glyph boxes are relative to their text's position, so that position has to
                    // be added before scaling.
                    const Rect r{text->pos + g.rect.min, text->pos + g.rect.max};
                    glyphs.push_back(
                        {{"cp", static_cast<uint32_t>(g.ch)}, {"box", box_json(r, f)}});
                }
            }
        } else if (const auto* line = std::get_if<LineSegmentShape>(&shape)) {
            // Lines keep their two ends and their width apart, without padding, unlike the paths
            // and curves below, which are reduced to a box that already includes the stroke.
            lines.push_back({{"a", {line->a.x * f, line->a.y * f}},
                             {"b", {line->b.x * f, line->b.y * f}},
                             {"width", line->stroke.width * f}});
        } else if (const auto* circle = std::get_if<CircleShape>(&shape)) {
            circles.push_back(
                {{"c", {circle->center.x * f, circle->center.y * f}}, {"r", circle->radius * f}});
        } else if (const auto* path = std::get_if<PathShape>(&shape)) {
            // points_box reads the first point, so an empty path must not reach it.
            if (path->points.empty()) {
                continue;
            }
            const Rect r = points_box(path->points, path->stroke.width / 2.0f);
            (path->closed ? polygons : polylines).push_back({{"box", box_json(r, f)}});
        } else if (const auto* cubic = std::get_if<CubicBezierShape>(&shape)) {
            // The control points of a cubic can lie well outside the curve, so a box around them
            // would be too large. The curve is sampled at 17 values of t from 0 to 1 instead, both
            // ends included. At t = 0.5 the four control points weigh 1/8, 3/8, 3/8 and 1/8.
            std::vector<Vec2> points;
            for (int i = 0; i <= 16; ++i) {
                const float t = static_cast<float>(i) / 16.0f;
                const float u = 1.0f - t;
                points.push_back(
                    cubic->points[0] * (u * u * u) + cubic->points[1] * (3 * u * u * t) +
                    cubic->points[2] * (3 * u * t * t) + cubic->points[3] * (t * t * t));
            }
            curves.push_back(
                {{"box", box_json(points_box(points, cubic->stroke.width / 2.0f), f)}});
        }
    }
    return {{"glyphs", glyphs},     {"lines", lines},         {"circles", circles},
            {"polygons", polygons}, {"polylines", polylines}, {"cubics", curves}};
}

// Triangles of the presented frame, drawn over white into one grey byte per pixel.
struct Raster {
    int width;
    int height;
    // Kept as floats so that many translucent layers can be blended without rounding after each
    // one; grey() rounds once at the end.
    std::vector<float> rgb; // 3 floats per pixel, 0..1

    // Starts as white paper, every channel at 1. The width is widened to size_t before the
    // multiplication, so the product is not computed in int.
    Raster(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 1.0f) {}

    // Draws the commands in the order given, because each triangle blends over what is already
    // there. Vertices and clip rectangles come in points and are multiplied by f; the atlas holds
    // aw x ah texels of four bytes.
    void draw(const std::vector<DrawVertex>& vertices, const std::vector<uint32_t>& indices,
              const std::vector<DrawCommand>& commands, const uint8_t* atlas, int aw, int ah,
              float f) {
        for (const DrawCommand& cmd : commands) {
            const float cx0 = cmd.clip.min.x * f;
            const float cy0 = cmd.clip.min.y * f;
            const float cx1 = cmd.clip.max.x * f;
            const float cy1 = cmd.clip.max.y * f;
            // Steps through whole triangles only. With 7 indices k takes 0 and 3 and the last
            // index is ignored; with none the loop does not run. Adding to k, rather than
            // subtracting from the unsigned count, avoids a wrap below zero.
            for (uint32_t k = 0; k + 2 < cmd.index_count; k += 3) {
                const DrawVertex* v[3];
                for (int j = 0; j < 3; ++j) {
                    v[j] = &vertices[indices[cmd.index_offset + k + j]];
                }
                // A null atlas marks a command without the font texture, and its triangles are
                // then filled with their vertex colours alone.
                triangle(v, cmd.font_texture ? atlas : nullptr, aw, ah, f, cx0, cy0, cx1, cy1);
            }
        }
    }

    // Fills one triangle by testing pixel centres with barycentric weights. The same weights then
    // mix the colours and the texture coordinates of the three corners.
    void triangle(const DrawVertex* const v[3], const uint8_t* atlas, int aw, int ah, float f,
                  float cx0, float cy0, float cx1, float cy1) {
        const float x0 = v[0]->pos.x * f, y0 = v[0]->pos.y * f;
        const float x1 = v[1]->pos.x * f, y1 = v[1]->pos.y * f;
        const float x2 = v[2]->pos.x * f, y2 = v[2]->pos.y * f;
        // Twice the signed area. The weights below are divided by it with its sign, so they come
        // out positive inside the triangle for either winding, and no corner order is required.
        const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        // A triangle without area covers no pixels and would make the weights divide by zero.
        if (std::fabs(area) < 1e-12f) {
            return;
        }
        // The pixel range is the overlap of the triangle's bounds, the clip rectangle and the
        // raster, rounded outwards. Where they do not overlap the first index exceeds the last and
        // the loops do nothing, so the writes below stay inside the buffer.
        const int px0 =
            std::max(0, static_cast<int>(std::floor(std::max(std::min({x0, x1, x2}), cx0))));
        const int py0 =
            std::max(0, static_cast<int>(std::floor(std::max(std::min({y0, y1, y2}), cy0))));
        const int px1 =
            std::min(width - 1, static_cast<int>(std::ceil(std::min(std::max({x0, x1, x2}), cx1))));
        const int py1 = std::min(
            height - 1, static_cast<int>(std::ceil(std::min(std::max({y0, y1, y2}), cy1))));
        for (int py = py0; py <= py1; ++py) {
            // Pixels are sampled at their centres. The clip is tested again here because the
            // rounding outwards above can take in a row whose centre lies outside it; the columns
            // get the same test below.
            const float sy = static_cast<float>(py) + 0.5f;
            if (sy < cy0 || sy > cy1) {
                continue;
            }
            for (int px = px0; px <= px1; ++px) {
                const float sx = static_cast<float>(px) + 0.5f;
                if (sx < cx0 || sx > cx1) {
                    continue;
                }
                // Each weight is 1 at its own corner and 0 on the opposite side. For corners
                // (0,0), (4,0), (0,4) the divisor is 16, and the centre (1.5, 0.5) gets w0 = (8.75
                // - 0.75) / 16 = 0.5, w1 = 0.375 and w2 = 0.125.
                const float w0 = ((x1 - sx) * (y2 - sy) - (x2 - sx) * (y1 - sy)) / area;
                const float w1 = ((x2 - sx) * (y0 - sy) - (x0 - sx) * (y2 - sy)) / area;
                const float w2 = 1.0f - w0 - w1;
                // A negative weight means the centre is outside. The small tolerance keeps centres
                // that lie on an edge and fall just below zero through rounding, which would
                // otherwise leave gaps between neighbouring triangles.
                if (w0 < -1e-6f || w1 < -1e-6f || w2 < -1e-6f) {
                    continue;
                }
                // Red, green, blue and alpha, brought from the vertices' 0 to 255 down to 0 to 1.
                float colour[4];
                for (int c = 0; c < 4; ++c) {
                    colour[c] =
                        (w0 * v[0]->rgba[c] + w1 * v[1]->rgba[c] + w2 * v[2]->rgba[c]) / 255.0f;
                }
                if (atlas != nullptr) {
                    const float u = w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x;
                    const float t = w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y;
                    // Takes the nearest texel without filtering. A coordinate of exactly 1 would
                    // index one past the last column, so it is clamped to aw - 1, and the row
                    // likewise.
                    const int ax =
                        std::clamp(static_cast<int>(u * static_cast<float>(aw)), 0, aw - 1);
                    const int ay =
                        std::clamp(static_cast<int>(t * static_cast<float>(ah)), 0, ah - 1);
                    const uint8_t* texel = atlas + 4 * (static_cast<size_t>(ay) * aw + ax);
                    // The texel scales the vertex colour channel by channel, alpha included, so
                    // the texture shapes the glyph and the vertices give it its colour.
                    for (int c = 0; c < 4; ++c) {
                        colour[c] *= static_cast<float>(texel[c]) / 255.0f;
                    }
                }
                // Ordinary blending with alpha that is not premultiplied: black at alpha 0.25 over
                // white leaves 0.75 in each channel. The page itself is opaque, so no alpha is
                // stored for it.
                float* dst = &rgb[3 * (static_cast<size_t>(py) * width + px)];
                for (int c = 0; c < 3; ++c) {
                    dst[c] = dst[c] * (1.0f - colour[3]) + colour[c] * colour[3];
                }
            }
        }
    }

    // Weighs the channels by their share of brightness. The weights add up to 1, so untouched
    // paper stays 255; a pixel at 0.75 in all channels gives 191.25 and is stored as 191. The
    // clamp catches rounding just outside 0 to 1 before the narrowing to a byte.
    std::vector<uint8_t> grey() const {
        std::vector<uint8_t> out(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < out.size(); ++i) {
            const float g = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
            out[i] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0f, 1.0f) * 255.0f));
        }
        return out;
    }
};

// Top line of staff k within its system, in points before the page margin is added. A staff is
// four spaces high and the gap runs from its bottom to the next one's top: with s = 8.5 and a gap
// of 60, each staff starts 94 points below the one before.
float staff_top(const notation_core::placement::EngravedSystem& system, uint8_t k, float s) {
    return system.top + system.head + static_cast<float>(k) * (system.staff_gap + 4.0f * s);
}

// Works in points throughout and multiplies by f only for the output. Lays the music out once,
// paints it through a test UI, rasterises the resulting triangles, then writes the layout's
// positions next to the painted shapes. Returns 0 on success, 1 when a file cannot be opened or
// written and 3 when the music is too high for the page.
int engrave(const EngraveOptions& o) {
    auto document = tavrin_engine::domain::open_score_file(
        o.score, std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano);
    if (!document || document->score.parts.empty()) {
        std::cerr << "recognition_pages: cannot open " << o.score << "\n";
        return 1;
    }
    // Only the first part is engraved; further parts of the score are ignored. The pointer handed
    // on below refers into the document, which therefore has to live until the painting is done.
    const score_core::model::Part& part = document->score.parts.front();
    const float f = o.scale;
    const float page_w = o.width / f;
    const float page_h = o.height / f;
    const float margin_x = o.margin_x / f;
    const float margin_y = o.margin_y / f;

    notation_core::EngravingRequest request;
    request.bars = document->bar_spans;
    request.ticks_per_quarter = document->timeline.ticks_per_quarter;
    request.part = &part;
    // The margin is taken off on both sides. The defaults leave (1654 - 220) / 2 = 717 points in
    // width and (2339 - 240) / 2 = 1049.5 in height.
    request.view_width = page_w - 2.0f * margin_x;
    request.view_height = page_h - 2.0f * margin_y;
    request.layout = 1;
    request.zoom = o.zoom;
    const notation_core::StaffEngraving engraving = notation_core::build_engraving(request);
    // Checked before anything is drawn, so no image or geometry is written in this case. The
    // height needed goes to standard output in pixels, which lets the calling script choose a
    // smaller zoom or a larger page.
    if (engraving.content_height > page_h - 2.0f * margin_y) {
        std::cout << json{{"overflow", engraving.content_height * f}}.dump() << "\n";
        return 3;
    }

    // The screen is exactly the page in points, so positions on it times f are page pixels.
    TestUiOptions ui_options;
    ui_options.screen_size = {page_w, page_h};
    ui_options.pixels_per_point = f;
    TestUi t(ui_options);
    // Has to come before the first frame, since the painter draws the notation with this font.
    fonts::install_music_font(t.ctx());
    theme::Theme th = theme::Theme::light_preset();
    th.text = Color32::black();
    th.background = Color32::white();

    // The painter receives the layout and this model side by side. Zoom, bars and ticks repeat
    // what the request above was given, and they have to stay the same there and here for the
    // painting to match the layout.
    staff::NotationModel model;
    model.use_zoom = 1;
    model.zoom = o.zoom;
    model.bars.score = &document->score;
    model.bars.written_bars = document->bar_spans;
    model.bars.played_bars =
        std::span<const score_core::timeline::BarSpan>(document->timeline.bar_spans);
    model.bars.ticks_per_quarter = document->timeline.ticks_per_quarter;

    // The layout starts at (0, 0). This offset moves it inside the margins, and every position
    // taken from the layout for the geometry file has to add it too.
    const Vec2 offset{margin_x, margin_y};
    const auto frame = [&](Ui& ui) {
        Painter page = ui.painter();
        page.rect_filled(Rect::from_min_size({0.0f, 0.0f}, {page_w, page_h}), {}, Color32::white());
        // Taken after the white background and before the music, so that the shift below moves the
        // music and leaves the background covering the whole page.
        const std::size_t mark = page.shape_count();
        Painter inner = page.with_clip_rect(
            Rect::from_min_size({0.0f, 0.0f}, {engraving.content_width, engraving.content_height}));
        staff::paint::paint_staff(inner, model, &part, engraving, std::nullopt, th);
        page.translate_since(mark, offset);
    };
    // The first frame asks for the glyph sizes; the atlas holds them from the second on.
    t.run(frame);
    t.run(frame);
    t.run(frame);

    // The page's pixels. Shapes are in points; the raster is in pixels.
    t.ctx().internals().make_current();
    unsigned char* atlas = nullptr;
    int aw = 0;
    int ah = 0;
    // The pixels stay owned by ImGui and must not be freed here. GetIO works on the current
    // context, which is why the test UI's context is made current first, and the call comes after
    // the frames so that the atlas already holds their glyphs.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
    Raster raster(static_cast<int>(o.width), static_cast<int>(o.height));
    // The triangles are in points at one pixel per point; the page is drawn at `f`.
    raster.draw(t.vertices(), t.indices(), t.draw_commands(), atlas, aw, ah, f);
    const std::vector<uint8_t> grey = raster.grey();
    // One channel of one byte per pixel, so the row stride equals the width. The function returns
    // 0 on failure.
    if (stbi_write_png(o.out.string().c_str(), raster.width, raster.height, 1, grey.data(),
                       raster.width) == 0) {
        std::cerr << "recognition_pages: cannot write " << o.out << "\n";
        return 1;
    }

    // What was placed where, in page pixels.
    const float s = engraving.space;
    const auto& e = engraving.engraving;
    // The painted shapes were already moved by the offset during the frame, so they are only
    // scaled here. Positions read from the layout below were not, and get both the offset and the
    // scale.
    json geometry = shapes_json(t.shapes(), f);
    geometry["width"] = o.width;
    geometry["height"] = o.height;
    geometry["space"] = s * f;
    json staves = json::array();
    json systems = json::array();
    json bars = json::array();
    for (std::size_t si = 0; si < engraving.systems.size(); ++si) {
        const auto& system = engraving.systems[si];
        json members = json::array();
        // The staff lines are reported as ending at the last bar's right edge; a system without
        // bars falls back on its own right edge.
        const float right = system.bars.empty() ? system.right : system.bars.back().right;
        for (uint8_t k = 0; k < engraving.staves; ++k) {
            // The size before the push is the index the staff is about to get. Systems thus refer
            // to staves by their place in the flat list: two systems of two staves give [0, 1] and
            // [2, 3].
            members.push_back(staves.size());
            staves.push_back({{"top", (offset.y + staff_top(system, k, s)) * f},
                              {"spacing", s * f},
                              {"left", (offset.x + system.x + 44.0f) * f},
                              {"right", (offset.x + right) * f}});
        }
        systems.push_back(members);
        for (const auto& bar : system.bars) {
            // "system" is the index into the systems list, so a bar can be traced to its staves
            // through that entry.
            bars.push_back({{"system", si},
                            {"bar", bar.bar},
                            {"measure", bar.measure},
                            {"left", (offset.x + bar.left) * f},
                            {"right", (offset.x + bar.right) * f}});
        }
    }
    geometry["staves"] = staves;
    geometry["systems"] = systems;
    geometry["bars"] = bars;
    json notes = json::array();
    for (const auto& n : e.notes) {
        // The stem flag comes from bits 8 to 15 of the glyph kind: 0x0102 gives true and 0x0002
        // gives false. The low byte plays no part in it.
        notes.push_back({{"id", n.note},
                         {"bar", n.bar},
                         {"staff", n.staff},
                         {"x", (offset.x + n.head_x) * f},
                         {"y", (offset.y + n.y) * f},
                         {"stem", ((n.glyph_kind >> 8) & 0xFFu) != 0},
                         {"stem_up", n.stem_up != 0},
                         {"accidental", n.has_accidental != 0}});
    }
    geometry["notes"] = notes;
    json rests = json::array();
    for (const auto& r : e.rests) {
        rests.push_back({{"bar", r.bar},
                         {"x", (offset.x + r.x) * f},
                         {"y", (offset.y + r.y) * f},
                         {"value", r.value}});
    }
    geometry["rests"] = rests;
    // One flat list of [x, y] pairs for the signs at the start of systems and at changes within
    // them. Naturals that cancel a key are put in the same list and are not marked as such.
    json key_glyphs = json::array();
    // Generic over the list's type, so the headers and the bar changes can share it.
    const auto add_key = [&](const auto& glyphs) {
        for (const auto& g : glyphs) {
            key_glyphs.push_back({(offset.x + g.x) * f, (offset.y + g.y) * f});
        }
    };
    for (const auto& header : e.system_headers) {
        add_key(header.key);
    }
    for (const auto& change : e.bar_changes) {
        add_key(change.naturals);
        add_key(change.key);
    }
    geometry["key_glyphs"] = key_glyphs;
    json tuplets = json::array();
    for (const auto& mark : e.tuplets) {
        tuplets.push_back({{"bar", mark.bar},
                           {"left", (offset.x + mark.left) * f},
                           {"right", (offset.x + mark.right) * f},
                           {"y", (offset.y + mark.y) * f},
                           {"label", mark.label},
                           {"below", mark.below != 0}});
    }
    geometry["tuplets"] = tuplets;
    json endings = json::array();
    for (const auto& ending : e.endings) {
        endings.push_back({{"system", ending.system},
                           {"left", (offset.x + ending.left) * f},
                           {"right", (offset.x + ending.right) * f},
                           {"y", (offset.y + ending.y) * f}});
    }
    geometry["endings"] = endings;
    json repeats = json::array();
    for (const auto& mark : e.repeat_marks) {
        // The kind is written as the enum's number, so a script reading the file depends on the
        // order of its values.
        repeats.push_back({{"x", (offset.x + mark.x) * f},
                           {"top", (offset.y + mark.top) * f},
                           {"bottom", (offset.y + mark.bottom) * f},
                           {"kind", static_cast<uint8_t>(mark.kind)}});
    }
    geometry["repeats"] = repeats;
    json brackets = json::array();
    for (const auto& bracket : e.system_brackets) {
        brackets.push_back({{"x", (offset.x + bracket.x) * f},
                            {"top", (offset.y + bracket.top) * f},
                            {"bottom", (offset.y + bracket.bottom) * f}});
    }
    geometry["brackets"] = brackets;
    // Written last, after the image. When this fails the image is already in place, so the exit
    // code and not the image's presence tells whether the pair is complete.
    if (!write_text(o.geometry, geometry.dump())) {
        std::cerr << "recognition_pages: cannot write " << o.geometry << "\n";
        return 1;
    }
    return 0;
}

// ---- Reading pages ----

std::string sha256_hex(const fs::path& path) {
    // The whole file is held in memory while it is hashed.
    const std::string bytes = read_text(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* HEX = "0123456789abcdef";
    std::string out;
    // High half of each byte first, so 0xA7 becomes "a7". SHA-256 gives 32 bytes and so 64
    // lower-case characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

// Records a file's present size and digest in the form the loader compares against. The error code
// overload keeps a missing file from throwing; such a file gets size 0 and an empty digest, and
// the loader is left to report it.
omr_core::lumerra::engine::ModelFileSpec pin_of(const fs::path& folder, const char* name) {
    std::error_code error;
    const auto size = fs::file_size(folder / name, error);
    return {name, error ? 0 : size, error ? std::string() : sha256_hex(folder / name)};
}

// The model files of a folder loaded as they are found, or the reason they cannot be.
std::expected<omr_core::lumerra::engine::LumerraModels, std::string>
load_found_models(const fs::path& models_dir, const fs::path& runtime) {
    namespace identity = model_core::onnx::identity;
    namespace engine = omr_core::lumerra::engine;
    // The runtime may be given as the library itself or as a folder. Only a folder is searched; a
    // file path goes straight to the identification below.
    fs::path library = runtime;
    if (fs::is_directory(library)) {
        auto found = identity::resolve_runtime_library(identity::RuntimeLocation{{library}, {}});
        if (!found) {
            return std::unexpected(found.error());
        }
        library = *found;
    }
    // The library is identified, then bound, and only then handed to the loader in its identified
    // form. Each step stops at its first failure and returns the message as plain text.
    auto exact = identity::identify_runtime_library(library);
    if (!exact) {
        return std::unexpected(exact.error().message());
    }
    if (auto bound = identity::verify_and_bind(*exact); !bound) {
        return std::unexpected(bound.error().message());
    }
    // The pins are given by position and have the same type, so a swapped pair would still
    // compile. Keep the order context, metadata, trunk, verifier in step with ModelPins.
    const engine::ModelPins pins{pin_of(models_dir, engine::CONTEXT_MODEL_FILE),
                                 pin_of(models_dir, engine::METADATA_FILE),
                                 pin_of(models_dir, engine::TRUNK_MODEL_FILE),
                                 pin_of(models_dir, engine::VERIFIER_MODEL_FILE)};
    auto models = engine::load_models(*exact, models_dir, pins);
    if (!models) {
        return std::unexpected(models.error().message());
    }
    // Moves the models out of the local result, so they are handed over and not copied.
    return std::move(*models);
}

// The program's reader with the model files pinned as they are found.
class FoundModelsReader final : public tavrin_engine::domain::SheetReader {
public:
    // The two folders come in the opposite order to load_found_models, and both are plain paths,
    // so the compiler would not notice a mix-up.
    std::expected<std::unique_ptr<tavrin_engine::domain::ReaderModels>, std::string>
    load(const fs::path& runtime_library, const fs::path& models_dir) override {
        auto models = load_found_models(models_dir, runtime_library);
        if (!models) {
            return std::unexpected(models.error());
        }
        return std::make_unique<Models>(std::move(*models));
    }
    // Only the loading differs from the program's own reader. Building and extending a score are
    // passed on to it, so both readers assemble scores in the same way.
    omr_core::lumerra::read::BuiltScore
    build_score(std::vector<omr_core::lumerra::PageReading> readings,
                const omr_core::lumerra::read::ScoreBuildOptions& options) override {
        return tavrin_engine::domain::local_sheet_reader().build_score(std::move(readings),
                                                                       options);
    }
    omr_core::lumerra::read::BuiltScore
    extend_score(const score_core::model::Score& score,
                 std::vector<omr_core::lumerra::PageReading> readings,
                 const omr_core::lumerra::read::ScoreBuildOptions& options) override {
        return tavrin_engine::domain::local_sheet_reader().extend_score(score, std::move(readings),
                                                                        options);
    }

private:
    // Keeps the loaded models alive for as long as the caller holds the object that load returns,
    // and lends them to the engine for each page.
    class Models final : public tavrin_engine::domain::ReaderModels {
    public:
        explicit Models(omr_core::lumerra::engine::LumerraModels models)
            : models_(std::move(models)) {}
        std::expected<omr_core::lumerra::PageReading, omr_core::lumerra::LumerraError>
        read_page(const page_core::PageImage& page, uint64_t position,
                  const page_core::StopFlag& stop) override {
            return omr_core::lumerra::engine::read_page(models_, page, position, stop);
        }

    private:
        omr_core::lumerra::engine::LumerraModels models_;
    };
};

// Prints one JSON line about the outcome, and writes the same to the report if a path was given.
// Returns 0 when a score was built and 2 otherwise, so a script can go by the exit code and look
// up the reason in the JSON.
int read_pages(const std::vector<fs::path>& pages, const fs::path& models, const fs::path& runtime,
               bool as_found, const fs::path& out, const fs::path& report) {
    namespace domain = tavrin_engine::domain;
    FoundModelsReader found_reader;
    // The cast gives both branches the same reference type. Without it the conditional operator
    // would have two different classes to reconcile. The local reader is declared outside the
    // expression so that it outlives the whole job.
    domain::SheetReader& reader =
        as_found ? static_cast<domain::SheetReader&>(found_reader) : domain::local_sheet_reader();
    domain::SilentProgress sink;
    const page_core::StopFlag stop = page_core::StopFlag::make();
    // The time covers the whole job as one figure. The steady clock is used because it does not
    // jump when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    domain::EngineJobOutcome outcome = domain::read_pages_into_score(
        pages, models, runtime, domain::PlaybackVoice::Piano, stop, sink, reader);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    json result{{"seconds", seconds}};
    int status = 0;
    // The outcome is a variant. Pages that were read may still have ended in a failure, so the
    // inner result is tested separately; page files that could not be taken form a case of their
    // own, and anything else is reported as "other outcome".
    if (auto* read = std::get_if<domain::EngineJobOutcome::PagesRead>(&outcome.value)) {
        if (read->result) {
            const auto& document = **read->result;
            write_text(out, score_core::musicxml::write_partwise(document.score));
            result["read"] = true;
            json notices = json::array();
            for (const auto& notice : document.score.notices) {
                notices.push_back(notice.message);
            }
            result["notices"] = notices;
        } else {
            result["read"] = false;
            result["failure"] = read->result.error().text();
            // Only these two kinds of failure carry a further explanation. For the others "detail"
            // is missing from the JSON, so a reader of the report has to treat it as optional.
            if (const auto* notes =
                    std::get_if<tavrin_engine::domain::ReadFailure::NotesUnreadable>(
                        &read->result.error().value)) {
                result["detail"] = notes->detail;
            } else if (const auto* staff =
                           std::get_if<tavrin_engine::domain::ReadFailure::NoReadableStaff>(
                               &read->result.error().value)) {
                result["detail"] = staff->reason;
            }
            status = 2;
        }
    } else if (auto* failed =
                   std::get_if<domain::EngineJobOutcome::PageFilesFailed>(&outcome.value)) {
        result["read"] = false;
        result["failure"] = "page files: " + failed->file_name;
        status = 2;
    } else {
        result["read"] = false;
        result["failure"] = "other outcome";
        status = 2;
    }
    if (!report.empty()) {
        write_text(report, result.dump());
    }
    std::cout << result.dump() << "\n";
    return status;
}

// The stages of one page's reading, timed: page intake, levelling its lines, staff finding,
// detection at the first pass's input size, and the whole reading (all passes).
int profile(const fs::path& page_path, const fs::path& models_dir, const fs::path& runtime) {
    using clock = std::chrono::steady_clock;
    // Seconds since the given moment. Each stage below sets the start anew just before its call,
    // so work between the stages is not counted.
    const auto seconds = [](clock::time_point from) {
        return std::chrono::duration<double>(clock::now() - from).count();
    };
    const std::string text = read_text(page_path);
    // Only a view of the text's bytes, so the string has to stay alive and unchanged while the
    // intake reads it.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
    auto started = clock::now();
    const page_core::StopFlag stop = page_core::StopFlag::make();
    // The same intake arguments are used by the detections and tokens commands. Change them
    // together, or the three will work on different images of the same file. Only the first page
    // of the file is used.
    auto batch = page_core::read_page_set(bytes, 2400, 420, 40, 60'000'000, stop, {});
    if (!batch || batch->pages.empty()) {
        std::cerr << "recognition_pages: no page in " << page_path << "\n";
        return 1;
    }
    json result{{"intake", seconds(started)}};
    const page_core::PageImage& page = batch->pages.front();
    // Setting this environment variable to a path saves the page as the intake delivers it, as a
    // grey PNG. This happens after the intake was timed and before the next start, so it does not
    // affect the figures.
    if (const char* keep = std::getenv("RECOGNITION_KEEP_PAGE")) {
        stbi_write_png(keep, static_cast<int>(page.width), static_cast<int>(page.height), 1,
                       page.pixels.data(), static_cast<int>(page.width));
    }
    result["width"] = page.width;
    result["height"] = page.height;
    FoundModelsReader reader;
    started = clock::now();
    auto loaded = reader.load(runtime, models_dir);
    if (!loaded) {
        std::cerr << "recognition_pages: " << loaded.error() << "\n";
        return 1;
    }
    result["load"] = seconds(started);
    namespace lumerra = omr_core::lumerra;
    started = clock::now();
    auto levelled = lumerra::level::level_lines(page, stop);
    result["level"] = seconds(started);
    // Two tests, because the levelling can fail and can also succeed without returning a levelled
    // page. The bend figures exist only when there is one.
    if (levelled && *levelled) {
        result["largest_bend"] = lumerra::level::largest_bend((*levelled)->bend);
        result["largest_curve"] = lumerra::level::largest_curve((*levelled)->bend);
    }
    started = clock::now();
    // Runs on the page as taken in and not on the levelled one, so the staves found here do not
    // depend on the stage before.
    auto staves = lumerra::staff::find_staves(page, stop);
    result["staves"] = seconds(started);
    if (staves && !staves->empty()) {
        const float spacing = lumerra::staff::median_spacing(*staves);
        // The input size follows from the staff spacing, so without staves both "spacing" and
        // "target" are missing from the output.
        const uint32_t target = lumerra::engine::model_input_size(page, spacing, 10.6f);
        result["spacing"] = spacing;
        result["target"] = target;
    }
    started = clock::now();
    // Starts again from the taken-in page and is given none of the results above, so its time
    // stands by itself and is not a remainder to add to the earlier stages.
    auto reading = loaded->get()->read_page(page, 0, stop);
    result["read"] = seconds(started);
    // A failed reading is part of the report, with its message, and the command still returns 0.
    // Scripts have to look at "read_ok".
    result["read_ok"] = static_cast<bool>(reading);
    if (!reading) {
        result["error"] = reading.error().message();
    } else {
        result["measures"] = reading->measures.size();
    }
    std::cout << result.dump() << "\n";
    return 0;
}

// The detections of a page's first pass, as the engine makes them.
int detections(const fs::path& page_path, const fs::path& models_dir, const fs::path& runtime) {
    namespace engine = omr_core::lumerra::engine;
    namespace lumerra = omr_core::lumerra;
    const std::string text = read_text(page_path);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
    const page_core::StopFlag stop = page_core::StopFlag::make();
    auto batch = page_core::read_page_set(bytes, 2400, 420, 40, 60'000'000, stop, {});
    if (!batch || batch->pages.empty()) {
        return 1;
    }
    const page_core::PageImage& page = batch->pages.front();
    auto models = load_found_models(models_dir, runtime);
    if (!models) {
        std::cerr << models.error() << "\n";
        return 1;
    }
    auto staves = lumerra::staff::find_staves(page, stop);
    // Without staves, whether none were found or the search failed, there is no spacing to derive
    // the size from, so the engine's size for pages without staves is used.
    const uint32_t target =
        staves && !staves->empty()
            ? engine::model_input_size(page, lumerra::staff::median_spacing(*staves), 10.6f)
            : engine::unstaffed_input_size(page);
    auto detector = models->lock_detector();
    auto found =
        lumerra::detect::detect_symbols(**detector, page, target, models->metadata(), stop);
    if (!found) {
        std::cerr << found.error().message() << "\n";
        return 1;
    }
    json out = json::array();
    // Boxes stay in the pixels of the taken-in page here, while the tokens command maps its boxes
    // back to the source page. The two cannot be compared directly.
    for (const auto& d : *found) {
        out.push_back({{"cls", std::string(d.class_name)},
                       {"box", {d.x1, d.y1, d.x2, d.y2}},
                       {"score", d.score}});
    }
    json staff_list = json::array();
    // A failed staff search is shown as an empty list, the same as a page without staves. Each
    // entry is centre, spacing, left and right.
    for (const auto& s : staves.value_or(std::vector<lumerra::Staff>{})) {
        staff_list.push_back({s.centre_y, s.spacing, s.left, s.right});
    }
    std::cout << json{{"target", target}, {"staves", staff_list}, {"detections", out}}.dump()
              << "\n";
    return 0;
}

// One pass's context tokens of a page: the detections at the pass's input size, the staves
// the pass reads first (pixel staves merged with the measure boxes' rows), the systems and
// their tokens. Each token carries what the model's inputs take from it; a symbol token also
// its box on the source page (x0, y0, x1, y1 in source pixels) and a note or rest token its
// peak rank.
json pass_tokens(omr_core::lumerra::engine::LumerraModels& models, const page_core::PageImage& page,
                 std::span<const omr_core::lumerra::Staff> staves, float factor,
                 const page_core::StopFlag& stop) {
    namespace engine = omr_core::lumerra::engine;
    namespace lumerra = omr_core::lumerra;
    // Filled in as the stages succeed. A stage that fails adds "error" and returns what is there,
    // so the page's other passes still run and the file shows which one stopped.
    json pass{{"factor", factor}};
    const uint32_t target =
        staves.empty()
            ? engine::unstaffed_input_size(page)
            : engine::model_input_size(page, lumerra::staff::median_spacing(staves), factor);
    pass["target"] = target;
    // The lock is held until the function returns, and is released before the next pass asks for
    // it.
    auto detector = models.lock_detector();
    if (!detector) {
        pass["error"] = detector.error().message();
        return pass;
    }
    auto found = lumerra::detect::detect_symbols(**detector, page, target, models.metadata(), stop);
    if (!found) {
        pass["error"] = found.error().message();
        return pass;
    }
    // These staves come from the detected measure boxes and can add to those found in the pixels.
    // As the detections depend on the input size, the merged staves can differ from pass to pass.
    const std::vector<lumerra::Staff> measure_staves =
        lumerra::staff::staves_from_measures(page, *found);
    const std::vector<lumerra::Staff> merged =
        lumerra::staff::merge_staves(staves, measure_staves, *found);
    auto systems = lumerra::systems::group_systems(page, merged, *found);
    if (!systems) {
        pass["error"] = systems.error().message();
        return pass;
    }
    // Points into the detections, which must therefore stay unchanged until the tokens are
    // written. Should two detections share a rank, the later one is kept.
    std::map<uint64_t, const lumerra::Detection*> by_rank;
    for (const auto& d : *found) {
        by_rank[d.peak_rank] = &d;
    }
    // A note or rest token's box, found again by its peak rank, on the source page (where
    // the page's labels are).
    const auto source_box = [&](const lumerra::Detection& d) {
        const page_core::PageRect r =
            page.transform.to_source_rect(page_core::PageRect{d.x1, d.y1, d.x2, d.y2});
        return json::array({r.x0, r.y0, r.x1, r.y1});
    };
    // Built from the class list in the models' own metadata, so the class ids in the output belong
    // to this set of models.
    const auto vocabulary = lumerra::tokens::build_vocabulary(models.metadata().classes);
    const auto lists = lumerra::tokens::page_tokens(*systems, vocabulary);
    json systems_out = json::array();
    for (const auto& list : lists) {
        json tokens = json::array();
        for (const auto& t : list) {
            json row;
            // The kind tells where a token comes from: 0 for a measure, with its staff and
            // measure, 1 for a note or rest, with its peak rank, and 2 for every other source.
            if (const auto* m = std::get_if<lumerra::tokens::MeasureSource>(&t.source)) {
                row["kind"] = 0;
                row["staff"] = m->staff;
                row["measure"] = m->measure;
            } else if (const auto* n = std::get_if<lumerra::tokens::NoteOrRestSource>(&t.source)) {
                row["kind"] = 1;
                row["rank"] = n->peak_rank;
                // When no detection has the rank, the row simply goes without "box".
                if (const auto at = by_rank.find(n->peak_rank); at != by_rank.end()) {
                    row["box"] = source_box(*at->second);
                }
            } else {
                row["kind"] = 2;
            }
            // Positions beyond 21 steps either way count as unknown, just like a missing one. They
            // are written as -99 with confidence 0, and -99 cannot be mistaken for a real value:
            // -21 is kept, while 22 becomes -99.
            const bool position =
                t.staff_position && std::abs(int{t.staff_position->position}) <= 21;
            row["sys"] = t.system;
            row["fam"] = t.family;
            row["cls"] = t.class_id;
            row["p"] = t.score;
            row["geo"] = t.geometry;
            // Despite the key, this is the index of the staff. The position on the staff is in
            // "pos_v" and its confidence in "pos_p".
            row["staffpos"] = t.staff_index;
            row["nstaves"] = t.staves_in_system;
            row["col"] = t.column;
            row["pos_v"] = position ? int{t.staff_position->position} : -99;
            row["pos_p"] = position ? t.staff_position->confidence : 0.0f;
            row["dots_p"] = t.dots_dist;
            row["voice_p"] = t.voice_dist;
            row["grace_p"] = t.grace_dist;
            row["stem_p"] = t.stem_dist;
            tokens.push_back(std::move(row));
        }
        systems_out.push_back(std::move(tokens));
    }
    pass["systems"] = std::move(systems_out);
    return pass;
}

// Loads the models once for all pages. A page that cannot be taken in is reported and skipped, and
// the result is then 2 at the end; an output that cannot be written stops the run with 1.
int tokens(const fs::path& models_dir, const fs::path& runtime, const std::vector<float>& factors,
           const std::vector<std::pair<fs::path, fs::path>>& pages) {
    namespace lumerra = omr_core::lumerra;
    auto models = load_found_models(models_dir, runtime);
    if (!models) {
        std::cerr << "recognition_pages: " << models.error() << "\n";
        return 1;
    }
    const page_core::StopFlag stop = page_core::StopFlag::make();
    int status = 0;
    for (const auto& [page_path, out_path] : pages) {
        const std::string text = read_text(page_path);
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size());
        auto batch = page_core::read_page_set(bytes, 2400, 420, 40, 60'000'000, stop, {});
        if (!batch || batch->pages.empty()) {
            std::cerr << "recognition_pages: no page in " << page_path << "\n";
            status = 2;
            continue;
        }
        const page_core::PageImage& page = batch->pages.front();
        // The source size gives the frame in which the boxes are measured. "passes" starts as an
        // empty array, so it is present even when the staff search fails.
        json result{{"source_size", {page.transform.source_width, page.transform.source_height}},
                    {"passes", json::array()}};
        // Searched once per page and shared by all passes, as the result does not depend on the
        // spacing factor.
        auto staves = lumerra::staff::find_staves(page, stop);
        if (!staves) {
            result["error"] = staves.error().message();
        } else {
            for (const float factor : factors) {
                result["passes"].push_back(pass_tokens(*models, page, *staves, factor, stop));
            }
        }
        // Written beside the target, such as "page.json.part", and renamed when complete. A run
        // that is cut short thus leaves no half-written file under the final name, and a script
        // can take an existing output as finished.
        const fs::path partial = out_path.string() + ".part";
        if (!write_text(partial, result.dump())) {
            std::cerr << "recognition_pages: cannot write " << out_path << "\n";
            return 1;
        }
        fs::rename(partial, out_path);
    }
    return status;
}

// Returns 64, which none of the commands return themselves, so a wrong call can be told from a
// failed one.
int usage() {
    std::cerr << "usage: tavrin_recognition_pages normalise IN OUT | engrave SCORE --out PNG "
                 "--geometry JSON [--zoom Z] [--scale P] [--page W H] [--margin X Y] | read --out "
                 "OUT [--report JSON] [--models DIR] [--runtime LIB] [--models-as-found] PAGE... | "
                 "tokens "
                 "MODELS RUNTIME [--factors F,...] (PAGE OUT.json)...\n";
    return 64;
}

} // namespace recognition_pages

// The first argument chooses the command, and each branch checks its own arguments before any work
// starts. A known command with the wrong number of arguments falls through to the usage text at
// the end.
int main(int argc, char** argv) {
    using namespace recognition_pages;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "normalise" && args.size() == 3) {
        return normalise(args[1], args[2]);
    }
    if (args[0] == "engrave" && args.size() >= 2) {
        EngraveOptions o;
        o.score = args[1];
        for (std::size_t i = 2; i < args.size(); ++i) {
            // Reads the k-th value after the current option. A missing value makes at() throw, and
            // text that is no number makes stof throw, so neither is replaced by a default.
            const auto number = [&](std::size_t k) { return std::stof(args.at(i + k)); };
            if (args[i] == "--out") {
                o.out = args.at(++i);
            } else if (args[i] == "--geometry") {
                o.geometry = args.at(++i);
            } else if (args[i] == "--zoom") {
                o.zoom = number(1);
                ++i;
            } else if (args[i] == "--scale") {
                o.scale = number(1);
                ++i;
            } else if (args[i] == "--page") {
                // Both values are read before the index moves. With "--page" at index 2 they come
                // from 3 and 4, i becomes 4, and the loop goes on at 5.
                o.width = number(1);
                o.height = number(2);
                i += 2;
            } else if (args[i] == "--margin") {
                o.margin_x = number(1);
                o.margin_y = number(2);
                i += 2;
            } else {
                return usage();
            }
        }
        if (o.out.empty() || o.geometry.empty()) {
            return usage();
        }
        return engrave(o);
    }
    if (args[0] == "detections" && args.size() == 4) {
        return detections(args[1], args[2], args[3]);
    }
    if (args[0] == "profile" && args.size() == 4) {
        return profile(args[1], args[2], args[3]);
    }
    if (args[0] == "tokens" && args.size() >= 3) {
        // The same factor the profile and detections commands use, so by default the tokens match
        // the pass those two look at.
        std::vector<float> factors{10.6f};
        std::vector<std::pair<fs::path, fs::path>> pages;
        for (std::size_t i = 3; i < args.size(); ++i) {
            // The list replaces the default and does not add to it: "10.6,12" gives two passes per
            // page. It applies to all pages, including those named before it, since the work
            // starts after the whole line is parsed.
            if (args[i] == "--factors" && i + 1 < args.size()) {
                factors.clear();
                std::stringstream list(args[++i]);
                for (std::string item; std::getline(list, item, ',');) {
                    factors.push_back(std::stof(item));
                }
            } else if (i + 1 < args.size()) {
                // Every other argument starts a pair of page and output file. A page left without
                // its output ends in the usage text and nothing is processed.
                pages.emplace_back(args[i], args[i + 1]);
                ++i;
            } else {
                return usage();
            }
        }
        // An empty factor list, as from "--factors" with an empty value, is refused too, because
        // the files would then be written without a single pass.
        if (pages.empty() || factors.empty()) {
            return usage();
        }
        return tokens(args[1], args[2], factors, pages);
    }
    if (args[0] == "read") {
        fs::path out;
        fs::path report;
        fs::path models;
        fs::path runtime;
        bool as_found = false;
        std::vector<fs::path> pages;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--out") {
                out = args.at(++i);
            } else if (args[i] == "--report") {
                report = args.at(++i);
            } else if (args[i] == "--models") {
                models = args.at(++i);
            } else if (args[i] == "--runtime") {
                runtime = args.at(++i);
            } else if (args[i] == "--models-as-found") {
                as_found = true;
            } else {
                // Whatever is not one of the options above is taken as a page file, and pages keep
                // the order in which they were given.
                pages.emplace_back(args[i]);
            }
        }
        // The models and the runtime have no default here and must be named. Only the report may
        // be left out, in which case the result goes to standard output alone.
        if (out.empty() || pages.empty() || models.empty() || runtime.empty()) {
            return usage();
        }
        return read_pages(pages, models, runtime, as_found, out, report);
    }
    return usage();
}
