// The staff view's music glyphs are in every frame it shows, from the first on: a frame
// that reads a font family with nothing baked yet runs again once the atlas holds it.
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "staff_view_support.hpp"

namespace staff_glyph_frames_test {

using namespace kestro_core::toolkit;
using staff_view_support::quarters_score;
using staff_view_support::ViewHarness;

namespace {

// Glyphs of the text the last presented pass drew, and its text shapes that have none.
struct DrawnText {
    std::size_t glyphs = 0;
    std::size_t empty_texts = 0;
};

DrawnText drawn_text(const TestUi& t) {
    DrawnText out;
    for (const ClippedShape& clipped : t.shapes()) {
        if (const auto* text = std::get_if<TextShape>(&clipped.shape)) {
            out.glyphs += text->galley->glyph_count();
            out.empty_texts += text->galley->glyph_count() == 0 && !text->galley->text.empty();
        }
    }
    return out;
}

// Other screens for `seconds` (a settings page, say), then text of theirs at a new size
// (a new language's, say), which rebuilds the atlas without the view's unused sizes.
void away_from_the_view(TestUi& t, double seconds, float text_size) {
    for (double waited = 0.0; waited < seconds; waited += 0.5) {
        t.run([](Ui&) {});
        t.advance_time(0.5);
    }
    const auto other = [&](Ui& ui) {
        (void)ui.painter().layout_no_wrap("Sprache / \uc5b8\uc5b4", FontId::proportional(text_size),
                                          Color32::white());
    };
    t.run(other);
    for (int i = 0; i < 4 && t.next_repaint_in(); ++i) {
        t.advance_time(*t.next_repaint_in());
        t.run(other);
    }
}

} // namespace

TEST(StaffGlyphFrames, TheFirstFrameOfTheViewHasItsMusicGlyphs) {
    struct Case {
        std::string name;
        std::function<void(ViewHarness&)> before;
    };
    const Case cases[] = {
        {"the view's first frame after the music font is installed", [](ViewHarness&) {}},
        {"the view shown again after its sizes left the atlas",
         [](ViewHarness& h) {
             h.settle();
             away_from_the_view(h.t, 8.0, 17.0f);
         }},
        {"new font definitions while the view shows",
         [](ViewHarness& h) {
             h.settle();
             kestro_core::fonts::install_music_font(h.t.ctx());
         }},
        {"the view zoomed to a size never baked",
         [](ViewHarness& h) {
             h.settle();
             away_from_the_view(h.t, 8.0, 19.0f);
             h.permille = 1700;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewHarness h(quarters_score(3));
        kestro_core::fonts::install_music_font(h.t.ctx());
        c.before(h);
        h.frame();
        const DrawnText first = drawn_text(h.t);
        EXPECT_EQ(first.empty_texts, 0u);
        // As many glyphs as once every size is baked: none waits for a later frame.
        h.settle();
        const DrawnText settled = drawn_text(h.t);
        EXPECT_GT(settled.glyphs, 12u); // at least a clef, a meter and twelve heads
        EXPECT_EQ(first.glyphs, settled.glyphs);
    }
}

} // namespace staff_glyph_frames_test
