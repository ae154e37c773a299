#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace zoom = kestro_core::staff::zoom;

TEST(StaffZoom, FactorClampsAndButtonsStepThroughTheStops) {
    EXPECT_EQ(zoom::zoom_factor(0), 0.55f);
    EXPECT_EQ(zoom::zoom_factor(3000), 2.4f);
    EXPECT_EQ(zoom::zoom_factor(1250), 1.25f);

    struct Case {
        uint16_t from;
        bool in;
        std::optional<uint16_t> to;
    };
    const Case cases[] = {
        {1100, true, 1250}, {1100, false, 1000}, {700, false, 550},  {750, false, 550},
        {2400, true, {}},   {550, false, {}},    {2000, true, 2400}, {2500, false, 2400},
        {0, false, {}},     {0, true, 550},      {1000, true, 1250}, {1000, false, 750},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom::zoom_step_target(c.from, c.in), c.to) << c.from << (c.in ? " in" : " out");
    }
}

TEST(StaffZoom, PercentageTextFollowsTheStoredLanguage) {
    using i18n::Language;
    const std::string plain = "100%";
    const std::string spaced = "100\u00A0%";
    const std::pair<Language, std::string> cases[] = {
        {Language::English, plain},  {Language::Portuguese, plain}, {Language::None, plain},
        {Language::Japanese, plain}, {Language::German, spaced},    {Language::French, spaced},
        {Language::Spanish, spaced}, {Language::Russian, spaced},
    };
    for (const auto& [language, text] : cases) {
        EXPECT_EQ(zoom::percent_text(1000, language), text) << static_cast<int>(language);
    }
    EXPECT_EQ(zoom::percent_text(1234, Language::English), "123%");
    EXPECT_EQ(zoom::percent_text(1235, Language::English), "124%"); // half away from zero
    EXPECT_EQ(zoom::percent_text(9000, Language::English), "240%");
    EXPECT_EQ(zoom::percent_text(10, Language::English), "55%");

    // The stored language is read from the context.
    TestUi t;
    EXPECT_EQ(i18n::stored_language(t.ctx()), Language::None);
    i18n::store_language(t.ctx(), Language::German);
    EXPECT_EQ(zoom::percent_text(1000, i18n::stored_language(t.ctx())), spaced);
}

namespace {

// One frame applying the pinch zoom over the area (100, 100)..(500, 400).
void zoom_frame(TestUi& t, uint16_t& permille, Vec2* scrolled = nullptr) {
    t.run([&](Ui& ui) {
        zoom::apply_pinch_zoom(ui, Rect{{100.0f, 100.0f}, {500.0f, 400.0f}}, permille);
        if (scrolled != nullptr) {
            *scrolled = t.ctx().scroll_delta();
        }
    });
}

} // namespace

TEST(StaffZoom, PinchAndCtrlWheelChangeTheZoomOverTheArea) {
    const Modifiers ctrl{.ctrl = true};
    TestUi t;
    uint16_t permille = 1000;
    t.move_pointer({300.0f, 200.0f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);

    // One line up with Ctrl: exp(36 / 220) x 1000 = 1177.78; the wheel does not scroll.
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    Vec2 scrolled{1.0f, 1.0f};
    zoom_frame(t, permille, &scrolled);
    EXPECT_EQ(permille, 1178);
    EXPECT_EQ(scrolled.y, 0.0f);

    // A wheel without Ctrl only scrolls.
    t.wheel({0.0f, 1.0f}, WheelUnit::Line);
    zoom_frame(t, permille, &scrolled);
    EXPECT_EQ(permille, 1178);
    EXPECT_NE(scrolled.y, 0.0f);

    // A pinch step too small to count changes nothing; a real one does, clamped to the range.
    t.set_pinch_in_progress(true);
    t.push_event(ZoomEvent{1.00005f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1178);
    t.push_event(ZoomEvent{4.0f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 2400);
    t.push_event(ZoomEvent{0.01f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 550);
    t.set_pinch_in_progress(false);

    // With the primary button held (a drag) Ctrl + wheel does not zoom.
    permille = 1000;
    t.press({300.0f, 200.0f});
    zoom_frame(t, permille);
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);
    t.release({300.0f, 200.0f});
    zoom_frame(t, permille);

    // The pointer outside the area: nothing.
    t.move_pointer({600.0f, 200.0f});
    zoom_frame(t, permille);
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);
}
