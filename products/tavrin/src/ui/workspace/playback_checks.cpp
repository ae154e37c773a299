/*
 * Shows a score's playback checks and notes in a disclosure above the notation.
 * show_playback_checks settles the title and height limit, then the body, scroll and list
 * functions nest inside one another to draw the content. The document and session are only read:
 * opening, closing and jumping to a bar all leave as commands. The title also decides whether the
 * section exists, so a document with neither checks nor notes draws nothing.
 */
#include "ui/workspace/playback_checks.hpp"

#include "app/catalog.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/catalog_text.hpp"
#include "ui/workspace/score_notice_text.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/components/section.hpp"
#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin::ui::workspace {

namespace catalog_text = tavrin::workspace::catalog_text;

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
using score_core::model::ScoreNotice;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;

tk::LayoutJob wrapped(const tk::Ui& ui, std::string text, tk::Color32 colour) {
    return tk::LayoutJob::simple(std::move(text), styled_font(ui, SCORE_CAPTION), colour,
                                 std::max(ui.available_width(), 1.0f));
}

} // namespace

std::optional<std::string> playback_checks_title(const kestro_core::i18n::Catalog& app,
                                                 const ScoreDocument& document) {
    // Checks take precedence: notes affect the title only when there are no checks, although the
    // list shows both.
    const uint64_t n = document.count_distinct_checks();
    if (n > 0) {
        return catalog_text::plural(app, "check.one", "check.other", n);
    }
    if (!document.distinct_infos().empty()) {
        return catalog_text::text(app, "check.playback");
    }
    return std::nullopt;
}

std::vector<const ScoreNotice*> sorted_checks(const ScoreDocument& document) {
    std::vector<const ScoreNotice*> checks = document.distinct_checks();
    // The sort must be stable to keep equal severities in document order: low, high, low becomes
    // high, then the two lows as they came. Only the pointers move; the notices stay where they
    // are. The comparison must stay strict, since >= would break the ordering rule
    // std::stable_sort relies on.
    std::stable_sort(checks.begin(), checks.end(), [](const ScoreNotice* a, const ScoreNotice* b) {
        return a->severity > b->severity;
    });
    return checks;
}

std::string check_line_text(const kestro_core::i18n::Catalog& app, const ScoreDocument& document,
                            const ScoreNotice& check) {
    std::string text = tavrin::workspace::score_notice_text(check, app);
    const auto& parts = document.score.parts;
    // The part index is checked against the score before use, so a check with an index out of
    // range still gets its line, just without a name in front.
    if (check.part && *check.part < parts.size() && parts.size() > 1) {
        text = parts[*check.part].name + " \u00B7 " + text;
    }
    return text;
}

std::optional<uint64_t> check_target_pass(const DocumentSession& session,
                                          const ScoreDocument& document, uint64_t bar) {
    // The view pairs the bars as written with the bars as played. A repeated bar has several
    // passes among the played ones, and playing_bar() helps choose which of them the click goes
    // to.
    kestro_core::staff::BarView bars;
    bars.score = &document.score;
    bars.written_bars = document.bar_spans;
    bars.played_bars = std::span<const score_core::timeline::BarSpan>(document.timeline.bar_spans);
    bars.ticks_per_quarter = document.timeline.ticks_per_quarter;
    return kestro_core::staff::bar_start_near_playhead(bars, bar, session.playing_bar());
}

void show_playback_check_list(tk::Ui& ui, const DocumentSession& session,
                              const ScoreDocument& document, Commands& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    const theme::Theme th = theme::current(ui);
    // Collects the written bars that playback reaches. A repeated bar appears in several spans but
    // needs only one entry, as the set just answers whether a link makes sense.
    std::set<uint64_t> played;
    for (const auto& span : document.timeline.bar_spans) {
        played.insert(span.measure_index);
    }
    // Links work when no job is awaited, and also during a page preview. In any other wait the
    // lines stay in place but are muted and do not take clicks.
    const bool links = !session.wait || session.job_kind == JobKind::PagePreview;
    for (const ScoreNotice* check : sorted_checks(document)) {
        const std::string text = check_line_text(app, document, *check);
        // A check without a bar, or on a bar playback never reaches, has nowhere to go and falls
        // to the plain text below.
        if (check->measure && played.contains(*check->measure)) {
            const tk::Response link =
                tk::label_job(ui, wrapped(ui, text, links ? th.accent_strong : th.muted_text),
                              links ? tk::Sense::click() : tk::Sense::hover());
            if (links && link.hovered) {
                ui.ctx().set_cursor(tk::CursorIcon::PointingHand);
            }
            if (links && link.clicked()) {
                // The lookup can come back empty, so the pass is tested before it is used and no
                // command is sent without a target.
                if (const auto pass = check_target_pass(session, document, *check->measure)) {
                    commands.push_back(UiCommand::locate_check(*pass, check->part));
                }
            }
        } else {
            tk::label_job(ui, wrapped(ui, text, th.text));
        }
    }
    // Notes follow the checks under their own header, which is left out when there are none; they
    // are never links.
    const auto infos = document.distinct_infos();
    if (!infos.empty()) {
        kestro_core::section::SectionHeader header;
        const std::string title = catalog_text::text(app, "check.about");
        header.title = title;
        kestro_core::section::show_header(ui, header);
        for (const ScoreNotice* info : infos) {
            tk::label_job(ui, wrapped(ui, tavrin::workspace::score_notice_text(*info, app),
                                      ui.style().visuals.weak_text_color));
        }
    }
}

void show_playback_check_scroll(tk::Ui& ui, const DocumentSession& session,
                                const ScoreDocument& document, float max_height,
                                Commands& commands) {
    tk::ScrollArea scroll;
    scroll.id_salt = "score-review-details";
    scroll.max_height = max_height;
    scroll.show(ui, [&](tk::Ui& content) {
        show_playback_check_list(content, session, document, commands);
    });
}

void show_playback_check_body(tk::Ui& ui, const DocumentSession& session,
                              const ScoreDocument& document, float max_height, Commands& commands) {
    // The width is claimed before the scroll area is made, so the body fills its container even
    // when the lines are short.
    ui.set_min_width(ui.available_width());
    show_playback_check_scroll(ui, session, document, max_height, commands);
}

void show_playback_checks(tk::Ui& ui, const DocumentSession& session, const ScoreDocument& document,
                          bool open, Commands& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    const std::optional<std::string> title = playback_checks_title(app, document);
    if (!title) {
        return;
    }
    const float third = ui.available_size().y / 3.0f;
    // The list gets a third of the free height within 72 to 220: 900 gives 220, 450 gives 150 and
    // 150 gives 72. NaN is replaced first because std::clamp would pass it through.
    const float limit = std::clamp(std::isnan(third) ? 72.0f : third, 72.0f, 220.0f);
    // The disclosure works on a copy, as the open state belongs to the caller. A difference
    // afterwards means the header was used in this pass, and exactly one command reports it.
    bool copy = open;
    // The id is a fixed root id and does not depend on the title, so a change in the check count
    // leaves it the same.
    kestro_core::disclosure::show(
        ui, tk::Id::root("tavrin_checks"), *title, kestro_core::icons::Icon::None, false, copy,
        [&](tk::Ui& body) { show_playback_check_body(body, session, document, limit, commands); });
    if (copy != open) {
        commands.push_back(copy ? UiCommand::open_playback_checks()
                                : UiCommand::close_playback_checks());
    }
}

} // namespace tavrin::ui::workspace
