#pragma once

// Painting into the toolkit's recording sink for the staff view's tests: a headless UI with
// the kit's fonts and the music font, and readers of the recorded shapes.
#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace staff_paint_support {

using namespace kestro_core::toolkit;

// A headless UI whose fonts are baked at every size that `paint` uses.
class Recorder {
public:
    Recorder() {
        TestUiOptions o;
        o.screen_size = {2400.0f, 2000.0f};
        ui_ = std::make_unique<TestUi>(o);
        kestro_core::fonts::install_ui_fonts(ui_->ctx());
        kestro_core::fonts::install_music_font(ui_->ctx());
    }

    TestUi& ui() { return *ui_; }

    // Runs `paint` with a painter clipped to `clip` until the fonts it uses are baked, and
    // returns the shapes of the last run.
    std::vector<Shape> paint(const std::function<void(Painter&)>& paint,
                             Rect clip = Rect::everything()) {
        const auto frame = [&](Ui& ui) {
            Painter p = ui.painter();
            p.set_clip_rect(clip);
            paint(p);
        };
        ui_->run(frame);
        for (int i = 0; i < 4 && ui_->next_repaint_in(); ++i) {
            ui_->advance_time(*ui_->next_repaint_in());
            ui_->run(frame);
        }
        std::vector<Shape> out;
        for (const ClippedShape& cs : ui_->shapes()) {
            if (!std::holds_alternative<EmptyShape>(cs.shape)) {
                out.push_back(cs.shape);
            }
        }
        return out;
    }

private:
    std::unique_ptr<TestUi> ui_;
};

// One recorder for a test binary: its fonts are set up once, and the sizes baked stay baked.
inline Recorder& shared_recorder() {
    static Recorder recorder;
    return recorder;
}

template <class T> std::vector<T> all_of(const std::vector<Shape>& shapes) {
    std::vector<T> out;
    for (const auto& s : shapes) {
        if (const T* t = std::get_if<T>(&s)) {
            out.push_back(*t);
        }
    }
    return out;
}

// A text shape with its galley's rectangle and first baseline placed.
struct PlacedText {
    std::string text;
    Rect rect;
    Rect ink; // the visible glyphs
    float baseline = 0.0f;
    Color32 color;
    float size = 0.0f;
    std::string family;
};

inline std::vector<PlacedText> texts(const std::vector<Shape>& shapes) {
    std::vector<PlacedText> out;
    for (const auto& t : all_of<TextShape>(shapes)) {
        PlacedText p;
        p.text = t.galley->text;
        p.rect = t.galley->rect.translate(t.pos);
        p.ink = Rect::nothing();
        for (const auto& row : t.galley->rows) {
            for (const auto& g : row.glyphs) {
                if (g.visible) {
                    p.ink = p.ink.union_with(g.rect.translate(t.pos));
                }
            }
        }
        p.baseline = t.galley->rows.empty() ? t.pos.y : t.pos.y + t.galley->rows[0].baseline;
        p.color = t.galley->formats.empty() ? Color32{} : t.galley->formats[0].color;
        p.size = t.galley->formats.empty() ? 0.0f : t.galley->formats[0].font.size;
        p.family = t.galley->formats.empty() ? "" : t.galley->formats[0].font.family.name;
        out.push_back(p);
    }
    return out;
}

inline std::vector<PlacedText> texts_equal_to(const std::vector<Shape>& shapes,
                                              const std::string& text) {
    std::vector<PlacedText> out;
    for (const auto& t : texts(shapes)) {
        if (t.text == text) {
            out.push_back(t);
        }
    }
    return out;
}

inline bool vertical(const LineSegmentShape& l) {
    return std::fabs(l.a.x - l.b.x) < 1e-4f;
}
inline bool horizontal(const LineSegmentShape& l) {
    return std::fabs(l.a.y - l.b.y) < 1e-4f;
}

} // namespace staff_paint_support
