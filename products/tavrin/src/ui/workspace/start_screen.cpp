/*
 * Builds and draws what the workspace offers while no score is shown: a dialog or a card with the
 * ways to open one, and a sheet of rests beneath the card. Clicks are not acted on here; they are
 * appended to the caller's command list, and the dialog's open flag, the follow record and the
 * staff zoom live in the caller's view state. The column works from the outside in, from its width
 * to the card, the sheet region and the notation. The sheet is built once per context and then
 * shared read-only.
 */
#include "ui/workspace/start_screen.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "ui/dialog_frame.hpp"
#include "ui/notation_area.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/open_screens.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/animation/cycle.hpp"
#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "score_core/model/measure.hpp"
#include "score_core/timeline/compile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
namespace staff = kestro_core::staff;
namespace button = kestro_core::button;
using kestro_core::icons::Icon;
using tk::Color32;
using tk::Rect;
using tk::Vec2;

// The number of bars also fixes the note ids of the blank sheet: two rests a bar use ids 1 to 28,
// and 29 is the next free one.
constexpr uint8_t BLANK_BARS = 14;

// A note head placed relative to the staff, so that it scales with the strip: `fx` is a fraction
// of the staff's width, `fy` counts line gaps down from the top line, so 2.0 is the middle line.
struct IllustrationNote {
    float fx;
    float fy;
};

// A note lights up while the phase is less than 0.08 from its `fx`. Notes closer together than
// 0.16 can therefore be lit at once: at phase 0.13 both 0.08 and 0.18 are. At the resting phase
// 0.32 just the note at 0.30 is, so moving it or its neighbours changes the resting picture.
constexpr std::array<IllustrationNote, 8> NOTES = {{{0.08f, 3.0f},
                                                    {0.18f, 2.0f},
                                                    {0.30f, 1.5f},
                                                    {0.42f, 1.0f},
                                                    {0.56f, 2.5f},
                                                    {0.66f, 1.5f},
                                                    {0.79f, 0.5f},
                                                    {0.90f, 2.0f}}};

} // namespace

// The body and footer are callbacks that capture locals of this function by reference, so they may
// run only during the `show_app_dialog` call below.
void show_startup_dialog(tk::Context& ctx, app::ViewState& draft, Commands& commands) {
    const kestro_core::components::modal::ModalSpec spec =
        app_dialog_spec(ctx, AppDialog::Startup, ctx.screen_rect().height());
    const kestro_core::i18n::Catalog app = app::app_catalog(ctx);
    const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    // The dialog works on a copy of the flag, which is written back after the pass.
    bool open = draft.startup_open;
    DialogPass pass;
    pass.body = [&](tk::Ui& ui, float) {
        paint_open_illustration(ui);
        const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
        tk::label_job(ui, tk::LayoutJob::simple(std::string(app.text("open.hint")),
                                                ui.style().font(tk::TextStyle::Body), th.text,
                                                ui.available_width()));
    };
    pass.footer = [&](tk::Ui& footer, bool& dismiss) {
        // One row from the right edge leftwards, wrapping when it runs out of width.
        footer.with_layout(
            tk::Layout::right_to_left(tk::Align::Center).with_main_wrap(true), [&](tk::Ui& row) {
                // The layout runs from the right, so this first button is the rightmost one. It
                // leaves `dismiss` alone, unlike the other two: asking for a file does not close
                // the dialog by itself.
                if (button_clicked(row, kit.text("action.choose_file"), button::ButtonKind::Primary,
                                   Icon::FolderOpen, 0.0f)) {
                    commands.push_back(UiCommand::open_score());
                }
                if (button_clicked(row, app.text("open.sample"), button::ButtonKind::Quiet,
                                   Icon::None, 0.0f)) {
                    commands.push_back(UiCommand::open_sample());
                    dismiss = true;
                }
                // Starting empty needs no command; closing the dialog is all it does.
                if (button_clicked(row, kit.text("action.start_empty"), button::ButtonKind::Quiet,
                                   Icon::None, 0.0f)) {
                    dismiss = true;
                }
            });
    };
    show_app_dialog(ctx, spec, open, pass);
    draft.startup_open = open;
}

