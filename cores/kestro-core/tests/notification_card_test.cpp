/*
 * Paints notification cards, the dialog's close button and the filled bar in a test UI and checks
 * places, colours and clicks. Layout is read from the painted shapes, while the buttons to be
 * pressed are found through their accessibility label and rect. The first card tests combine
 * show_card and show_body with fixed colours; the last test goes through notification::show, which
 * takes its colours from the tone. A click is a press and a release on the centre of a rect found
 * in an earlier frame, with a frame run after each.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/modal/dialog_header.hpp"
#include "kestro_core/components/notification_body.hpp"
#include "kestro_core/components/progress.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace notification_card_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace notification = kestro_core::components::notification;

namespace {

const Color32 FILL = Color32::from_rgb(30, 32, 40);
const Color32 OUTLINE = Color32::from_rgb(60, 64, 80);
const Color32 DETAIL = Color32::from_rgb(150, 150, 160);

// Frame function and state of one card. show_body reports clicks through the two flags, and Card
// itself does not reset them. The tests pass it with std::ref so that the flags and the card's
// response land in the caller's object.
struct Card {
    notification::NotificationSpec spec;
    float width = 300.0f;
    bool action_clicked = false;
    bool dismissed = false;
    Response card;
    // A test that uses another preset has to set it here and install it in the context as well, as
    // the stacked test does.
    theme::Theme theme = theme::Theme::dark_preset();

    void operator()(Ui& ui) {
        Ui a = ui.new_child(UiBuilder().with_id_salt("n").with_max_rect(
            Rect::from_min_size({10.0f, 10.0f}, {width, 400.0f})));
        const Color32 tone = theme.tone_color(spec.tone);
        card = notification::show_card(a, FILL, OUTLINE, [&](Ui& inner) {
            notification::show_body(inner, {spec, theme, tone, icons::Icon::AlertCircle, DETAIL,
                                            action_clicked, dismissed});
        });
    }
};

struct Painted {
    std::vector<RectShape> rects;
    std::vector<CircleShape> circles;
    std::vector<TextShape> texts;
};

// Keeps the paint order within each kind, so rects[0] is the card itself. A circle of another
// radius fails the second condition, is no text either, and is dropped.
Painted painted(const TestUi& t) {
    Painted out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* c = std::get_if<CircleShape>(&cs.shape); c && c->radius == 11.0f) {
            // The tone disc (icons draw smaller circles).
            out.circles.push_back(*c);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.push_back(*s);
        }
    }
    return out;
}

// Returns the first exact match, or null if there is none. The pointer leads into p.texts, so p
// must outlive it and stay unchanged.
const TextShape* text_of(const Painted& p, std::string_view text) {
    for (const TextShape& s : p.texts) {
        if (s.galley->text == text) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

TEST(NotificationCard, WideLayoutWithAnActionOnItsOwnRow) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    t.ctx().set_accessibility_active(true);
    Card c;
    c.spec.title = "Pages could not be read";
    c.spec.body = "Page 3 is too dark";
    c.spec.action_label = "Retry";
    c.spec.dismiss_label = "Dismiss";
    c.spec.tone = theme::Tone::Danger;
    t.run(std::ref(c));
    const Painted p = painted(t);
    // The card: radius 8, the fill with a 1 px outline, margins 13/10.
    ASSERT_FALSE(p.rects.empty());
    EXPECT_EQ(p.rects[0].rect, c.card.rect);
    EXPECT_EQ(p.rects[0].rounding, CornerRadius::same(8));
    EXPECT_EQ(p.rects[0].fill, FILL);
    EXPECT_EQ(p.rects[0].stroke, (Stroke{1.0f, OUTLINE}));
    // The tone disc (radius 11, alpha 28 dark) centred in the 24 x 22 icon slot.
    ASSERT_EQ(p.circles.size(), 1u);
    EXPECT_FLOAT_EQ(p.circles[0].radius, 11.0f);
    EXPECT_EQ(p.circles[0].center.x, c.card.rect.min.x + 13.0f + 12.0f);
    const Color32 tone = c.theme.danger;
    EXPECT_EQ(p.circles[0].fill, Color32::from_rgba_unmultiplied(tone.r, tone.g, tone.b, 28));
    const TextShape* title = text_of(p, c.spec.title);
    const TextShape* body = text_of(p, c.spec.body);
    const TextShape* action = text_of(p, "Retry");
    // text_of gives null for a missing text, so this check has to come before the pointers are
    // used.
    ASSERT_TRUE(title && body && action);
    // 13 px margin, 24 px icon slot and 10 px gap: the title starts 47 px in from the card's edge.
    EXPECT_FLOAT_EQ(title->pos.x, c.card.rect.min.x + 13.0f + 24.0f + 10.0f);
    EXPECT_FLOAT_EQ(title->galley->formats[0].font.size, 13.0f);
    EXPECT_FLOAT_EQ(body->galley->formats[0].font.size, 12.0f);
    // An override colour replaces the one in the text's format; alpha 0 is taken to mean that none
    // is set.
    EXPECT_EQ(body->override_color.a != 0 ? body->override_color : body->galley->formats[0].color,
              DETAIL);
    // 300 wide: the action is not inline (154 < 170): it sits below the text, right-aligned.
    EXPECT_GT(action->pos.y, body->pos.y + body->galley->size().y + 8.0f);
    // The action button: DangerSoft for Danger, at least 76 wide, at the right margin.
    bool found = false;
    // The button is recognised by its look, the DangerSoft fill and a height of 24 px. Without
    // found, a loop that matched nothing would pass with its checks never run.
    for (const RectShape& r : p.rects) {
        if (r.fill == button::colors(c.theme, button::ButtonKind::DangerSoft, false).fill &&
            r.rect.height() == 24.0f) {
            found = true;
            EXPECT_GE(r.rect.width(), 76.0f);
            EXPECT_NEAR(r.rect.max.x, c.card.rect.max.x - 13.0f, 0.01f);
        }
    }
    EXPECT_TRUE(found);
    // The dismiss cross is a button labelled with the dismiss text.
    bool dismiss = false;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        dismiss = dismiss || n.info.label == "Dismiss";
    }
    EXPECT_TRUE(dismiss);
}

TEST(NotificationCard, StackedLayoutDismissAndNeutralTone) {
    for (const bool dismissible : {true, false}) {
        SCOPED_TRACE(dismissible);
        TestUi t;
        theme::install(theme::Theme::light_preset(), t.ctx());
        t.ctx().set_accessibility_active(true);
        Card c;
        c.theme = theme::Theme::light_preset();
        c.width = 120.0f; // 120 - 26 - 20 - 10 - 30 < 88: stacked
        c.spec.title = "Saved";
        c.spec.dismiss_label = "Dismiss";
        c.spec.dismissible = dismissible;
        t.run(std::ref(c));
        Painted p = painted(t);
        // Neutral: no disc; an empty detail adds no line.
        EXPECT_TRUE(p.circles.empty());
        // The one text is the title. The cross paints no text, so its place is taken from the
        // accessibility nodes below.
        EXPECT_EQ(p.texts.size(), 1u);
        bool cross = false;
        Rect cross_rect;
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            if (n.info.label == "Dismiss") {
                cross = true;
                cross_rect = n.rect;
            }
        }
        EXPECT_EQ(cross, dismissible);
        if (!dismissible) {
            continue;
        }
        // Quiet, size 1 (24 x 24), at the row's right end.
        EXPECT_EQ(cross_rect.size(), (Vec2{24.0f, 24.0f}));
        EXPECT_NEAR(cross_rect.max.x, c.card.rect.max.x - 13.0f, 0.01f);
        // Both halves of the click must land on the cross, and each is followed by a frame that
        // handles it.
        t.press(cross_rect.center());
        t.run(std::ref(c));
        t.release(cross_rect.center());
        t.run(std::ref(c));
        EXPECT_TRUE(c.dismissed);
    }
}

TEST(DialogHeader, CloseButtonSetsTheFlag) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    // show_close_button sets this and the frame closure does not clear it, so it can be checked
    // after the last frame. The check after the first frame shows that drawing alone leaves it
    // false.
    bool close = false;
    Rect rect;
    const auto frame = [&](Ui& ui) {
        // The child spans x 10 to 310, so a 34 px button at its right edge starts at x 276.
        Ui a = ui.new_child(UiBuilder().with_id_salt("d").with_max_rect(
            Rect::from_min_size({10.0f, 10.0f}, {300.0f, 100.0f})));
        components::modal::show_close_button(a, "Close", close);
    };
    t.run(frame);
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "Close") {
            rect = n.rect;
        }
    }
    // Size 4: 34 x 34, at the right edge and the top.
    EXPECT_EQ(rect, Rect::from_min_size({310.0f - 34.0f, 10.0f}, {34.0f, 34.0f}));
    EXPECT_FALSE(close);
    t.press(rect.center());
    t.run(frame);
    t.release(rect.center());
    t.run(frame);
    EXPECT_TRUE(close);
}

TEST(DialogHeader, ShowFilledIsTheProgressBar) {
    TestUi t;
    components::ProgressSpec spec;
    spec.progress = 0.5f;
    Response a;
    Response b;
    t.run([&](Ui& ui) {
        a = button::show_filled(ui, spec);
        // Both bars are in the same Ui, so the second gets a salt of its own to keep their ids
        // apart.
        spec.id_salt = "other";
        b = progress::show(ui, spec);
        // spec is captured by reference, so the salt is cleared for a repeated pass to begin like
        // the first.
        spec.id_salt.clear();
    });
    EXPECT_FLOAT_EQ(a.rect.height(), 6.0f);
    EXPECT_EQ(a.rect.width(), b.rect.width());
}

TEST(Notification, ToneTableIconsBodyColourAndBothFlags) {
    using theme::Tone;
    for (const bool dark : {true, false}) {
        const theme::Theme th = dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        const notification::ToneColours neutral = notification::tone_colours(th, Tone::Neutral);
        EXPECT_EQ(neutral, (notification::ToneColours{th.muted_text, th.surface,
                                                      theme::mix(th.surface, th.border, 0.35f)}));
        const std::pair<Tone, Color32> toned[] = {{Tone::Accent, th.accent_strong},
                                                  {Tone::Success, th.success},
                                                  {Tone::Warning, th.warning},
                                                  {Tone::Danger, th.danger}};
        // Toned cards are built in two steps: the raised surface is mixed with the tone's colour
        // for the fill, and that fill is mixed with the same colour again for the outline, so a
        // change to the fill moves both. Dark themes take the stronger factors, 0.09 and 0.18
        // against 0.055 and 0.14.
        for (const auto& [tone, colour] : toned) {
            const Color32 fill = theme::mix(th.raised, colour, dark ? 0.09f : 0.055f);
            EXPECT_EQ(notification::tone_colours(th, tone),
                      (notification::ToneColours{colour, fill,
                                                 theme::mix(fill, colour, dark ? 0.18f : 0.14f)}));
        }
    }
    EXPECT_EQ(notification::default_icon(Tone::Neutral), icons::Icon::InfoCircle);
    EXPECT_EQ(notification::default_icon(Tone::Accent), icons::Icon::InfoCircle);
    EXPECT_EQ(notification::default_icon(Tone::Success), icons::Icon::Check);
    EXPECT_EQ(notification::default_icon(Tone::Warning), icons::Icon::WarningTriangle);
    EXPECT_EQ(notification::default_icon(Tone::Danger), icons::Icon::AlertCircle);

    // Wide enough for an inline action: both buttons clicked in one frame set both flags.
    TestUi t;
    const theme::Theme th = theme::Theme::dark_preset();
    theme::install(th, t.ctx());
    t.ctx().set_accessibility_active(true);
    notification::NotificationSpec spec;
    spec.title = "Export failed";
    spec.body = "The folder is read-only";
    spec.action_label = "Retry";
    spec.dismiss_label = "Dismiss";
    spec.tone = Tone::Warning;
    notification::NotificationResponse r;
    // The card's margins take 26 of the 500 px, and icon, gap and cross another 60, which leaves
    // 414. A 76 px action with its 10 px gap brings that to 328, far above the 170 needed for an
    // inline action.
    const auto frame = [&](Ui& ui) {
        Ui a = ui.new_child(UiBuilder().with_id_salt("n").with_max_rect(
            Rect::from_min_size({10.0f, 10.0f}, {500.0f, 300.0f})));
        // r is replaced in each pass, so a flag has to be read after the frame that handled the
        // release and before another one runs.
        r = notification::show(a, spec);
    };
    t.run(frame);
    const Painted p = painted(t);
    ASSERT_FALSE(p.rects.empty());
    EXPECT_EQ(p.rects[0].fill, notification::tone_colours(th, Tone::Warning).fill);
    const TextShape* body = text_of(p, spec.body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->override_color.a != 0 ? body->override_color : body->galley->formats[0].color,
              theme::mix(th.text, th.muted_text, 0.62f));
    Rect retry;
    Rect dismiss;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "Retry") {
            retry = n.rect;
        } else if (n.info.label == "Dismiss") {
            dismiss = n.rect;
        }
    }
    // A button that was not found leaves its rect as declared above, so the test stops here
    // instead of pressing a place that belongs to no button.
    ASSERT_GT(retry.width(), 0.0f);
    ASSERT_GT(dismiss.width(), 0.0f);
    // Inline: the action sits on the title's row, left of the cross.
    EXPECT_LT(retry.max.x, dismiss.min.x);
    EXPECT_LT(retry.min.y, body->pos.y);
    t.ctx().request_focus(Id::root("none"));
    t.press(retry.center());
    t.run(frame);
    t.release(retry.center());
    t.run(frame);
    EXPECT_TRUE(r.action_clicked);
    EXPECT_FALSE(r.dismissed);
    t.press(dismiss.center());
    t.run(frame);
    t.release(dismiss.center());
    t.run(frame);
    EXPECT_TRUE(r.dismissed);
}

} // namespace notification_card_test
