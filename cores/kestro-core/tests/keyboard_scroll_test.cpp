/*
 * Checks that Page Up, Page Down, Home and End scroll a region whose content calls
 * keyboard_scroll, and that Page Up and Page Down are left alone while a text field has the focus
 * or a modal is open. Region draws the scene anew on each run and keeps the scroll output, along
 * with whether Page Up was still unconsumed afterwards. Offsets are read one run after the keys
 * went in.
 */
#include <string>

#include <gtest/gtest.h>

#include "kestro_core/components/controls/keyboard_scroll.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace keyboard_scroll_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace controls = kestro_core::components::controls;

namespace {

// A 200 px high scroll region over `content` px of content that calls the page keys.
struct Region {
    float content = 2000.0f;
    bool field = false;
    bool dialog = false;
    std::string text;
    ScrollAreaOutput out;
    bool page_up_left = false;

    void operator()(Ui& ui) {
        Ui host = ui.new_child(UiBuilder().with_id_salt("host").with_max_rect(
            Rect::from_min_size({0.0f, 0.0f}, {300.0f, 200.0f})));
        if (field) {
            TextEditOutput o = text_edit(host, host.make_id("field"), text);
            ui.ctx().request_focus(o.response.id);
        }
        ScrollArea area;
        area.id_salt = "pages";
        area.max_height = 200.0f;
        area.auto_shrink = false;
        out = area.show(host, [&](Ui& inner) {
            inner.allocate_exact_size({100.0f, content}, Sense::hover());
            // Called from within the scroll area's content, so the enclosing area is the one that
            // moves.
            controls::keyboard_scroll(inner);
        });
        // Read after the region is drawn, so true means keyboard_scroll did not use the key up.
        page_up_left = ui.ctx().key_pressed(Key::PageUp);
        if (dialog) {
            components::modal::ModalSpec spec;
            spec.id = Id::from_value(4).with("dialog");
            spec.title = "Settings";
            components::modal::show(ui.ctx(), spec, [](Ui&) {});
        }
    }
};

float offset_after(TestUi& t, Region& r, std::initializer_list<Key> keys) {
    for (const Key k : keys) {
        t.key_press(k);
    }
    // The first run takes the keys, the second draws with the offset they led to.
    t.run(std::ref(r));
    t.run(std::ref(r));
    return r.out.state.offset.y;
}

} // namespace

TEST(KeyboardScroll, PageKeysScrollTheRegion) {
    TestUi t;
    Region r;
    t.run(std::ref(r));
    t.run(std::ref(r));
    // A page is nine tenths of the view: 0.9 * 200 = 180, with some leeway for the inner height.
    const float page = 0.9f * r.out.inner_rect.height();
    EXPECT_NEAR(page, 180.0f, 2.0f);
    // Page Down with Page Up in the same frame: down only, both keys used up.
    t.key_press(Key::PageDown);
    t.key_press(Key::PageUp);
    t.run(std::ref(r));
    EXPECT_FALSE(r.page_up_left);
    t.run(std::ref(r));
    // Had Page Up been applied as well, the offset would be back at 0.
    EXPECT_FLOAT_EQ(r.out.state.offset.y, page);
    EXPECT_FLOAT_EQ(offset_after(t, r, {Key::PageUp}), 0.0f);
    // End and Home reach the ends.
    const float bottom = 2000.0f - r.out.inner_rect.height();
    EXPECT_FLOAT_EQ(offset_after(t, r, {Key::End}), bottom);
    EXPECT_FLOAT_EQ(offset_after(t, r, {Key::Home}), 0.0f);

    // A region only a little taller than its view still reaches both ends.
    TestUi s;
    Region shorter;
    // With a view of about 200, only some 60 px are left to scroll, less than one page.
    shorter.content = 260.0f;
    s.run(std::ref(shorter));
    s.run(std::ref(shorter));
    const float end = 260.0f - shorter.out.inner_rect.height();
    EXPECT_FLOAT_EQ(offset_after(s, shorter, {Key::End}), end);
    EXPECT_FLOAT_EQ(offset_after(s, shorter, {Key::Home}), 0.0f);
}

TEST(KeyboardScroll, NothingForAFocusedFieldOrUnderAModal) {
    for (const bool dialog : {false, true}) {
        TestUi t;
        Region r;
        r.field = !dialog;
        r.dialog = dialog;
        // The dialog is shown after the region in each pass, so these runs make sure the region
        // meets one that is already open when the keys arrive; in the other case they let the
        // field take the focus.
        for (int i = 0; i < 3; ++i) {
            t.run(std::ref(r));
        }
        if (!dialog) {
            ASSERT_TRUE(t.ctx().wants_keyboard_input());
        }
        t.key_press(Key::PageDown);
        t.key_press(Key::PageUp);
        t.run(std::ref(r));
        // Page Up must survive and the offset stay 0: the keys are neither acted on nor swallowed.
        EXPECT_TRUE(r.page_up_left) << dialog;
        t.run(std::ref(r));
        EXPECT_FLOAT_EQ(r.out.state.offset.y, 0.0f) << dialog;
    }
}

} // namespace keyboard_scroll_test
