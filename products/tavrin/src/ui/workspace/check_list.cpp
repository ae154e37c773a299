/*
 * Turns the session's findings into cards and the clicks on them into commands. Plain functions
 * first derive what a card says and shows (tag, place, message, page region, cut, buttons) from
 * the score and the notice; the `show_` functions then draw it. `show_check_list` filters the
 * findings and draws a card for each through `show_check_row`, which calls the header and action
 * parts. The session is only read: clicks append to `commands`, and these name a finding by its
 * position in `session.findings`, so that list must keep its order until they are handled.
 */
#include "ui/workspace/check_list.hpp"

#include "app/catalog.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/score_notice_text.hpp"
#include "ui/workspace/screen_parts.hpp"

#include "kestro_core/components/badge.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "score_core/model/notice.hpp"
#include "score_core/model/score.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
namespace model = score_core::model;
namespace proofread = score_core::validate::proofread;
using kestro_core::i18n::Catalog;
using kestro_core::i18n::FormatArgument;
using kestro_core::theme::Tone;
using studio::ButtonKind;
using studio::ButtonModel;
using studio::Icon;

constexpr std::string_view MIDDLE_DOT = " \u00b7 ";

std::string format1(const Catalog& catalog, std::string_view key, std::string_view name,
                    std::string_view value) {
    // The one-element span points at this local, which outlives the call; the result is a string
    // of its own.
    const FormatArgument argument{name, value};
    return catalog.format(key, std::span(&argument, 1));
}

// The bounds test must come first: it proves that `notice.measure` is set and that both subscripts
// are in range. A notice without a part means part 0. The pointer refers into `score` and holds
// only while the score's parts and bars stay unchanged.
const model::Measure* notice_measure(const model::Score& score, const model::ScoreNotice& notice) {
    if (!location_in_score(score, notice)) {
        return nullptr;
    }
    return &score.parts[notice.part.value_or(0)].bars[*notice.measure];
}

Tone severity_tone(uint8_t severity) {
    switch (severity) {
    case 0:
        return Tone::Neutral;
    case 1:
        return Tone::Warning;
    // Severity 2 and everything above it.
    default:
        return Tone::Danger;
    }
}

// A text in the "score-caption" style, wrapped at the area's width, optionally struck through.
tk::Response caption_label(tk::Ui& ui, const std::string& text, tk::Color32 colour, bool struck,
                           tk::Sense sense = tk::Sense::hover()) {
    const tk::FontId font =
        named_text_style(ui, SCORE_CAPTION).value_or(ui.style().font(tk::TextStyle::Body));
    const tk::Response response =
        tk::label_job(ui, tk::LayoutJob::simple(text, font, colour, ui.available_width()), sense);
    if (struck) {
        const tk::Rect r = response.rect;
        // Half a pixel off a whole coordinate lets the 1 px line fill one pixel row: a centre at
        // 20.3 gives y = 20.5, covering 20 to 21.
        const float y = std::round(r.center().y) + 0.5f;
        ui.painter().line_segment({r.min.x, y}, {r.max.x, y}, {1.0f, colour});
    }
    return response;
}

// Maps the finding's proposed fix to the command that carries it out. An empty result means there
// is nothing to offer, and `check_actions` then adds no fix button.
std::optional<UiCommand> fix_command(const proofread::QuickFix& fix) {
    using Fix = proofread::QuickFix;
    if (const auto* bar = std::get_if<Fix::FixBar>(&fix.value)) {
        return UiCommand::fix_bar(bar->part_index, bar->measure_index);
    }
    if (const auto* voices = std::get_if<Fix::SeparateVoices>(&fix.value)) {
        return UiCommand::separate_voices(voices->part_index, voices->measure_index);
    }
    if (const auto* octave = std::get_if<Fix::ShiftOctave>(&fix.value)) {
        return UiCommand::shift_octave(octave->octaves, octave->note_id);
    }
    if (const auto* tie = std::get_if<Fix::ToggleTie>(&fix.value)) {
        return UiCommand::clear_unpaired_tie(tie->note_id);
    }
    return std::nullopt;
}

