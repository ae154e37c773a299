/*
 * Drives whole frames through TestUi::run and checks what comes out of them: the number of passes,
 * the pass that is shown, the next repaint, popups, window requests, textures and accessibility
 * nodes. Input and popup state are set between runs and take effect in a later run, so the order
 * of those calls matters. Locals captured by a ui closure are written by each pass: a plain
 * variable ends with the last pass's value, while a vector keeps one entry per pass. Open popups
 * and loaded textures live in the context and outlast a run.
 */
#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace passes_test {

using namespace kestro_core::toolkit;

namespace {

const Color32 RED = Color32::from_rgb(255, 0, 0);
const Color32 GREEN = Color32::from_rgb(0, 255, 0);

// Takes the first rectangle in paint order and skips other shapes. With no rectangle it returns
// transparent, so a comparison with GREEN also fails when nothing was drawn.
Color32 first_fill(const TestUi& t) {
    for (const auto& s : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&s.shape)) {
            return r->fill;
        }
    }
    return Color32::transparent();
}

TEST(Passes, ADiscardGivesOneRerunAndTheDiscardedPassIsNotShown) {
    TestUi t;
    std::vector<uint32_t> passes;
    std::vector<uint64_t> frames;
    bool will_discard = false;
    const FrameResult r = t.run([&](Ui& ui) {
        Context& ctx = ui.ctx();
        passes.push_back(ctx.pass_index());
        frames.push_back(ctx.frame_number());
        // Pass 0 paints RED and asks for the discard, pass 1 paints GREEN and does not, so the
        // colour that is left tells which pass was shown.
        const bool first = ctx.pass_index() == 0;
        ui.painter().rect_filled({{0, 0}, {10, 10}}, {}, first ? RED : GREEN);
        if (first) {
            ctx.request_discard("the width is not settled");
            will_discard = ctx.will_discard();
        }
    });
    EXPECT_EQ(r.passes, 2u);
    EXPECT_EQ(passes, (std::vector<uint32_t>{0, 1}));
    // Both passes belong to frame 0; the number moves on to 1 after the frame is done, not between
    // its passes.
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 0}));
    EXPECT_TRUE(will_discard);
    EXPECT_EQ(first_fill(t), GREEN);
    EXPECT_EQ(t.ctx().frame_number(), 1u);
    // The rerun asked for nothing more, so the discard leaves no repaint behind.
    EXPECT_FALSE(t.repaint_due());
}

TEST(Passes, ASecondDiscardIsShownAndRepaints) {
    TestUi t;
    // Starts as true so that the check below fails if the second pass never runs.
    bool will_discard_in_rerun = true;
    const FrameResult r = t.run([&](Ui& ui) {
        // Asked for in both passes. The second request cannot give a third pass, so will_discard
        // stays false, the pass is shown as it is, and the unmet request turns into a repaint.
        ui.ctx().request_discard("still unsettled");
        if (ui.ctx().pass_index() == 1) {
            will_discard_in_rerun = ui.ctx().will_discard();
            ui.painter().rect_filled({{0, 0}, {10, 10}}, {}, GREEN);
        }
    });
    EXPECT_EQ(r.passes, 2u);
    EXPECT_FALSE(will_discard_in_rerun);
    EXPECT_EQ(first_fill(t), GREEN);
    EXPECT_TRUE(t.repaint_due());
}

TEST(Passes, ARepaintAfterSixteenMillisecondsIsDueThen) {
    TestUi t;
    t.run([](Ui& ui) { ui.ctx().request_repaint_after(0.016); });
    ASSERT_TRUE(t.next_repaint_in().has_value());
    EXPECT_NEAR(*t.next_repaint_in(), 0.016, 1e-9);
    EXPECT_FALSE(t.repaint_due());
    // The delay runs on the test's clock: nothing is due until the full 0.016 seconds have been
    // added. The next run uses the request up.
    t.advance_time(0.016);
    EXPECT_TRUE(t.repaint_due());
    t.run([](Ui&) {});
    EXPECT_FALSE(t.next_repaint_in().has_value());
}

TEST(Passes, AHandleRepaintsFromAnotherThreadAndNothingAfterShutdown) {
    TestUi t;
    t.run([](Ui&) {});
    const ContextHandle handle = t.ctx().handle();
    // Joining at once makes sure the request has been made before repaint_due is read.
    std::thread([handle] { handle.request_repaint(); }).join();
    EXPECT_TRUE(t.repaint_due());
    // Uses up the repaint asked for by the thread, so that the final check can only see what the
    // call after shutdown does.
    t.run([](Ui&) {});
    t.shutdown();
    EXPECT_FALSE(handle.is_alive());
    // The handle outlives the context's shutdown; calling it then is allowed and schedules
    // nothing.
    handle.request_repaint();
    EXPECT_FALSE(t.next_repaint_in().has_value());
}

