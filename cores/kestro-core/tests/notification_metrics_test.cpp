/*
 * Checks how compute_metrics divides a given width between icon, gap, dismiss cross, action and
 * text. Labels are measured with the same context that computes the metrics, so the expected
 * widths follow its font.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kestro_core/components/notification_body.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace notification_metrics_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace notification = kestro_core::components::notification;

TEST(NotificationMetrics, ActionWidthInlineAndWideByWidth) {
    TestUi t;
    // An empty frame runs first because the texts below are measured outside a frame.
    t.run([](Ui&) {});
    // An action label at most 50 px wide at 12 px.
    const auto width_of = [&](const std::string& text) {
        return t.ctx()
            .layout(LayoutJob::simple(text, FontId::proportional(12.0f), Color32::white()))
            ->rect.width();
    };
    // The label grows until one more letter would pass 50 px. With the 22 px added for an action
    // that is at most 72, so the 76 px minimum applies.
    std::string label = "i";
    while (width_of(label + "i") <= 50.0f) {
        label += "i";
    }
    ASSERT_GT(width_of(label), 40.0f);
    struct Case {
        std::string name;
        float width;
        std::optional<std::string> action;
        bool dismissible;
        float action_width;
        bool inline_action;
        bool wide;
    };
    // The layout is wide from 88 px of text on: 148 - 20 - 10 - 30 = 88 is just enough, and
    // without the cross 118 - 20 - 10 = 88. At 400 px, 340 - 86 = 254 leaves room for the action.
    const Case cases[] = {
        // 300 - 20 - 10 - 30 = 240 beside the icon; 240 - (10 + 76) = 154 < 170.
        {"narrow action", 300.0f, label, true, 76.0f, false, true},
        {"no action", 300.0f, std::nullopt, true, 0.0f, true, true},
        {"room for the action", 400.0f, label, true, 76.0f, true, true},
        {"not dismissible, narrow", 117.9f, std::nullopt, false, 0.0f, true, false},
        {"not dismissible, wide", 118.0f, std::nullopt, false, 0.0f, true, true},
        {"just wide", 148.0f, std::nullopt, true, 0.0f, true, true},
        {"just narrow", 147.9f, std::nullopt, true, 0.0f, true, false},
    };
    for (const Case& c : cases) {
        notification::NotificationSpec spec;
        spec.title = "Saved";
        spec.action_label = c.action;
        spec.dismissible = c.dismissible;
        const notification::NotificationMetrics m =
            notification::compute_metrics(t.ctx(), c.width, spec);
        EXPECT_EQ(m.width, c.width) << c.name;
        EXPECT_EQ(m.gap, 10.0f) << c.name;
        EXPECT_EQ(m.icon_size, 20.0f) << c.name;
        EXPECT_EQ(m.dismiss_width, c.dismissible ? 30.0f : 0.0f) << c.name;
        EXPECT_EQ(m.action_width, c.action_width) << c.name;
        EXPECT_EQ(m.action_inline, c.inline_action) << c.name;
        EXPECT_EQ(m.wide, c.wide) << c.name;
    }
    // A long action label is its width + 22.
    notification::NotificationSpec spec;
    // Forty wide letters go past the minimum, so the label's own width decides.
    spec.action_label = std::string(40, 'W');
    const float w = width_of(*spec.action_label);
    EXPECT_FLOAT_EQ(notification::compute_metrics(t.ctx(), 600.0f, spec).action_width, w + 22.0f);
}

} // namespace notification_metrics_test