std::string_view fix_label_key(const proofread::QuickFix& fix) {
    using Fix = proofread::QuickFix;
    // The cases follow the order of the variant's alternatives and must change with it: case 2
    // calls `std::get<ShiftOctave>`, which throws if another type stands at index 2. They must
    // also cover the fixes that `fix_command` accepts, or a button would get an empty label key.
    switch (fix.value.index()) {
    case 0:
        return "studio.fix_bar";
    case 1:
        return "studio.fix_voices";
    case 2:
        return std::get<Fix::ShiftOctave>(fix.value).octaves >= 1 ? "studio.fix_oct_up"
                                                                  : "studio.fix_oct_down";
    case 3:
        return "studio.fix_tie";
    default:
        return {};
    }
}

} // namespace

bool session_idle(const DocumentSession& session) {
    return !session.wait.has_value();
}

bool session_idle_or_previewing(const DocumentSession& session) {
    return session_idle(session) || session.job_kind == tavrin_engine::domain::JobKind::PagePreview;
}

// Starts from the general tag toned by severity; a kind handled below replaces both key and tone.
// A notice without a kind, or with one not listed, keeps the general tag.
CheckTag check_tag(const model::ScoreNotice& notice, bool resolved) {
    CheckTag tag{"studio.tag_check", severity_tone(notice.severity)};
    if (notice.kind) {
        const auto& value = notice.kind->value;
        using Kind = model::ScoreNoticeKind;
        if (const auto* symbol = std::get_if<Kind::UncertainSymbol>(&value)) {
            tag = {symbol->beam_or_flag ? "studio.tag_rhythm" : "studio.tag_pitch", Tone::Warning};
        } else if (std::holds_alternative<Kind::FaintRest>(value)) {
            tag = {"studio.tag_rest", Tone::Warning};
        } else if (const auto* meter = std::get_if<Kind::MeterMismatch>(&value)) {
            // A mismatch that is neither longer nor shorter, such as a pickup, falls through and
            // keeps the general tag.
            if (meter->how == Kind::Mismatch::Longer) {
                tag = {"studio.tag_meter_long", Tone::Danger};
            } else if (meter->how == Kind::Mismatch::Shorter) {
                tag = {"studio.tag_meter_short", Tone::Warning};
            }
        } else if (std::holds_alternative<Kind::VoiceOverlap>(value) ||
                   std::holds_alternative<Kind::VoiceEndsEarly>(value)) {
            tag = {"studio.tag_voice", Tone::Warning};
        } else if (std::holds_alternative<Kind::UnmatchedTie>(value)) {
            tag = {"studio.tag_tie", Tone::Warning};
        } else if (std::holds_alternative<Kind::OctaveJump>(value)) {
            tag = {"studio.tag_octave", Tone::Accent};
        }
    }
    // Last, so that it overrides the tone of every kind; the key stays, and a resolved card still
    // tells what was found.
    if (resolved) {
        tag.tone = Tone::Success;
    }
    return tag;
}

bool location_in_score(const model::Score& score, const model::ScoreNotice& notice) {
    if (!notice.measure) {
        return false;
    }
    const uint64_t part = notice.part.value_or(0);
    // The order matters: the part index must be proved valid before `parts[part]` is read for its
    // bar count.
    return part < score.parts.size() && *notice.measure < score.parts[part].bars.size();
}

std::string check_location_text(const model::Score& score, const model::ScoreNotice& notice,
                                const Catalog& catalog) {
    // The text grows from left to right and stops at the first detail that cannot be found. A note
    // id missing from the bar therefore leaves just the bar, as in "Bar 12".
    const model::Measure* measure = notice_measure(score, notice);
    if (measure == nullptr) {
        return std::string(catalog.text("studio.check"));
    }
    std::string text = format1(catalog, "bar.current", "bar", measure->number_text);
    if (!notice.note) {
        return text;
    }
    const model::Event* event = measure->find_event(*notice.note);
    if (event == nullptr) {
        return text;
    }
    // The hand is named only when the bar has two staves or more. Staff 1 is the right hand, any
    // other staff the left.
    if (model::Measure::staff_count(measure->attributes) >= 2) {
        text += MIDDLE_DOT;
        text += catalog.text(event->staff == 1 ? "studio.hand_right" : "studio.hand_left");
    }
    // An event without a note has no pitch to name, so the text ends with the bar or the hand.
    if (event->note) {
        text += MIDDLE_DOT;
        text += event->note->pitch.spelled_name();
    }
    return text;
}