// The strip's space is taken before anything else is decided, so the layout is the same whether it
// is animated, at rest or clipped away.
void paint_open_illustration(tk::Ui& ui) {
    const float width = std::max(ui.available_width(), 200.0f);
    const tk::Response strip = ui.allocate_exact_size({width, 48.0f}, tk::Sense::hover());
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const bool hovered = strip.contains_pointer;
    // The cycle is asked for on each pass and told whether it is active; without hover, or with
    // reduced motion, its result is replaced by the resting phase.
    float phase = kestro_core::animation::cycle(ui.ctx(), strip.id, 3.6f, th.reduced_motion,
                                                hovered && !th.reduced_motion);
    if (!hovered || th.reduced_motion) {
        phase = ILLUSTRATION_REST_PHASE;
    }
    if (!ui.clip_rect().intersects(strip.rect)) {
        return;
    }
    tk::Painter painter = ui.painter();
    paint_open_illustration_at(painter, strip.rect, phase, th);
}

void paint_open_illustration_at(tk::Painter& painter, Rect r, float phase,
                                const kestro_core::theme::Theme& th) {
    const float left = r.min.x + 14.0f;
    const float right = r.max.x - 14.0f;
    const float top = r.min.y + 9.0f;
    const float bottom = r.max.y - 9.0f;
    const float w = right - left;
    // Five lines enclose four gaps, hence a quarter of the staff's height.
    const float gap = (bottom - top) * 0.25f;
    const bool dark = th.dark;
    const tk::CornerRadius radius = tk::CornerRadius::same(8);

    painter.rect_filled(r, radius, dark ? Color32::from_rgb(9, 11, 16) : th.raised);
    painter.rect_stroke(r, radius, tk::Stroke{1.0f, dark ? th.accent.multiply(0.32f) : th.border});
    // Four equal premultiplied channels are white at that alpha, here 38 of 255 or about 15
    // percent, so the line only lightens the dark ground.
    const Color32 line =
        dark ? Color32::from_rgba_premultiplied(0x26, 0x26, 0x26, 0x26) : th.border.multiply(0.95f);
    for (int i = 0; i < 5; ++i) {
        const float y = top + static_cast<float>(i) * gap;
        painter.line_segment({left, y}, {right, y}, tk::Stroke{1.0f, line});
    }
    const Color32 bar = dark ? Color32::from_rgba_premultiplied(0x34, 0x34, 0x34, 0x34)
                             : th.muted_text.multiply(0.45f);
    // Bar lines stand at a quarter, half and three quarters of the width; the two ends of the
    // staff get none.
    for (int j = 1; j <= 3; ++j) {
        const float x = left + static_cast<float>(j) * 0.25f * w;
        painter.line_segment({x, top}, {x, bottom}, tk::Stroke{1.0f, bar});
    }
    // The playhead uses the same mapping from fraction to x as the notes do, so it passes through
    // a head exactly when the phase equals its `fx`.
    const float head = left + w * phase;
    painter.line_segment({head, top - 3.0f}, {head, bottom + 3.0f},
                         tk::Stroke{1.2f, th.accent.multiply(0.65f)});
    const Color32 resting =
        dark ? Color32::from_rgba_premultiplied(0xBE, 0xBE, 0xBE, 0xBE) : th.text.multiply(0.78f);
    for (const IllustrationNote& n : NOTES) {
        const Vec2 at{left + w * n.fx, top + gap * n.fy};
        const bool current = std::fabs(phase - n.fx) < 0.08f;
        const Color32 colour = current ? th.accent : resting;
        // `fy` grows downwards, so notes on or below the middle line get a stem up on the right
        // and higher ones a stem down on the left. The stem is drawn first and the head covers its
        // end.
        if (n.fy >= 2.0f) {
            painter.line_segment({at.x + 3.2f, at.y - 11.0f}, {at.x + 3.2f, at.y},
                                 tk::Stroke{1.2f, colour});
        } else {
            painter.line_segment({at.x - 3.2f, at.y}, {at.x - 3.2f, at.y + 11.0f},
                                 tk::Stroke{1.2f, colour});
        }
        if (current) {
            painter.circle_filled(at, 4.2f, th.accent);
            painter.circle_stroke(at, 6.5f, tk::Stroke{1.0f, th.accent.multiply(0.55f)});
        } else {
            painter.circle_filled(at, 3.5f, colour);
        }
    }
}

