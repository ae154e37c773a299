/*
 * Drives the toolkit headlessly through TestUi and checks geometry, ids, layers, focus, hover text
 * and scrolling. A typical test queues input, runs a frame with a closure that builds the
 * interface, and compares what the closure wrote into captured variables with figures worked out
 * from the style. Input is queued before the run that handles it, and some results are read only
 * after a further frame or once no repaint is due. Because a closure may run many times, its
 * captures are either overwritten on each run, cleared first, or accumulated with "or".
 */
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace layout_test {

using namespace kestro_core::toolkit;

namespace {

TEST(Layout, ItemsFlowByDirectionAndAlignment) {
    TestUi t;
    Rect a, b, c, d, row;
    t.run([&](Ui& ui) {
        ui.add_space(0.0f);
        const float sx = ui.style().spacing.item_spacing.x;
        // The first item placed touches the right edge and the second goes to its left, so b ends
        // one item spacing before a begins.
        row = ui.with_layout(Layout::right_to_left(), [&](Ui& r) {
                    a = r.allocate_exact_size({30, 10}, Sense::hover()).rect;
                    b = r.allocate_exact_size({20, 10}, Sense::hover()).rect;
                }).rect;
        ui.horizontal([&](Ui& r) { c = r.allocate_exact_size({10, 8}, Sense::hover()).rect; });
        ui.with_layout(Layout::top_down(Align::Center), [&](Ui& col) {
            d = col.allocate_exact_size({100, 10}, Sense::hover()).rect;
        });
        EXPECT_FLOAT_EQ(b.max.x, a.min.x - sx);
    });
    EXPECT_FLOAT_EQ(a.max.x, 800.0f);
    // A row is one interaction height tall and centres its items in it.
    const float h = t.ctx().style().spacing.interact_size.y;
    // The centred row begins one item spacing below the right-to-left row, and its middle is half
    // an interaction height further down. The 8 high item must share that middle although it is
    // lower than the row.
    EXPECT_FLOAT_EQ(c.center().y, row.max.y + t.ctx().style().spacing.item_spacing.y + h / 2);
    EXPECT_FLOAT_EQ(d.center().x, 400.0f);
}

TEST(Layout, AWrappingRowGoesOnBelowWhenItRunsOutOfWidth) {
    struct Case {
        const char* name;
        Layout layout;
        std::vector<float> widths;
        std::vector<int> rows; // the row of each item
    };
    const Layout rtl = Layout::right_to_left(Align::Center).with_main_wrap(true);
    const Layout ltr = Layout::left_to_right(Align::Center).with_main_wrap(true);
    // The row is 300 wide, so three items of 90 leave 30 for two gaps. Three of 100 use up the
    // width before any gap is counted, so the third wraps. An item of 400 fits in no row: it takes
    // one alone, and the 50 after it starts another.
    const std::vector<Case> cases = {
        {"all fit", rtl, {90, 90, 90}, {0, 0, 0}},
        {"the third goes below", rtl, {100, 100, 100}, {0, 0, 1}},
        {"left to right likewise", ltr, {100, 100, 100}, {0, 0, 1}},
        {"one per row", rtl, {250, 250, 250}, {0, 1, 2}},
        {"wider than the row: alone in its row", rtl, {50, 400, 50}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TestUi t;
        std::vector<Rect> items;
        Rect covered;
        t.run([&](Ui& ui) {
            const Rect row{{100.0f, 50.0f}, {400.0f, 70.0f}}; // 300 wide
            // The child gets a rectangle only 20 high; rows that wrap go on below it, so max_rect
            // limits the width but not the number of rows.
            Ui child = ui.new_child(UiBuilder().with_max_rect(row).with_layout(c.layout));
            for (float w : c.widths) {
                items.push_back(child.allocate_exact_size({w, 12.0f}, Sense::hover()).rect);
            }
            // Read inside the frame and after the last item, when the child's covered area has
            // taken in every row.
            covered = child.min_rect();
        });
        const Style& style = t.ctx().style();
        const float row_h = style.spacing.interact_size.y;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Rect& r = items[i];
            // Each item is centred in its row, rows one row height and the spacing apart.
            EXPECT_FLOAT_EQ(r.center().y,
                            50.0f + c.rows[i] * (row_h + style.spacing.item_spacing.y) + row_h / 2)
                << c.name << " " << i;
            // The test for i == 0 comes first so that rows[i - 1] is not read before the start of
            // the vector.
            const bool first_in_row = i == 0 || c.rows[i] != c.rows[i - 1];
            if (first_in_row) {
                // A row starts at its edge.
                EXPECT_FLOAT_EQ(c.layout.main_dir == Direction::LeftToRight ? r.min.x : r.max.x,
                                c.layout.main_dir == Direction::LeftToRight ? 100.0f : 400.0f)
                    << c.name << " " << i;
            } else if (r.width() <= 300.0f) {
                // Later items in a row aren't pinned to an exact x, since that depends on the
                // spacing; they only have to stay within the 300 wide span.
                EXPECT_GE(r.min.x, 100.0f) << c.name << " " << i;
                EXPECT_LE(r.max.x, 400.0f) << c.name << " " << i;
            }
        }
        // The covered area ends at the bottom of the last item, not of its row: the row's middle
        // plus 6, half of the item height of 12.
        EXPECT_FLOAT_EQ(covered.max.y, 50.0f +
                                           c.rows.back() * (row_h + style.spacing.item_spacing.y) +
                                           row_h / 2 + 6.0f)
            << c.name;
    }
    // Without wrapping the row runs on past its edge.
    TestUi t;
    Rect third;
    t.run([&](Ui& ui) {
        Ui child = ui.new_child(UiBuilder()
                                    .with_max_rect({{100.0f, 50.0f}, {400.0f, 70.0f}})
                                    .with_layout(Layout::right_to_left(Align::Center)));
        for (int i = 0; i < 3; ++i) {
            third = child.allocate_exact_size({100.0f, 12.0f}, Sense::hover()).rect;
        }
    });
    // Two items and two gaps come before the third, so its left edge is 400 - 300 - 2 gaps, which
    // is below 100 for any positive spacing.
    EXPECT_LT(third.min.x, 100.0f);
}

TEST(Layout, ChildAreasGrowDownAndTagsAreFoundInside) {
    TestUi t;
    Rect covered;
    const int* found = nullptr;
    int found_value = 0;
    t.run([&](Ui& ui) {
        UiBuilder b;
        b.with_tag("kestro-scoped-theme", 42);
        // The tag is set on the scope and read one level deeper, which shows that lookup climbs
        // through the parents. Asking for another type gives null, and so does asking the Ui
        // outside the scope.
        covered = ui.scope_builder(b, [&](Ui& child) {
                        child.allocate_exact_size({50, 20}, Sense::hover());
                        child.allocate_exact_size({70, 30}, Sense::hover());
                        child.vertical([&](Ui& inner) {
                            found = inner.tag<int>("kestro-scoped-theme");
                            // The value is copied while the child still exists, so the check after
                            // the frame doesn't follow the pointer.
                            found_value = found ? *found : 0;
                            EXPECT_EQ(inner.tag<float>("kestro-scoped-theme"), nullptr);
                        });
                    }).rect;
        EXPECT_EQ(ui.tag<int>("kestro-scoped-theme"), nullptr);
    });
    EXPECT_EQ(found_value, 42);
    // The width is that of the widest item. The height is both items and one gap: the empty
    // vertical area inside adds neither height nor a second gap.
    EXPECT_FLOAT_EQ(covered.width(), 70.0f);
    EXPECT_FLOAT_EQ(covered.height(), 20.0f + t.ctx().style().spacing.item_spacing.y + 30.0f);
}

TEST(Layout, AutomaticIdsAreStableFromFrameToFrame) {
    TestUi t;
    std::vector<Id> ids[2];
    for (int f = 0; f < 2; ++f) {
        t.run([&](Ui& ui) {
            for (int i = 0; i < 3; ++i) {
                ids[f].push_back(ui.allocate_exact_size({10, 10}, Sense::click()).id);
            }
        });
    }
    EXPECT_EQ(ids[0], ids[1]);
    // Without this, a single constant id for all widgets would satisfy the comparison above.
    EXPECT_NE(ids[0][0], ids[0][1]);
}

TEST(Layout, ADisabledScopeTakesNoInputAndPaintsFaded) {
    TestUi t;
    bool clicked = false;
    const auto ui = [&](Ui& u) {
        u.add_enabled_ui(false, [&](Ui& inner) {
            const Response r = inner.allocate_exact_size({100, 40}, Sense::click());
            // The closure runs in several frames, and a click would show in only some of them, so
            // it is accumulated rather than overwritten.
            clicked = clicked || r.clicked();
            inner.painter().rect_filled(r.rect, {}, Color32::white());
        });
    };
    t.run(ui);
    t.click({20, 20});
    t.run(ui);
    t.run_while_due(ui);
    EXPECT_FALSE(clicked);
    const auto shapes = t.shapes();
    // Stops the test before shapes[0] is read from an empty list. The white fill passed to the
    // painter must come back changed, which is how the fading shows.
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_NE(std::get<RectShape>(shapes[0].shape).fill, Color32::white());
}

TEST(Layers, TheTopLayerTakesThePointer) {
    TestUi t;
    const Id area = Id::root("overlay");
    // Both flags start at the opposite of what is expected, so the test fails if the closures
    // never set them.
    bool below_hovered = true;
    bool above_hovered = false;
    const auto ui = [&](Ui& u) {
        below_hovered = u.allocate_rect({{0, 0}, {200, 200}}, Sense::click()).hovered;
        Area a;
        a.id = area;
        a.fixed_pos = Vec2{50, 50};
        a.show(u.ctx(), [&](Ui& inner) {
            above_hovered = inner.allocate_exact_size({100, 100}, Sense::click()).hovered;
        });
    };
    t.move_pointer({80, 80});
    for (int i = 0; i < 3; ++i) {
        t.run(ui);
    }
    EXPECT_TRUE(above_hovered);
    EXPECT_FALSE(below_hovered);
    // The point (80, 80) lies in both areas, as the overlay spans 50 to 150 and the lower widget 0
    // to 200, and the overlay wins. At (10, 10) there is only the background layer.
    EXPECT_EQ(t.ctx().layer_id_at({80, 80}), (LayerId{Order::Foreground, area}));
    EXPECT_EQ(t.ctx().layer_id_at({10, 10}), LayerId::background());
}

TEST(Focus, TabMovesFocusInOrderAndArrowsMoveUnlessCancelled) {
    TestUi t;
    std::vector<Id> ids;
    bool cancel = false;
    const auto ui = [&](Ui& u) {
        // The list is rebuilt on each run so that ids[0] to ids[2] are the latest frame's widgets.
        ids.clear();
        u.horizontal([&](Ui& row) {
            for (int i = 0; i < 3; ++i) {
                ids.push_back(row.allocate_exact_size({40, 20}, Sense::click_focusable()).id);
            }
        });
        // The cancel comes after the row is built and in the same frame as the key press, and it
        // still holds the focus in place.
        if (cancel) {
            u.ctx().cancel_focus_move();
        }
    };
    t.run(ui);
    t.key_press(Key::Tab);
    t.run(ui);
    // Nothing had focus before, so the first Tab lands on the first widget.
    EXPECT_EQ(t.ctx().focused(), ids[0]);
    t.key_press(Key::ArrowRight);
    t.run(ui);
    EXPECT_EQ(t.ctx().focused(), ids[1]);
    cancel = true;
    t.key_press(Key::ArrowRight);
    t.run(ui);
    EXPECT_EQ(t.ctx().focused(), ids[1]);
    cancel = false;
    Modifiers shift = Modifiers::shift_only();
    t.key_press(Key::Tab, shift);
    t.run(ui);
    EXPECT_EQ(t.ctx().focused(), ids[0]);
    t.key_press(Key::Escape);
    t.run(ui);
    EXPECT_FALSE(t.ctx().focused().has_value());
}

TEST(Focus, AFocusedWidgetIsActivatedByEnterAndAClickElsewhereEndsFocus) {
    TestUi t;
    bool activated = false;
    const Id id = Id::root("button");
    const auto ui = [&](Ui& u) {
        const Response r = u.interact({{0, 0}, {50, 20}}, id, Sense::click_focusable());
        activated = activated || r.clicked();
    };
    t.run(ui);
    // Focus is requested between frames, after the widget has been built once. Enter then reaches
    // it as an ordinary click, so widget code needs no separate key handling.
    t.ctx().request_focus(id);
    t.key_press(Key::Enter);
    t.run(ui);
    EXPECT_TRUE(activated);
    t.click({300, 300});
    t.run(ui);
    EXPECT_FALSE(t.ctx().focused().has_value());
}

TEST(HoverText, ShowsAfterTheDelayWhileHovered) {
    TestUi t;
    const auto ui = [&](Ui& u) {
        const Response r = u.allocate_rect({{0, 0}, {50, 20}}, Sense::click());
        on_hover_text(u, r, "Zoom in");
    };
    t.move_pointer({10, 10});
    t.run(ui);
    t.run(ui);
    // The optional must hold a value before it is dereferenced below. Advancing by exactly the
    // time asked for ties the test to the scheduled wake-up rather than to a fixed delay, and
    // shows that no further pointer movement is needed.
    ASSERT_TRUE(t.next_repaint_in().has_value());
    t.advance_time(*t.next_repaint_in());
    t.run(ui);
    t.run_while_due(ui);
    bool tooltip = false;
    // A layer of tooltip order shows only that something popped up; the search through the text
    // shapes then confirms that it carries the right words.
    for (const LayerId& l : t.ctx().layer_order()) {
        tooltip = tooltip || l.order == Order::Tooltip;
    }
    EXPECT_TRUE(tooltip);
    bool text = false;
    for (const auto& s : t.shapes()) {
        if (const auto* ts = std::get_if<TextShape>(&s.shape)) {
            text = text || ts->galley->text == "Zoom in";
        }
    }
    EXPECT_TRUE(text);
}

TEST(ScrollArea, TheWheelScrollsAndKeepsTheOffsetInRange) {
    TestUi t;
    Rect first_row;
    const auto ui = [&](Ui& u) {
        ScrollArea area;
        area.max_height = 100.0f;
        area.show(u, [&](Ui& content) {
            for (int i = 0; i < 20; ++i) {
                const Rect r = content.allocate_exact_size({200, 20}, Sense::hover()).rect;
                if (i == 0) {
                    first_row = r;
                }
            }
        });
    };
    t.run(ui);
    t.run(ui);
    EXPECT_FLOAT_EQ(first_row.min.y, 0.0f);
    t.move_pointer({50, 50});
    t.wheel({0.0f, -1.0f});
    t.run(ui);
    t.run(ui);
    // One wheel line of -1 moves the content up by one scroll line, so the first row gets a
    // negative y.
    EXPECT_FLOAT_EQ(first_row.min.y, -t.ctx().style().scroll_line_height);
    t.wheel({0.0f, -100.0f});
    t.run(ui);
    t.run(ui);
    // Twenty rows have nineteen gaps between them. The offset stops when the last row meets the
    // bottom of the 100 high view: with a gap of 4, for example, the content is 476 high and the
    // limit is 376, however far the wheel turned.
    const float content = 20 * 20.0f + 19 * t.ctx().style().spacing.item_spacing.y;
    EXPECT_FLOAT_EQ(first_row.min.y, -(content - 100.0f));
}

} // namespace

} // namespace layout_test