std::string beats_text(float beats) {
    // The sign is dropped here, so callers must express the direction themselves. -1.3 becomes 1.3
    // * 4 = 5.2, rounded to 5, then 5 * 0.25 = 1.25.
    const float q = std::round(std::abs(beats) * 4.0f) * 0.25f;
    // Large enough for any finite float: up to 39 digits, the point, two decimals and the
    // terminator make 43.
    char buffer[48];
    if (std::abs(q - std::round(q)) < 0.01f) {
        std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(std::round(q)));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(q));
    std::string text = buffer;
    // Trailing zeros go first, then a bare point: "1.50" becomes "1.5", while "1.25" stays as it
    // is.
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Measures the bar as it stands in the score now, not as it was when the notice was made. Without
// a meter mismatch, for a pickup, for a bar not in the score or for a negligible difference, the
// notice's own text is used.
std::string check_message(const model::Score& score, const model::ScoreNotice& notice,
                          const Catalog& catalog) {
    using Kind = model::ScoreNoticeKind;
    const auto* meter =
        notice.kind ? std::get_if<Kind::MeterMismatch>(&notice.kind->value) : nullptr;
    const model::Measure* measure = notice_measure(score, notice);
    if (meter != nullptr && meter->how != Kind::Mismatch::Pickup && measure != nullptr) {
        const model::Attributes& attributes = measure->attributes;
        const uint32_t nominal = model::Measure::meter_length(attributes).quotient;
        // The bar is filled up to the latest end of any event. Taking the maximum rather than a
        // sum keeps voices that sound together from being counted twice.
        uint32_t filled = 0;
        for (const model::Event& event : measure->events) {
            filled = std::max(filled, event.end());
        }
        // Zero in either field is replaced by 1, so the division below stays defined.
        const float beat_type = attributes.beat_type == 0 ? 1.0f : attributes.beat_type;
        const float divisions = attributes.divisions == 0 ? 1.0f : attributes.divisions;
        // Length of one beat in divisions, at least 1. With 2 divisions per quarter, an
        // eighth-note beat is 4 / 8 * 2 = 1.
        const float beat = std::max(4.0f / beat_type * divisions, 1.0f);
        // Both lengths are unsigned, so they are converted before subtracting; a short bar would
        // otherwise wrap to a huge number. With nominal 16, filled 18 and beat 4 the excess is
        // 0.5; with filled 12 it is -1.
        const float excess =
            static_cast<float>(static_cast<double>(filled) - static_cast<double>(nominal)) / beat;
        if (std::abs(excess) >= 0.05f) {
            const std::string meter_text =
                std::to_string(meter->beats) + "/" + std::to_string(meter->beat_type);
            const std::string beats = beats_text(excess);
            const std::array<FormatArgument, 3> arguments{{
                {"bar", meter->measure},
                {"meter", meter_text},
                {"beats", beats},
            }};
            // The sign selects the sentence, since `beats_text` has dropped it: an excess of -1
            // gives the short text with "1".
            return catalog.format(
                excess > 0.0f ? "studio.bar_over_beats" : "studio.bar_short_beats", arguments);
        }
    }
    return tavrin::workspace::score_notice_text(notice, catalog);
}