// Each bar holds two rests of the full bar length, one for each staff. Their ids must stay unique
// across the part: bar 1 takes 1 and 2, bar 14 takes 27 and 28.
BlankSheet build_blank_sheet() {
    using score_core::model::Attributes;
    using score_core::model::Event;
    using score_core::model::Measure;
    using score_core::model::Part;
    BlankSheet sheet;
    Part part = Part::make("P1", "Piano");
    const Attributes attributes = Attributes::grand_staff();
    // The length is worked out once because all the bars share the same attributes.
    const uint32_t length = Measure::meter_length(attributes).quotient;
    for (uint64_t m = 1; m <= BLANK_BARS; ++m) {
        Measure measure = Measure::make(std::to_string(m), attributes);
        measure.events.push_back(Event::make_rest(2 * m - 1, 0, length, 1, 1));
        measure.events.push_back(Event::make_rest(2 * m, 0, length, 1, 2));
        part.bars.push_back(std::move(measure));
    }
    sheet.score.parts.push_back(std::move(part));
    // This has to stay above the highest id given out in the loop.
    sheet.score.next_stable_note_id = 2 * BLANK_BARS + 1;
    // The timeline is compiled from the finished score, so later changes to the parts would not
    // show in it.
    sheet.timeline = score_core::timeline::compile(sheet.score, 480);
    return sheet;
}

// The margin steps up at 960: a width of 959 gives a column of 939, while 960 gives 904. Below 260
// the column stays at 240 and can be wider than the space.
float blank_column_width(float available_width) {
    const float margin = available_width >= 960.0f ? 56.0f : 20.0f;
    return std::max(available_width - margin, 240.0f);
}

float open_card_width(float column_width) {
    return std::min(column_width, 680.0f);
}

// The 40 px are the card's left and right margins of 20 each, so the frame comes out as wide as
// the rules above and below it: 680 gives 640 of content. Change this together with the margins in
// `show_open_card`.
float open_card_content_width(float card_width) {
    return std::max(card_width - 40.0f, 200.0f);
}

float sheet_region_width(float column_width) {
    return std::min(column_width, 920.0f);
}

// With a page set open the returned layout is empty: zero width and no card, so callers must not
// place anything by it.
BlankColumnLayout show_blank_sheet_column(tk::Ui& ui, const app::App& app, app::ViewState& draft,
                                          bool startup_shows, Commands& commands) {
    if (app.session.page_set) {
        show_pages_frame(ui, app, draft, commands);
        return {};
    }
    const float column = blank_column_width(ui.available_width());
    const Rect space = ui.available_rect();
    // The column is centred on the space, so a column wider than the space sticks out equally on
    // both sides.
    const Rect rect{{space.center().x - column / 2.0f, space.min.y},
                    {space.center().x + column / 2.0f, space.max.y}};
    tk::Ui inner = ui.new_child(tk::UiBuilder()
                                    .with_id_salt("tavrin-blank-column")
                                    .with_max_rect(rect)
                                    .with_layout(tk::Layout::top_down(tk::Align::Center)));
    BlankColumnLayout layout = show_open_card(inner, column, draft, startup_shows, commands);
    // The child has its own cursor; allocating what it used makes the outer Ui count the column as
    // taken.
    ui.allocate_rect(inner.min_rect(), tk::Sense::hover());
    return layout;
}

// While the start-up dialog shows, `card_rule` and `card_frame` stay empty and the sheet moves up
// to just below a 4 px gap.
BlankColumnLayout show_open_card(tk::Ui& ui, float column, app::ViewState& draft,
                                 bool startup_shows, Commands& commands) {
    BlankColumnLayout layout;
    layout.column_width = column;
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    if (startup_shows) {
        ui.add_space(4.0f);
    } else {
        const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
        const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ui.ctx());
        const float card = open_card_width(column);
        layout.card_rule = show_rule(ui, card, th.border);
        layout.card_frame = show_filled_frame(
            ui, th.surface, {20.0f, 20.0f, 12.0f, 12.0f}, open_card_content_width(card),
            [&](tk::Ui& content) {
                show_styled_text(content, app.text("open.drop"), SCORE_SUBTITLE, th.text);
                content.add_space(4.0f);
                show_styled_text(content, app.text("open.order"), SCORE_CAPTION, th.muted_text);
                content.add_space(10.0f);
                // 356 is the two button widths, 204 and 144, plus 8 for the gap between them. A
                // 640 px content gives a lead of 142; one narrower than 356 gives 0, so the row
                // starts at the left edge.
                const float lead =
                    round_to_32nd(std::max((content.available_width() - 356.0f) / 2.0f, 0.0f));
                tk::Ui row = content.new_child(
                    tk::UiBuilder()
                        .with_id_salt("tavrin-open-card-row")
                        .with_max_rect(content.available_rect())
                        .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
                row.add_space(lead);
                if (button_clicked(row, kit.text("action.choose_file"), button::ButtonKind::Primary,
                                   Icon::FolderOpen, 204.0f)) {
                    commands.push_back(UiCommand::open_score());
                }
                if (button_clicked(row, app.text("open.sample"), button::ButtonKind::Secondary,
                                   Icon::MusicNotes, 144.0f)) {
                    commands.push_back(UiCommand::open_sample());
                }
                // The row is a child Ui, so its space is claimed here; the frame measures its
                // content afterwards and would otherwise end above the buttons.
                content.allocate_rect(row.min_rect(), tk::Sense::hover());
            });
        show_rule(ui, card, th.border);
        ui.add_space(8.0f);
    }
    const float width = sheet_region_width(column);
    const Rect space = ui.available_rect();
    // The region takes all the height left but at least 260, so in a low window it reaches below
    // the space.
    const float height = std::max(space.height(), 260.0f);
    const Rect region{{space.center().x - width / 2.0f, space.min.y},
                      {space.center().x + width / 2.0f, space.min.y + height}};
    tk::Ui sheet = ui.new_child(tk::UiBuilder()
                                    .with_id_salt("tavrin-blank-sheet-region")
                                    .with_max_rect(region)
                                    .with_layout(tk::Layout::top_down(tk::Align::Min)));
    show_blank_sheet(sheet, draft.follow, draft.staff_zoom);
    // The whole region is claimed, not just what the sheet drew, so it matches the rectangle
    // returned in the layout.
    ui.allocate_rect(region, tk::Sense::hover());
    layout.sheet_region = region;
    return layout;
}