TEST(Passes, ANewPopupIsMeasuredOnItsFirstPassAndShownInTheRerun) {
    TestUi t;
    const Id popup = Id::root("popup");
    std::vector<bool> sizing;
    const auto ui = [&](Ui& u) {
        const Response anchor = u.allocate_rect({{10, 10}, {60, 30}}, Sense::click());
        popup_below(u, popup, anchor, {}, [&](Ui& p) {
            sizing.push_back(p.is_sizing_pass());
            p.allocate_exact_size({120.0f, 40.0f}, Sense::click());
            p.painter().rect_filled(p.min_rect(), {}, GREEN);
        });
    };
    // The popup is still closed in this run, so its body is not called and sizing stays empty. The
    // exact two entries expected below depend on that.
    t.run(ui);
    t.ctx().open_popup(popup);
    const FrameResult r = t.run(ui);
    EXPECT_EQ(r.passes, 2u);
    EXPECT_EQ(sizing, (std::vector<bool>{true, false}));
    ASSERT_TRUE(t.ctx().area_rect(popup).has_value());
    // The popup hangs from the anchor's bottom-left corner at (10, 30), and the measured 120 by 40
    // content takes it to (130, 70).
    EXPECT_EQ(*t.ctx().area_rect(popup), (Rect{{10, 30}, {130, 70}}));
    // Both passes painted the green rectangle, but what the sizing pass drew is not kept.
    EXPECT_EQ(t.layer_shapes({Order::Foreground, popup}).size(), 1u);
    sizing.clear();
    // The measured size is remembered while the popup stays open, so later frames need no sizing
    // pass.
    EXPECT_EQ(t.run(ui).passes, 1u);
    EXPECT_EQ(sizing, (std::vector<bool>{false}));
}

TEST(Passes, APopupWidthIsItsLeastWidth) {
    TestUi t;
    const Id popup = Id::root("select-popup");
    PopupOptions options;
    options.width = 220.0f;
    const auto ui = [&](Ui& u) {
        const Response anchor = u.allocate_rect({{10, 10}, {60, 30}}, Sense::click());
        popup_below(u, popup, anchor, options, [&](Ui& p) {
            p.allocate_exact_size({80.0f, 20.0f}, Sense::click());
        });
    };
    t.ctx().open_popup(popup);
    t.run(ui);
    ASSERT_TRUE(t.ctx().area_rect(popup).has_value());
    // The content is 80 wide, less than the 220 asked for, so the popup ends at 10 + 220 = 230.
    // Its height still follows the content: 30 + 20 = 50.
    EXPECT_EQ(*t.ctx().area_rect(popup), (Rect{{10, 30}, {230, 50}}));
}

TEST(Passes, PopupsCloseOnAClickOutsideButNotOnTheirAnchor) {
    TestUi t;
    const Id popup = Id::root("menu");
    bool shown = false;
    const auto ui = [&](Ui& u) {
        const Response anchor = u.allocate_rect({{10, 10}, {60, 30}}, Sense::click());
        // Toggling comes before popup_below, so a click that opens or closes the popup already
        // counts for the popup call in the same pass.
        if (anchor.clicked()) {
            u.ctx().toggle_popup(popup);
        }
        shown = popup_below(u, popup, anchor, {}, [&](Ui& p) {
            p.allocate_exact_size({100.0f, 50.0f}, Sense::click());
        });
    };
    const auto click = [&](Vec2 at) {
        // Keeps successive clicks a second apart, so that two at the same place are not a quick
        // pair.
        t.advance_time(1.0);
        t.click(at);
        t.run(ui);
        // Follow-up frames are run until nothing is due, so each check sees a settled popup.
        t.run_while_due(ui);
    };
    t.run(ui);
    click({20, 20});
    EXPECT_TRUE(shown);
    // The popup covers (10, 30) to (110, 80).
    click({40, 50}); // inside the popup
    EXPECT_TRUE(t.ctx().is_popup_open(popup));
    click({400, 400}); // outside
    EXPECT_FALSE(t.ctx().is_popup_open(popup));
    click({20, 20});
    EXPECT_TRUE(t.ctx().is_popup_open(popup));
    // A click on the anchor must not count as one outside. If it did, the popup would close first
    // and the toggle would open it again.
    click({20, 20}); // the anchor again toggles it shut
    EXPECT_FALSE(t.ctx().is_popup_open(popup));
    t.ctx().open_popup(popup);
    t.run(ui);
    t.run_while_due(ui);
    t.key_press(Key::Escape);
    t.run(ui);
    EXPECT_FALSE(t.ctx().is_popup_open(popup));
}