// Looks from the most exact place to the least: the region of the notice's own note, then the
// first valid region of any event in the bar, then a band of the page for a page notice. Empty
// when the bar is not in the score or none of these applies.
std::optional<SourceRegion> card_source_region(const model::Score& score,
                                               const model::ScoreNotice& notice) {
    const model::Measure* measure = notice_measure(score, notice);
    if (measure == nullptr) {
        return std::nullopt;
    }
    if (notice.note) {
        if (const model::Event* event = measure->find_event(*notice.note);
            event != nullptr && event->source_region) {
            // Returned without a validity test, unlike the regions in the loop below;
            // `show_check_row` tests the result before it cuts an excerpt.
            return event->source_region;
        }
    }
    for (const model::Event& event : measure->events) {
        if (event.source_region && event.source_region->is_valid()) {
            return event.source_region;
        }
    }
    if (notice.kind) {
        if (const auto* page = std::get_if<model::ScoreNoticeKind::Page>(&notice.kind->value)) {
            // The notice counts pages from 1 and the region from 0, so page 3 becomes 2; 0 stays 0
            // instead of wrapping. The band runs from 5 % to 95 % across the page and from 5 % to
            // 25 % down it.
            return SourceRegion{page->page == 0 ? 0 : page->page - 1, 0.05f, 0.05f, 0.9f, 0.2f};
        }
    }
    return std::nullopt;
}

// Widens a region by margins so that the symbol is seen in its surroundings. For x 0.5, y 0.4,
// width 0.02 and height 0.01, the cut runs from 0.34 to 0.76 across and from 0.364 to 0.448 down.
// The marker then starts at 0.16 / 0.42 = 0.38 across and 0.036 / 0.084 = 0.43 down.
ExcerptCut excerpt_cut(const SourceRegion& region) {
    ExcerptCut cut;
    const float x = region.x;
    const float y = region.y;
    const float w = region.width;
    const float h = region.height;
    // The upper limits leave room for the smallest cut: 0.72 + 0.28 = 1 and 0.9 + 0.075 = 0.975.
    // Neither span can therefore shrink to zero, which the divisions below rely on.
    cut.left = std::clamp(x - 0.16f, 0.0f, 0.72f);
    cut.top = std::clamp(y - 0.036f, 0.0f, 0.9f);
    cut.right = std::min(1.0f, std::max(std::min(cut.left + 0.28f, 1.0f), x + w + 0.24f));
    cut.bottom = std::min(1.0f, std::max(std::min(cut.top + 0.075f, 1.0f), y + h + 0.038f));
    const float span_x = cut.right - cut.left;
    const float span_y = cut.bottom - cut.top;
    cut.marker_start = {std::clamp((x - cut.left) / span_x, 0.0f, 1.0f),
                        std::clamp((y - cut.top) / span_y, 0.0f, 1.0f)};
    // The start corner is the lower limit, so the marker cannot turn inside out. As the start is
    // at most 1, the limits are also in the order `std::clamp` requires.
    cut.marker_end = {std::clamp((x + w - cut.left) / span_x, cut.marker_start.x, 1.0f),
                      std::clamp((y + h - cut.top) / span_y, cut.marker_start.y, 1.0f)};
    return cut;
}

// Fits the cut into a height of 112 and the available width with one scale for both axes, which
// keeps the proportions. A 1000 x 1400 texture cut to 0.42 x 0.084 is 420 x 117.6 pixels; at width
// 300 the scales are 0.714 and 0.952, and the smaller gives 300 x 84. Small cuts are enlarged by
// the same rule.
tk::Vec2 excerpt_size(const ExcerptCut& cut, tk::Vec2 texture_size, float available_width) {
    const auto at_least_one = [](float value) {
        // Keeps the divisors below at 1 or more, also when a size is not a number.
        return std::isnan(value) ? 1.0f : std::max(1.0f, value);
    };
    const float cw = at_least_one(std::max(1.0f, texture_size.x) * (cut.right - cut.left));
    const float ch = at_least_one(std::max(1.0f, texture_size.y) * (cut.bottom - cut.top));
    const float by_height = 112.0f / ch;
    // The width counts as at least 220, even in a narrower pane, and at most 324.
    const float by_width = std::clamp(available_width, 220.0f, 324.0f) / cw;
    // A width that is not a number passes through `std::clamp`, so the height alone then sets the
    // scale.
    const float scale = std::isnan(by_width) ? by_height : std::min(by_width, by_height);
    return {cw * scale, ch * scale};
}

