/*
 * Drives the modal dialog in an 800 x 600 test UI and checks its sizes, its backdrop and the ways
 * it closes. A Dialog object serves as the frame function: each pass calls modal::show and
 * overwrites the outcome, so a test reads it right after the frame it cares about. It is passed
 * with std::ref, so its fields keep their values and a change made between frames takes effect in
 * the next one. The size helpers are checked without a UI.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace modal_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace modal = kestro_core::components::modal;

namespace {

modal::ModalSpec spec_with(Id id) {
    modal::ModalSpec spec;
    spec.id = id;
    spec.title = "Settings";
    spec.close_label = "Close";
    spec.width = 400.0f;
    return spec;
}

// A dialog at 800 x 600 whose body is a fixed block.
struct Dialog {
    modal::ModalSpec spec = spec_with(Id::from_value(7).with("dialog-test"));
    float body_height = 80.0f;
    std::optional<float> footer_height;
    modal::ModalOutcome outcome;
    // Gets one entry per pass, not per frame, and is not cleared, so entries 0 and 1 belong to the
    // first frame when that frame takes two passes.
    std::vector<std::optional<float>> stored_footer_per_pass;
    bool tooltip_layer = false;

    void operator()(Ui& ui) {
        Context& ctx = ui.ctx();
        // Read before show runs, so it tells what the previous pass left behind.
        stored_footer_per_pass.push_back(
            ctx.memory().get_temp<float>(spec.id.with("footer-height")));
        modal::Content footer;
        if (footer_height) {
            footer = [&](Ui& f) { f.allocate_exact_size({50.0f, *footer_height}, Sense::hover()); };
        }
        outcome = modal::show(
            ctx, spec,
            [&](Ui& b) {
                b.allocate_exact_size({50.0f, body_height}, Sense::hover());
            },
            footer);
        // This layer covers (20, 20) to (80, 50). The tooltip case presses at (30, 30), which is
        // on the layer and not on the backdrop below it.
        if (tooltip_layer) {
            Area area;
            area.id = Id::from_value(99);
            area.order = Order::Tooltip;
            area.fixed_pos = Vec2{20.0f, 20.0f};
            area.sizing_pass_when_new = false;
            area.show(ctx, [](Ui& t) { t.allocate_exact_size({60.0f, 30.0f}, Sense::hover()); });
        }
    }
};

// Looks for a black rectangle of exactly this alpha that covers the whole 800 x 600 screen, so
// smaller ones such as the card do not match.
bool has_backdrop(const TestUi& t, uint8_t alpha) {
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            if (r->fill == Color32::from_black_alpha(alpha) && r->rect.width() >= 800.0f &&
                r->rect.height() >= 600.0f) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(ModalDialog, AreaAndCardGeometry) {
    const Rect big = modal::dialog_area_of(Rect::from_min_size({0, 0}, {1340.0f, 840.0f}));
    EXPECT_EQ(big, (Rect{{12.0f, 8.0f}, {1328.0f, 832.0f}}));
    // Insets of 4 and 3 leave 40 - 8 = 32 px of width but only 30 - 6 = 24 px of height, so the 32
    // px floor takes over and the area reaches past the screen.
    const Rect tiny = modal::dialog_area_of(Rect::from_min_size({0, 0}, {40.0f, 30.0f}));
    EXPECT_EQ(tiny.min, (Vec2{4.0f, 3.0f}));
    EXPECT_GE(tiny.width(), 32.0f);
    EXPECT_GE(tiny.height(), 32.0f);

    struct Case {
        Rect area;
        float width;
        std::optional<float> max_height;
        float card_width;
        float height_limit;
    };
    // The big area is 1316 x 824, so a width of 2000 is cut to 1316 and a missing height limit
    // becomes 824. In the tiny area the minimums of 180 and 120 give way to the area's own 32.
    const Case cases[] = {
        {big, 640.0f, std::nullopt, 640.0f, 824.0f}, {big, 2000.0f, 300.0f, 1316.0f, 300.0f},
        {big, 100.0f, 50.0f, 180.0f, 120.0f}, // at least min(area, 180) and min(area, 120)
        {tiny, 640.0f, std::nullopt, 32.0f, 32.0f},  {tiny, 10.0f, 5.0f, 32.0f, 32.0f},
    };
    for (const Case& c : cases) {
        const modal::CardMetrics m = modal::card_metrics(c.area, c.width, c.max_height);
        EXPECT_FLOAT_EQ(m.width, c.card_width) << c.width;
        EXPECT_FLOAT_EQ(m.height_limit, c.height_limit) << c.width;
        EXPECT_GE(m.body_width, 40.0f);
    }
    // With a footer 500 - 60 - 28 - 64 - 3 = 345 px remain, without one 500 - 60 - 32 - 3 = 405.
    // The last call would come out negative and is held at 0.
    EXPECT_FLOAT_EQ(modal::body_height_limit(500.0f, 60.0f, true, 64.0f),
                    500.0f - 60 - 28 - 64 - 3);
    EXPECT_FLOAT_EQ(modal::body_height_limit(500.0f, 60.0f, false, 0.0f), 500.0f - 60 - 32 - 3);
    EXPECT_EQ(modal::body_height_limit(32.0f, 60.0f, true, 64.0f), 0.0f);

    EXPECT_EQ(modal::dialog_shadow(true),
              (theme::Shadow{0, 18, 44, 0, Color32::from_black_alpha(168)}));
    EXPECT_EQ(modal::dialog_shadow(false),
              (theme::Shadow{0, 14, 36, 0, Color32::from_black_alpha(36)}));
}

TEST(ModalDialog, FooterHeightSettlesWithOneDiscard) {
    TestUi t;
    Dialog d;
    d.footer_height = 100.0f;
    const FrameResult first = t.run(std::ref(d));
    // The first pass lays out with the 64 px default; the measured height reruns the pass.
    ASSERT_EQ(first.passes, 2u);
    // Nothing is stored yet in the first pass. The footer then measures 125 px, 61 more than the
    // default, so the second pass starts from the stored value.
    EXPECT_FALSE(d.stored_footer_per_pass[0].has_value());
    ASSERT_TRUE(d.stored_footer_per_pass[1].has_value());
    EXPECT_FLOAT_EQ(*d.stored_footer_per_pass[1], 1.0f + 12.0f + 100.0f + 12.0f);
    EXPECT_EQ(t.run(std::ref(d)).passes, 1u);
    // Under half a pixel: no discard.
    d.footer_height = 100.4f;
    EXPECT_EQ(t.run(std::ref(d)).passes, 1u);
    d.footer_height = 110.0f;
    EXPECT_EQ(t.run(std::ref(d)).passes, 2u);
    // The card sits in the middle of the screen and has the width the dialog asked for.
    EXPECT_FLOAT_EQ(d.outcome.rect.width(), 400.0f);
    EXPECT_NEAR(d.outcome.rect.center().x, 400.0f, 0.5f);
}

TEST(ModalDialog, BackdropAlphaByTheme) {
    for (const bool dark : {true, false}) {
        TestUi t;
        theme::install(dark ? theme::Theme::dark_preset() : theme::Theme::light_preset(), t.ctx());
        Dialog d;
        t.run(std::ref(d));
        t.run(std::ref(d));
        EXPECT_TRUE(has_backdrop(t, dark ? 156 : 88)) << dark;
        EXPECT_FALSE(has_backdrop(t, dark ? 88 : 156)) << dark;
    }
}

TEST(ModalDialog, BackdropClickRule) {
    struct Case {
        const char* name;
        Vec2 press;
        Vec2 release;
        bool tooltip;
        bool closes;
    };
    // The card is 400 px wide and centred, so it spans x 200 to 600, and x 30 lies outside it.
    const Vec2 card{400.0f, 300.0f};
    const Vec2 backdrop{30.0f, 560.0f};
    // Closing needs both the press and the release on the backdrop, though the release may be 40
    // px away from the press.
    const Case cases[] = {
        {"card to backdrop", card, backdrop, false, false},
        {"backdrop to card", backdrop, card, false, false},
        {"backdrop to backdrop", backdrop, backdrop + Vec2{40.0f, 0.0f}, false, true},
        {"press on a tooltip", {30.0f, 30.0f}, backdrop, true, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        Dialog d;
        d.tooltip_layer = c.tooltip;
        t.run(std::ref(d));
        t.run(std::ref(d));
        // Each move, press and release gets a frame of its own, which also shows that the press
        // alone does not close the dialog.
        t.move_pointer(c.press);
        t.run(std::ref(d));
        t.press(c.press);
        t.run(std::ref(d));
        EXPECT_FALSE(d.outcome.closed) << c.name;
        t.move_pointer(c.release);
        t.run(std::ref(d));
        t.release(c.release);
        t.run(std::ref(d));
        EXPECT_EQ(d.outcome.closed, c.closes) << c.name;
    }
    // A click (press and release in one frame) on the backdrop closes; off, it does not.
    for (const bool close_on_backdrop : {true, false}) {
        TestUi t;
        Dialog d;
        d.spec.close_on_backdrop = close_on_backdrop;
        t.run(std::ref(d));
        t.run(std::ref(d));
        t.move_pointer(backdrop);
        t.run(std::ref(d));
        t.click(backdrop);
        bool closed = false;
        // Each run overwrites the outcome, so the loop remembers whether one of the three frames
        // reported the close.
        for (int i = 0; i < 3; ++i) {
            t.run(std::ref(d));
            closed = closed || d.outcome.closed;
        }
        EXPECT_EQ(closed, close_on_backdrop);
    }
}

TEST(ModalDialog, EscapeClosesUnlessOffOrUnderAPopup) {
    struct Case {
        const char* name;
        bool close_on_escape;
        bool popup;
        bool closes;
    };
    const Case cases[] = {
        {"plain", true, false, true},
        {"off", false, false, false},
        {"popup open", true, true, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        Dialog d;
        d.spec.close_on_escape = c.close_on_escape;
        const Id popup = Id::from_value(3).with("popup");
        const auto frame = [&](Ui& ui) {
            // The dialog runs before the popup, so popup_at has not yet run in this pass when the
            // dialog decides about the Escape.
            d(ui);
            if (c.popup) {
                popup_at(ui.ctx(), popup, {100.0f, 100.0f}, {}, [](Ui& p) {
                    p.allocate_exact_size({40.0f, 20.0f}, Sense::hover());
                });
            }
        };
        if (c.popup) {
            t.ctx().open_popup(popup);
        }
        t.run(frame);
        t.run(frame);
        t.key_press(Key::Escape);
        t.run(frame);
        EXPECT_EQ(d.outcome.closed, c.closes) << c.name;
        // The same key press closes the popup and leaves the dialog open, so one Escape removes
        // one layer.
        if (c.popup) {
            EXPECT_FALSE(t.ctx().any_popup_open()) << "the popup took the Escape";
        }
    }
}

} // namespace modal_test