void show_blank_sheet(tk::Ui& ui, staff::FollowRecord& follow, uint16_t& staff_zoom) {
    // The model below points into this sheet, so the shared pointer must be held until the
    // notation has been drawn.
    const std::shared_ptr<const BlankSheet> sheet = cached_blank_sheet(ui.ctx());
    const kestro_core::theme::Theme th = kestro_core::theme::current(ui);
    const Vec2 available = ui.available_size();
    const Vec2 s{std::max(available.x, 240.0f), std::max(available.y, 200.0f)};
    // The margins are 12 px at each side and 8 px above and below: 920 by 300 leaves 896 by 284
    // for the notation.
    const Vec2 content{std::max(s.x - 24.0f, 200.0f), std::max(s.y - 16.0f, 160.0f)};
    tk::Painter painter = ui.painter();
    // The background's slot comes before the notation in the paint order, although its rectangle
    // is set last.
    const tk::ShapeSlot slot = painter.add_slot();
    const Vec2 corner = ui.cursor();
    const Rect inner = Rect::from_min_size(corner + Vec2{12.0f, 8.0f}, content);
    tk::Ui area =
        ui.new_child(tk::UiBuilder().with_id_salt("tavrin-blank-sheet").with_max_rect(inner));
    // The zoom is updated before the model reads it, so a pinch takes effect in the same pass.
    staff::zoom::apply_pinch_zoom(area, inner, staff_zoom);

    staff::NotationModel model;
    model.use_zoom = 1;
    model.zoom = staff::zoom::zoom_factor(staff_zoom);
    model.bars.score = &sheet->score;
    model.bars.written_bars = sheet->timeline.bar_spans;
    model.bars.ticks_per_quarter = sheet->timeline.ticks_per_quarter;
    model.follow = &follow;
    // What the user does on the empty sheet changes nothing.
    (void)show_notation_area(area, "tavrin-blank-notation", content, model, false);

    const Rect frame{corner, inner.max + Vec2{12.0f, 8.0f}};
    ui.allocate_rect(frame, tk::Sense::hover());
    painter.set(slot, tk::RectShape{frame, {}, th.surface, tk::Stroke{}, tk::StrokeKind::Inside});
}

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The key is a fixed root id, not tied to a widget, so all callers with the same context share one
// sheet. If the temporary data is gone, the next call builds the sheet again.
std::shared_ptr<const workspace::BlankSheet>
cached_blank_sheet(kestro_core::toolkit::Context& ctx) {
    namespace tk = kestro_core::toolkit;
    using Cached = std::shared_ptr<const workspace::BlankSheet>;
    const tk::Id id = tk::Id::root("tavrin-blank-sheet");
    // A stored null pointer counts as not found, so the result is not null.
    if (auto found = ctx.memory().get_temp<Cached>(id); found && *found) {
        return *found;
    }
    Cached built = std::make_shared<const workspace::BlankSheet>(workspace::build_blank_sheet());
    ctx.memory().insert_temp<Cached>(id, built);
    return built;
}

} // namespace tavrin::ui