uint64_t shown_page(const DocumentSession& session) {
    return session.page_set ? session.page_set->selected : 0;
}

// Builds the buttons in a fixed order: locate, audition, fix, then resolve or reopen. `index` must
// be the finding's position in the session's list, because the commands carry only that.
studio::ButtonRow check_actions(const DocumentSession& session, const Finding& finding,
                                uint64_t index, const Catalog& catalog) {
    const model::ScoreNotice& notice = finding.notice;
    const bool resolved = session.is_finding_dismissed(finding);
    // Two levels of readiness: locating and auditioning also work while a page preview is awaited,
    // whereas a fix needs a session that waits for nothing.
    const bool idle = session_idle(session);
    const bool viewing = session_idle_or_previewing(session);
    studio::ButtonRow row;
    const auto add = [&](std::string_view key, Icon icon, bool enabled, UiCommand command) {
        ButtonModel model;
        model.label = std::string(catalog.text(key));
        model.kind = ButtonKind::Quiet;
        model.icon = icon;
        model.enabled = enabled;
        model.command = command;
        row.push_back(std::move(model));
    };
    // Without a bar there is no place to go to, so both buttons are left out rather than disabled.
    if (notice.measure) {
        add("studio.locate", Icon::Crosshair, viewing, UiCommand::locate_finding(false, index));
        // Audition uses the same command as locate, with its first argument true, and appears only
        // once playback has been prepared.
        if (session.document && session.document->playback_prepared != 0) {
            add("studio.audition", Icon::Play, viewing, UiCommand::locate_finding(true, index));
        }
    }
    if (const std::optional<UiCommand> fix = fix_command(finding.fix)) {
        add(fix_label_key(finding.fix), Icon::MagicWand, idle, *fix);
    }
    // Resolving and reopening stay enabled even while a job is awaited.
    if (resolved) {
        add("studio.reopen", Icon::RotateClockwise, true, UiCommand::reopen_check(index));
    } else {
        add("studio.resolve", Icon::Check, true, UiCommand::resolve_check(index));
    }
    return row;
}

EmptyCheckText empty_check_text(const DocumentSession& session, const Catalog& catalog) {
    const uint64_t bars = session.document ? session.document->bar_spans.size() : 0;
    // Clean means no findings at all. When findings exist but the filter hides them, the same
    // general text is used with `clean` false, which mutes it and omits the dot.
    const bool clean = session.findings.empty();
    // The bar count is mentioned only when there is one; no document or no bars falls back to the
    // general text.
    if (clean && bars != 0) {
        return {format1(catalog, "studio.clean_bars", "bars", std::to_string(bars)), true};
    }
    return {std::string(catalog.text("studio.clean")), clean};
}

bool passes_filter(uint8_t filter, bool resolved) {
    switch (filter) {
    case 0:
        return !resolved;
    case 1:
        return resolved;
    default:
        return true;
    }
}

void show_check_list(tk::Ui& ui, const CheckListInputs& inputs, uint8_t filter,
                     std::vector<UiCommand>& commands) {
    // Dereferenced without a test: the caller must set `inputs.session`, which is null by default.
    const DocumentSession& session = *inputs.session;
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    bool any = false;
    // `i` counts the hidden findings too. With the first finding filtered out, the first card
    // drawn has index 1, and its commands still name the right finding.
    for (std::size_t i = 0; i < session.findings.size(); ++i) {
        const Finding& finding = session.findings[i];
        if (!passes_filter(filter, session.is_finding_dismissed(finding))) {
            continue;
        }
        any = true;
        // The salt comes from the position in the full list, so a card keeps it when the filter
        // changes.
        tk::Ui card = ui.new_child(tk::UiBuilder()
                                       .with_id_salt("check-" + std::to_string(i))
                                       .with_max_rect(ui.available_rect())
                                       .with_layout(tk::Layout::top_down()));
        show_check_row(card, inputs, finding, i, commands);
        // A card's height is known only after it has been drawn; claiming it now makes the rule
        // and the next card start below it.
        ui.allocate_rect(card.min_rect(), tk::Sense::hover());
        show_rule(ui, ui.available_width(), theme.border);
    }
    if (!any) {
        show_check_list_empty(ui, session);
        show_rule(ui, ui.available_width(), theme.border);
    }
}