TEST(FrameServices, CloseRequestsCanBeCancelledAndDropsAreReportedOnce) {
    TestUi t;
    bool saw_close = false;
    std::vector<DroppedFile> drops;
    const auto ui = [&](Ui& u) {
        saw_close = u.ctx().close_requested();
        if (saw_close) {
            u.ctx().cancel_close();
        }
        drops = u.ctx().dropped_files();
        // A file that has been dropped is no longer hovering, so the two lists do not overlap.
        EXPECT_TRUE(u.ctx().hovered_files().empty());
    };
    t.request_close();
    t.drop_file("/music/canon.musicxml");
    const FrameResult r = t.run(ui);
    EXPECT_TRUE(saw_close);
    // Cancelling does not erase the request; the result carries both flags, and the shell has to
    // look at both.
    EXPECT_TRUE(r.close_requested);
    EXPECT_TRUE(r.close_cancelled);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].path, "/music/canon.musicxml");
    EXPECT_EQ(drops[0].name, "canon.musicxml");
    // Nothing new is queued here: the close request and the drop each last for one frame.
    t.run(ui);
    EXPECT_FALSE(saw_close);
    EXPECT_TRUE(drops.empty());
    // The application's own close command comes back as a close request.
    t.run([](Ui& u) { u.ctx().send_close(); });
    EXPECT_TRUE(t.repaint_due());
    EXPECT_TRUE(t.run([](Ui&) {}).close_requested);
}

TEST(FrameServices, WindowRequestsOfThePresentedPassReachTheShell) {
    TestUi t;
    const FrameResult r = t.run([](Ui& u) {
        u.ctx().set_cursor(CursorIcon::PointingHand);
        u.ctx().send_command(MaximizeCommand{true});
        u.ctx().set_hit_regions({{{{0, 0}, {800, 30}}, HitKind::Draggable}});
        u.ctx().copy_text("copied");
    });
    EXPECT_EQ(r.platform.cursor, CursorIcon::PointingHand);
    ASSERT_EQ(r.platform.commands.size(), 1u);
    EXPECT_EQ(std::get<MaximizeCommand>(r.platform.commands[0]).maximized, true);
    EXPECT_EQ(r.platform.hit_regions.size(), 1u);
    EXPECT_EQ(r.platform.copied_text, "copied");
    // Copied text goes two ways: out to the platform with the frame's result, and into the
    // clipboard text that the context returns.
    EXPECT_EQ(t.ctx().clipboard_text(), "copied");
    EXPECT_EQ(t.ctx().preferred_locales(), (std::vector<std::string>{"en-US"}));
}

TEST(Textures, PageImagesUploadAndFreeAndOversizedOnesAreRefused) {
    TestUiOptions o;
    o.max_texture_size = 64;
    TestUi t(o);
    // Four bytes per pixel, 2048 in total.
    std::vector<uint8_t> px(32 * 16 * 4, 200);
    auto page = t.ctx().load_texture("page-1", 32, 16, px);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->name(), "page-1");
    EXPECT_EQ(t.ctx().texture_count(), 1u);
    // The texture lives as long as its handle, so resetting the handle frees it and the count
    // returns to 0.
    page->reset();
    EXPECT_EQ(t.ctx().texture_count(), 0u);
    // One side over the limit is enough: 65 exceeds 64 while the height is 2. The byte count is
    // right, so size is the sole ground for refusal.
    std::vector<uint8_t> big(65 * 2 * 4, 0);
    const auto refused = t.ctx().load_texture("page-2", 65, 2, big);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "the image is larger than the renderer's texture limit of 64 pixels");
    // A 4 by 4 image needs 64 bytes and px holds 2048, so too many bytes are refused as well.
    EXPECT_EQ(t.ctx().load_texture("short", 4, 4, px).error().kind, TextureError::Kind::ByteCount);
    // With a width of 0 the needed byte count is 0 and matches the empty data, so emptiness has to
    // be told apart from a wrong count.
    EXPECT_EQ(t.ctx().load_texture("empty", 0, 4, {}).error().kind, TextureError::Kind::Empty);
}

TEST(Accessibility, ReportsCarryTheResponsesEvent) {
    TestUi t;
    const auto ui = [](Ui& u) {
        const Response r = u.allocate_rect({{0, 0}, {50, 20}}, Sense::click_focusable());
        WidgetInfo info;
        info.type = WidgetType::Button;
        info.label = "Play";
        u.ctx().widget_info(r, info);
    };
    t.run(ui);
    ASSERT_EQ(t.ctx().accessibility_nodes().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_nodes()[0].event, AccessEvent::None);
    t.click({10, 10});
    t.run(ui);
    t.run(ui);
    // Nodes are replaced and not added up from run to run, so there is still one. Its event is
    // read after the second run that follows the click.
    ASSERT_EQ(t.ctx().accessibility_nodes().size(), 1u);
    EXPECT_EQ(t.ctx().accessibility_nodes()[0].event, AccessEvent::Clicked);
    EXPECT_EQ(t.ctx().accessibility_nodes()[0].info.label, "Play");
}

} // namespace

} // namespace passes_test
