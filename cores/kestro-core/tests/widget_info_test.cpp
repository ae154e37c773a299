/*
 * Checks what each control tells assistive technology about itself, and when that description is
 * built at all. A table pairs a reporting call with the WidgetInfo it should produce; each call
 * runs in a real frame on a plain clickable area, and the accessibility nodes of that frame are
 * compared. The remaining tests turn accessibility off and show that a description is then wanted
 * only for a response that carries an event.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace widget_info_test {

using namespace kestro_core::components;
using namespace kestro_core::toolkit;

namespace {

using Reporter = std::function<void(Ui&, const Response&)>;

// An empty optional means that the control has no such property. An unset selected therefore
// differs from false, which describes something selectable that is not selected now.
WidgetInfo info(WidgetType type, bool enabled, std::optional<std::string> label,
                std::optional<bool> selected = std::nullopt,
                std::optional<double> value = std::nullopt) {
    WidgetInfo i;
    i.type = type;
    i.enabled = enabled;
    i.label = std::move(label);
    i.selected = selected;
    i.value = value;
    return i;
}

// Builds on info and adds the fields for text. An empty before means that no edit is reported for
// the frame.
WidgetInfo text_input(bool enabled, std::string label, std::string text,
                      std::optional<std::string> before, std::string hint) {
    WidgetInfo i = info(WidgetType::TextEdit, enabled, std::move(label));
    i.current_text_value = std::move(text);
    i.prev_text_value = std::move(before);
    i.hint_text = std::move(hint);
    return i;
}

// Draws a 40 x 20 widget in an area that is enabled or not, reports it, and returns the
// nodes of the frame.
std::vector<AccessNode> run_report(TestUi& t, bool area_enabled, const Reporter& reporter) {
    t.run([&](Ui& ui) {
        ui.add_enabled_ui(area_enabled, [&](Ui& inner) {
            // The response takes its enabled state from the surrounding area, so a reporter can
            // pass that on, combine it with its own flag or ignore it.
            const Response r = inner.allocate_exact_size({40.0f, 20.0f}, Sense::click());
            reporter(inner, r);
        });
    });
    // Read after the frame has ended, when the nodes it reported are complete.
    return t.ctx().accessibility_nodes();
}

} // namespace

TEST(WidgetInfo, EachControlDescribesItself) {
    // Outlives the cases, because the key chips' reporter captures it by reference. The expected
    // label joins the three names with " + ".
    const std::string_view keys[] = {"Ctrl", "Shift", "P"};
    struct Case {
        const char* name;
        bool area_enabled;
        Reporter report;
        WidgetInfo expected;
    };
    // Most descriptions follow the enabled state of the area. A plain button reports selected only
    // when it is true, while a menu row reports false as well, since being unchecked is a state of
    // its own.
    const Case cases[] = {
        {"button", true, [](Ui& u, const Response& r) { button::widget_info(u, r, "Play", false); },
         info(WidgetType::Button, true, "Play")},
        {"selected button", true,
         [](Ui& u, const Response& r) { button::widget_info(u, r, "Play", true); },
         info(WidgetType::Button, true, "Play", true)},
        {"button in a disabled area", false,
         [](Ui& u, const Response& r) { button::widget_info(u, r, "Play", false); },
         info(WidgetType::Button, false, "Play")},
        {"icon button", true,
         [](Ui& u, const Response& r) { button::icon_widget_info(u, r, "Close", false); },
         info(WidgetType::Button, true, "Close")},
        {"badge", true, [](Ui& u, const Response& r) { badge::widget_info(u, r, "New"); },
         info(WidgetType::Label, true, "New")},
        {"clear button", false,
         [](Ui& u, const Response& r) { controls::report_button(u, r, "Clear search"); },
         info(WidgetType::Button, false, "Clear search")},
        {"disabled palette row in an enabled palette", true,
         [](Ui& u, const Response& r) {
             // The area is enabled, so the false in the expected node must come from the row's own
             // flag.
             command_palette::row_widget_info(u.ctx(), r, "Open", false, false);
         },
         info(WidgetType::Button, false, "Open", false)},
        {"active palette row", true,
         [](Ui& u, const Response& r) {
             command_palette::row_widget_info(u.ctx(), r, "Open", true, true);
         },
         info(WidgetType::Button, true, "Open", true)},
        {"key chips", true,
         [&](Ui& u, const Response& r) { shortcut::keys_widget_info(u, r, keys); },
         info(WidgetType::Label, true, "Ctrl + Shift + P")},
        {"chosen option", true,
         [](Ui& u, const Response& r) { select::option_widget_info(u.ctx(), r, "A4", true, true); },
         info(WidgetType::SelectableLabel, true, "A4", true)},
        {"other option, disabled", true,
         [](Ui& u, const Response& r) {
             // The option is not chosen and still reports selected as false, not as absent.
             select::option_widget_info(u.ctx(), r, "Letter", false, false);
         },
         info(WidgetType::SelectableLabel, false, "Letter", false)},
        {"status row in a disabled area", false,
         [](Ui& u, const Response& r) {
             // A status text is reported as enabled even in a disabled area: it is there to be
             // read, not operated.
             controls::report_status_label(u.ctx(), r, "Saved score.musicxml.");
         },
         info(WidgetType::Label, true, "Saved score.musicxml.")},
        {"search text edited this frame", true,
         [](Ui& u, const Response& r) {
             // The previous text is "a" and the current one "ab". They differ, so both are
             // reported and the edit can be announced.
             search_field::text_widget_info(u.ctx(), r, true, "Find", "ab", "a", "Search\u2026");
         },
         text_input(true, "Find", "ab", "a", "Search\u2026")},
        {"search text unchanged", true,
         [](Ui& u, const Response& r) {
             // Previous and current text are the same here, so the previous one is dropped from
             // the description and no edit is reported.
             search_field::text_widget_info(u.ctx(), r, false, "Find", "ab", "ab", "Search\u2026");
         },
         text_input(false, "Find", "ab", std::nullopt, "Search\u2026")},
        {"search text without an edit", true,
         [](Ui& u, const Response& r) {
             search_field::text_widget_info(u.ctx(), r, true, "Find", "", std::nullopt, "");
         },
         text_input(true, "Find", "", std::nullopt, "")},
        {"unchecked menu row", true,
         [](Ui& u, const Response& r) { menu::row_widget_info(u, r, "Loop", false); },
         info(WidgetType::Button, true, "Loop", false)},
        {"checked menu row", false,
         [](Ui& u, const Response& r) { menu::row_widget_info(u, r, "Loop", true); },
         info(WidgetType::Button, false, "Loop", true)},
        {"select box", true,
         [](Ui& u, const Response& r) { select::box_widget_info(u, r, "Select\u2026"); },
         info(WidgetType::ComboBox, true, "Select\u2026")},
        {"disabled segment in an enabled control", true,
         [](Ui& u, const Response& r) {
             // The segment is selected because its two numbers are equal, 2 and 2. With 2 and 1 in
             // the next case it is not.
             segmented_control::segment_widget_info(u, r, "Dark", false, 2, 2);
         },
         info(WidgetType::RadioButton, false, "Dark", true)},
        {"enabled segment in a disabled area", false,
         [](Ui& u, const Response& r) {
             // Together with the case above this shows that a segment counts as enabled only if
             // both its own flag and the area are.
             segmented_control::segment_widget_info(u, r, "Light", true, 2, 1);
         },
         info(WidgetType::RadioButton, false, "Light", false)},
        {"busy at 0.125", true,
         [](Ui& u, const Response& r) { busy::widget_info(u.ctx(), r, "Reading", 0.125f); },
         info(WidgetType::ProgressIndicator, true, "Reading", std::nullopt, 13.0)},
        {"busy without progress in a disabled area", false,
         [](Ui& u, const Response& r) {
             // No progress gives no value, which differs from the 0 reported for a known start.
             // Known progress becomes a whole percentage: 0.125 is 12.5 and rounds up to 13, and
             // 0.004 is 0.4 and rounds to 0.
             busy::widget_info(u.ctx(), r, std::nullopt, std::nullopt);
         },
         info(WidgetType::ProgressIndicator, true, std::nullopt)},
        {"busy at 0.004", true,
         [](Ui& u, const Response& r) { busy::widget_info(u.ctx(), r, std::nullopt, 0.004f); },
         info(WidgetType::ProgressIndicator, true, std::nullopt, std::nullopt, 0.0)},
    };
    for (const Case& c : cases) {
        // A fresh interface for every case, so no node or interaction state carries over from the
        // one before.
        TestUi t;
        const auto nodes = run_report(t, c.area_enabled, c.report);
        // An assertion, because the next lines index the first node. It also fails if a control
        // reports itself twice.
        ASSERT_EQ(nodes.size(), 1u) << c.name;
        EXPECT_EQ(nodes[0].info, c.expected) << c.name;
        EXPECT_EQ(nodes[0].event, AccessEvent::None) << c.name;
    }
}

TEST(WidgetInfo, NothingIsBuiltWhileTheTreeIsNotReadAndNoEventFires) {
    TestUi t;
    t.ctx().set_accessibility_active(false);
    int built = 0;
    // Asks the same question as a control would, and counts the yes answers. The button is
    // reported either way, so the node list shows whether the toolkit accepted it.
    const auto reporter = [&](Ui& u, const Response& r) {
        if (u.ctx().wants_widget_info(r)) {
            ++built;
        }
        button::widget_info(u, r, "Play", false);
    };
    EXPECT_TRUE(run_report(t, true, reporter).empty());
    EXPECT_EQ(built, 0);
    // A click is an event: it carries the description even so.
    t.click({10.0f, 10.0f});
    auto nodes = run_report(t, true, reporter); // the press
    // The first pass may see only the press, which reports nothing. A second is run just in that
    // case, as another pass after the click would replace the node with an empty list.
    if (nodes.empty()) {
        nodes = run_report(t, true, reporter); // the release, in the next pass
    }
    ASSERT_EQ(nodes.size(), 1u);
    // The count runs over all the frames so far, so 1 means that neither the idle frame nor a pass
    // with only the press asked for a description.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(nodes[0].event, AccessEvent::Clicked);
    EXPECT_EQ(nodes[0].info.label, "Play");
}

TEST(WidgetInfo, TheToolkitAsksForTheDescriptionOnlyWhenItNeedsIt) {
    TestUi t;
    t.ctx().set_accessibility_active(false);
    t.run([](Ui& ui) {
        const Response idle = ui.allocate_exact_size({10.0f, 10.0f}, Sense::click());
        EXPECT_FALSE(ui.ctx().wants_widget_info(idle));
        // Changes a copy, so that idle stays without an event and can be asked about again below.
        Response changed = idle;
        changed.mark_changed();
        EXPECT_TRUE(ui.ctx().wants_widget_info(changed));
        // Switched on in the middle of the frame and effective at once: the same idle response
        // that was turned down above is now wanted.
        ui.ctx().set_accessibility_active(true);
        EXPECT_TRUE(ui.ctx().wants_widget_info(idle));
    });
}

} // namespace widget_info_test