void show_check_row(tk::Ui& ui, const CheckListInputs& inputs, const Finding& finding,
                    uint64_t index, std::vector<UiCommand>& commands) {
    const DocumentSession& session = *inputs.session;
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const Catalog catalog = app::app_catalog(ui.ctx());
    const bool resolved = session.is_finding_dismissed(finding);
    // Takes off the 10 on either side of the frame, but keeps at least 140 in a narrow pane.
    const float min_width = std::max(ui.available_width() - 20.0f, 140.0f);
    show_filled_frame(ui, theme.background, {10.0f, 10.0f, 8.0f, 8.0f}, min_width, [&](tk::Ui& in) {
        tk::Ui column = in.new_child(
            tk::UiBuilder().with_max_rect(in.available_rect()).with_layout(tk::Layout::top_down()));
        show_check_row_header(column, inputs, finding, index, resolved, commands);
        column.add_space(3.0f);
        // Without a document the card falls back to the notice's own text and shows no excerpt.
        const model::Score* score = session.document ? &session.document->score : nullptr;
        const std::string message =
            score != nullptr ? check_message(*score, finding.notice, catalog)
                             : tavrin::workspace::score_notice_text(finding.notice, catalog);
        caption_label(column, message, theme.muted_text, resolved);

        // The excerpt of the printed page.
        const std::optional<SourceRegion> region =
            score != nullptr ? card_source_region(*score, finding.notice) : std::nullopt;
        // The texture holds only the page now shown, so a finding on another page gets no picture.
        // The region must be valid before it is cut.
        if (inputs.page_texture && region && region->page == shown_page(session) &&
            region->is_valid()) {
            column.add_space(4.0f);
            caption_label(
                column,
                format1(catalog, "studio.source_excerpt", "page", std::to_string(region->page + 1)),
                theme.muted_text, false);
            const ExcerptCut cut = excerpt_cut(*region);
            // The size depends on the width left in the column, so the picture follows the pane as
            // it is resized.
            const tk::Vec2 size =
                excerpt_size(cut, inputs.page_texture->size, column.available_width());
            const tk::Response picture = column.allocate_exact_size(size, tk::Sense::click());
            const tk::Rect r = picture.rect;
            tk::Painter painter = column.painter();
            // The cut is already in fractions of the page, so it serves directly as the texture
            // coordinates.
            painter.image(inputs.page_texture->id, r,
                          tk::Rect{{cut.left, cut.top}, {cut.right, cut.bottom}},
                          tk::Color32::white(), 4.0f);
            painter.rect_stroke(r, tk::CornerRadius::same(4),
                                {1.0f, picture.hovered ? theme.accent : theme.border});
            // From fractions of the excerpt to screen positions: in a picture 300 wide that starts
            // at x = 40, a marker start of 0.38 lands at 40 + 114 = 154.
            const tk::Vec2 start{r.min.x + cut.marker_start.x * r.width(),
                                 r.min.y + cut.marker_start.y * r.height()};
            const tk::Vec2 end{r.min.x + cut.marker_end.x * r.width(),
                               r.min.y + cut.marker_end.y * r.height()};
            // Expanded so that the outline stands clear of the symbol it surrounds.
            painter.rect_stroke(tk::Rect{start, end}.expand(2.5f), tk::CornerRadius::same(2),
                                {1.8f, theme.accent});
            // The same conditions as the locate button, so the picture offers no way around a
            // disabled button.
            if (picture.clicked() && finding.notice.measure &&
                session_idle_or_previewing(session)) {
                commands.push_back(UiCommand::locate_finding(false, index));
            }
        }
        column.add_space(4.0f);
        show_check_actions(column, inputs, finding, index, commands);
        // Hands the column's extent to the frame, now that all its parts have been added.
        in.allocate_rect(column.min_rect(), tk::Sense::hover());
    });
}

void show_check_row_header(tk::Ui& ui, const CheckListInputs& inputs, const Finding& finding,
                           uint64_t index, bool resolved, std::vector<UiCommand>& commands) {
    const DocumentSession& session = *inputs.session;
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const Catalog catalog = app::app_catalog(ui.ctx());
    const std::string location =
        session.document ? check_location_text(session.document->score, finding.notice, catalog)
                         : std::string(catalog.text("studio.check"));
    ui.horizontal([&](tk::Ui& row) {
        // The text column ends 90 short of the row's right edge to leave room for the tag. Its
        // huge height is no real limit, so a long place text can wrap downwards.
        tk::Ui text = row.new_child(
            tk::UiBuilder()
                .with_max_rect(
                    tk::Rect{row.cursor(), {row.max_rect().max.x - 90.0f, row.cursor().y + 1.0e6f}})
                .with_layout(tk::Layout::top_down()));
        const tk::Response response = caption_label(
            text, location, resolved ? theme.muted_text : theme.text, resolved, tk::Sense::click());
        // Claimed before the tag is laid out, so that the tag gets only the space beside the text.
        row.allocate_rect(text.min_rect(), tk::Sense::hover());
        // Clicking the place text acts like the locate button and needs the same bar and
        // readiness.
        if (response.clicked() && finding.notice.measure && session_idle_or_previewing(session)) {
            commands.push_back(UiCommand::locate_finding(false, index));
        }
        row.with_layout(tk::Layout::right_to_left(tk::Align::Center),
                        [&](tk::Ui& rest) { show_check_tag(rest, finding.notice, resolved); });
    });
}

void show_check_tag(tk::Ui& ui, const model::ScoreNotice& notice, bool resolved) {
    const Catalog catalog = app::app_catalog(ui.ctx());
    const CheckTag tag = check_tag(notice, resolved);
    kestro_core::components::badge::show(ui, catalog.text(tag.key), tag.tone);
}

void show_check_actions(tk::Ui& ui, const CheckListInputs& inputs, const Finding& finding,
                        uint64_t index, std::vector<UiCommand>& commands) {
    const Catalog catalog = app::app_catalog(ui.ctx());
    studio::show_button_row(ui, "check-actions",
                            check_actions(*inputs.session, finding, index, catalog), 4.0f, 4.0f,
                            commands);
}

// Uses the frame margins and minimum width of a normal card, so the pane looks the same with and
// without findings.
void show_check_list_empty(tk::Ui& ui, const DocumentSession& session) {
    const kestro_core::theme::Theme theme = kestro_core::theme::current(ui);
    const Catalog catalog = app::app_catalog(ui.ctx());
    const EmptyCheckText empty = empty_check_text(session, catalog);
    const float min_width = std::max(ui.available_width() - 20.0f, 140.0f);
    show_filled_frame(ui, theme.background, {10.0f, 10.0f, 8.0f, 8.0f}, min_width, [&](tk::Ui& in) {
        in.horizontal([&](tk::Ui& row) {
            if (empty.clean) {
                const tk::Response dot =
                    row.allocate_exact_size({10.0f, 14.0f}, tk::Sense::hover());
                row.painter().circle_filled(dot.rect.center(), 4.0f, theme.success);
            }
            // Created after the dot, because the row's cursor then already stands to its right;
            // without a dot the text starts at the row's edge.
            tk::Ui text = row.new_child(
                tk::UiBuilder()
                    .with_max_rect(
                        tk::Rect{row.cursor(), {row.max_rect().max.x, row.cursor().y + 1.0e6f}})
                    .with_layout(tk::Layout::top_down()));
            caption_label(text, empty.text, empty.clean ? theme.text : theme.muted_text, false);
            row.allocate_rect(text.min_rect(), tk::Sense::hover());
        });
    });
}

} // namespace tavrin::ui::workspace
