/*
 * Checks what the check list says and offers for a score's findings: the tag and tone, the
 * location line, the message, the source excerpt, the action buttons and the counts. The first
 * tests call the text and layout functions directly with notices made by hand, while the later
 * ones draw the pane through a harness and click in it. Most of the session tests share one small
 * score in which two of three bars are too long, so finding 0 belongs to bar "2" and finding 1 to
 * bar "3". A pane test changes the session or the draft first and then draws frames, because
 * labels, shapes and clicks are read from what was last drawn.
 */
#include "studio_test_support.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/check_list.hpp"
#include "ui/workspace/score_notice_text.hpp"
#include "ui/workspace/studio_pane.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace check_list_test {

namespace {

namespace model = score_core::model;
namespace proofread = score_core::validate::proofread;
namespace tk = kestro_core::toolkit;
namespace workspace = tavrin::ui::workspace;
namespace studio = tavrin::ui::studio;
using kestro_core::i18n::Catalog;
using kestro_core::theme::Tone;
using model::ScoreNotice;
using model::ScoreNoticeKind;
using studio_test::english;
using tavrin::ui::UiCommand;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;

// Places a notice in the score. `part` and `measure` are zero-based indexes and `note` is a stable
// id, while the bar name inside `kind` is plain text that need not agree with them; some tests
// rely on that difference.
ScoreNotice located(ScoreNoticeKind::Value kind, std::optional<uint64_t> part,
                    std::optional<uint64_t> measure, std::optional<uint64_t> note = std::nullopt,
                    uint8_t severity = 1) {
    ScoreNotice notice = ScoreNotice::make(severity, 3, ScoreNoticeKind{std::move(kind)});
    notice.part = part;
    notice.measure = measure;
    notice.note = note;
    return notice;
}

// A 3/4 bar at `divisions` a quarter whose events end at `filled`.
model::Measure three_four(std::string number, uint16_t divisions, uint32_t filled,
                          uint64_t first_id) {
    // Ids count up from `first_id`, one for each event, so callers must leave enough room between
    // bars: bars starting at 1, 10 and 20 with three or four notes each never collide.
    model::Attributes attributes = model::Attributes::defaults();
    attributes.divisions = divisions;
    attributes.beats = 3;
    model::Measure bar = model::Measure::make(std::move(number), attributes);
    uint32_t start = 0;
    uint64_t id = first_id;
    // Each note takes a full quarter until less than one is left, and the last takes the rest.
    // With 4 divisions and 13 filled, the notes start at 0, 4, 8 and 12 with lengths 4, 4, 4 and
    // 1.
    while (start < filled) {
        const uint32_t length = std::min<uint32_t>(divisions, filled - start);
        bar.events.push_back(model::Event::make_note(id++, start, length, 1, 1, {2, 0, 4}));
        start += length;
    }
    return bar;
}

// Bars "1" (balanced), "2" and "3" (each a quarter too long).
model::Score long_bars_score() {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    part.bars.push_back(three_four("1", 1, 3, 1));
    part.bars.push_back(three_four("2", 1, 4, 10));
    part.bars.push_back(three_four("3", 1, 4, 20));
    // The one source region in this score sits on note 10, on page index 0. Bars "1" and "3" have
    // none, which the region and excerpt tests depend on.
    part.bars[1].events[0].source_region = model::SourceRegion{0, 0.3f, 0.3f, 0.02f, 0.03f};
    score.parts.push_back(part);
    // Stays above the highest id in use, which is 23.
    score.next_stable_note_id = 30;
    return score;
}

// A session over the long-bars score unless a test passes its own. With the default score, finding
// 0 is in measure index 1 and finding 1 in measure index 2.
struct Session : studio_test::StudioSession {
    explicit Session(model::Score score = long_bars_score()) : StudioSession(std::move(score)) {}
};

using studio_test::labels;

// Runs one notice of each listed kind through the tag function, first as open and then as
// resolved.
TEST(CheckList, TagAndTone) {
    using K = ScoreNoticeKind;
    // `severity` is part of the row because the general check tag takes its tone from it: 0 gives
    // neutral, 1 warning and 2 danger. A bar that is too long is shown as danger already at
    // severity 1.
    struct Case {
        K::Value kind;
        uint8_t severity;
        std::string_view key;
        Tone tone;
    };
    const model::Pitch c4{2, 0, 4};
    for (const Case& c : std::vector<Case>{
             {K::UncertainSymbol{"1", c4, false}, 1, "studio.tag_pitch", Tone::Warning},
             {K::UncertainSymbol{"1", c4, true}, 1, "studio.tag_rhythm", Tone::Warning},
             {K::FaintRest{"1"}, 1, "studio.tag_rest", Tone::Warning},
             {K::MeterMismatch{"1", 3, 4, K::Mismatch::Longer}, 1, "studio.tag_meter_long",
              Tone::Danger},
             {K::MeterMismatch{"1", 3, 4, K::Mismatch::Shorter}, 1, "studio.tag_meter_short",
              Tone::Warning},
             {K::MeterMismatch{"1", 3, 4, K::Mismatch::Pickup}, 0, "studio.tag_check",
              Tone::Neutral},
             {K::VoiceOverlap{"1"}, 1, "studio.tag_voice", Tone::Warning},
             {K::VoiceEndsEarly{"1", 2}, 1, "studio.tag_voice", Tone::Warning},
             {K::UnmatchedTie{"1", c4}, 1, "studio.tag_tie", Tone::Warning},
             {K::OctaveJump{"1", c4, 1}, 1, "studio.tag_octave", Tone::Accent},
             {K::EmptyBar{"1"}, 2, "studio.tag_check", Tone::Danger},
             {K::LowConfidence{"1"}, 1, "studio.tag_check", Tone::Warning},
         }) {
        const ScoreNotice notice = located(c.kind, 0, 0, std::nullopt, c.severity);
        EXPECT_EQ(workspace::check_tag(notice, false), (workspace::CheckTag{c.key, c.tone}))
            << c.key;
        // Once resolved, the tone is success whatever the kind or severity was.
        EXPECT_EQ(workspace::check_tag(notice, true).tone, Tone::Success);
    }
    // Free text has no kind of its own to pick a tag from, so it gets the general one, with the
    // danger tone for severity 2.
    const ScoreNotice free = ScoreNotice::free_text(2, 0, "Something");
    EXPECT_EQ(workspace::check_tag(free, false),
              (workspace::CheckTag{"studio.tag_check", Tone::Danger}));
}

// The line is built from bar name, hand and pitch, and each part is left out when it can't be
// found or would say nothing.
TEST(CheckList, LocationLine) {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    // A bar with two staves, so that the staff of an event can be told as a hand: note 5 is on
    // staff 1, rest 6 and note 7 on staff 2.
    model::Measure grand = model::Measure::make("12", model::Attributes::grand_staff());
    grand.events.push_back(model::Event::make_note(5, 0, 1, 1, 1, {5, 1, 4}));
    grand.events.push_back(model::Event::make_rest(6, 0, 1, 2, 2));
    grand.events.push_back(model::Event::make_note(7, 1, 1, 2, 2, {2, 0, 3}));
    part.bars.push_back(grand);
    model::Measure single = model::Measure::make("13", model::Attributes::defaults());
    // This note claims staff 2 in a bar that has a single staff. The expected line names no hand,
    // so the bar's staves decide, not the event's staff number alone.
    single.events.push_back(model::Event::make_note(8, 0, 1, 1, 2, {5, 1, 4}));
    part.bars.push_back(single);
    score.parts.push_back(part);
    const Catalog catalog = english();
    // All rows carry the bar name "12", yet the row for measure index 1 expects "Bar 13": the name
    // is read from the bar the index points at.
    const ScoreNoticeKind::Value kind = ScoreNoticeKind::EmptyBar{"12"};
    struct Case {
        ScoreNotice notice;
        std::string text;
    };
    // A missing part still finds the bar, here in the first part. An unknown note id (99) or no
    // note leaves just the bar. A part or measure past the end, or no measure at all, falls back
    // to "Check".
    for (const Case& c : std::vector<Case>{
             {located(kind, 0, 0, 5), "Bar 12 \u00b7 Right hand \u00b7 F#4"},
             {located(kind, std::nullopt, 0, 7), "Bar 12 \u00b7 Left hand \u00b7 C3"},
             {located(kind, 0, 0, 6), "Bar 12 \u00b7 Left hand"},
             {located(kind, 0, 1, 8), "Bar 13 \u00b7 F#4"},
             {located(kind, 0, 0, 99), "Bar 12"},
             {located(kind, 0, 0), "Bar 12"},
             {located(kind, 1, 0, 5), "Check"},
             {located(kind, 0, 2, 5), "Check"},
             {located(kind, 0, std::nullopt, 5), "Check"},
         }) {
        EXPECT_EQ(workspace::check_location_text(score, c.notice, catalog), c.text);
    }
}

// Values are rounded to the nearest quarter and written without sign or trailing zeros. For
// example, 2.9 is 11.6 quarters of a beat, rounds to 12 and reads "3"; 0.7 is 2.8, rounds to 3 and
// reads "0.75".
TEST(CheckList, BeatsAreWrittenToAQuarterBeat) {
    for (const auto& [beats, text] : std::vector<std::pair<float, std::string>>{{0.06f, "0"},
                                                                                {0.3f, "0.25"},
                                                                                {1.0f, "1"},
                                                                                {0.5f, "0.5"},
                                                                                {-1.25f, "1.25"},
                                                                                {2.9f, "3"},
                                                                                {0.7f, "0.75"}}) {
        EXPECT_EQ(workspace::beats_text(beats), text) << beats;
    }
}

// Compares the message with the bar's real contents: the size of the difference comes from the
// events in the score, since the notice itself holds just the meter and the direction.
TEST(CheckList, MessageStatesTheBeatBalance) {
    using K = ScoreNoticeKind;
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    part.bars.push_back(three_four("1", 1, 4, 1));      // one beat over
    part.bars.push_back(three_four("2", 1, 2, 10));     // one beat short
    // 306 divisions at 100 a quarter are 3.06 beats. That difference still gets the beat sentence,
    // although 0.06 rounds down to "0" in it; the 0.01 of the next bar does not.
    part.bars.push_back(three_four("3", 100, 306, 20)); // 0.06 over
    part.bars.push_back(three_four("4", 100, 301, 30)); // 0.01 over
    part.bars.push_back(three_four("5", 4, 13, 40));    // 0.25 over
    score.parts.push_back(part);
    const Catalog catalog = english();
    const auto meter = [](std::string bar, K::Mismatch how) {
        return K::MeterMismatch{std::move(bar), 3, 4, how};
    };
    struct Case {
        ScoreNotice notice;
        std::string text;
    };
    // These three fall back to the general notice text: a difference too small to state, a pickup
    // bar, and a measure index (8) past the five bars. They are named because each is both the
    // input and the source of its expected text.
    const ScoreNotice tiny = located(meter("4", K::Mismatch::Longer), 0, 3);
    const ScoreNotice pickup = located(meter("1", K::Mismatch::Pickup), 0, 0);
    const ScoreNotice outside = located(meter("9", K::Mismatch::Longer), 0, 8);
    for (const Case& c : std::vector<Case>{
             {located(meter("1", K::Mismatch::Longer), 0, 0), "Bar 1 exceeds 3/4 by 1 beats."},
             {located(meter("2", K::Mismatch::Shorter), 0, 1), "Bar 2 is short of 3/4 by 1 beats."},
             {located(meter("3", K::Mismatch::Longer), 0, 2), "Bar 3 exceeds 3/4 by 0 beats."},
             {located(meter("5", K::Mismatch::Longer), 0, 4), "Bar 5 exceeds 3/4 by 0.25 beats."},
             {tiny, tavrin::workspace::score_notice_text(tiny, catalog)},
             {pickup, tavrin::workspace::score_notice_text(pickup, catalog)},
             {outside, tavrin::workspace::score_notice_text(outside, catalog)},
         }) {
        EXPECT_EQ(workspace::check_message(score, c.notice, catalog), c.text);
    }
    // Shows that the general text has no beat count, so the row for `tiny` can't pass by both
    // functions producing the same beat sentence.
    EXPECT_EQ(tavrin::workspace::score_notice_text(tiny, catalog).find("beats"), std::string::npos)
        << tavrin::workspace::score_notice_text(tiny, catalog);
}

// Follows a finding to its place on the page, then to the part of the page picture that is cut
// out, then to the size at which that cut is drawn.
TEST(CheckList, SourceRegionAndExcerpt) {
    model::Score score = long_bars_score();
    // Starts at 0.97 and is 0.05 wide, so it would end at 1.02, past the right edge of the page.
    // That is what makes the limits on the cut and its marker matter below.
    const model::SourceRegion near_edge{0, 0.97f, 0.5f, 0.05f, 0.05f};
    score.parts[0].bars[0].events[1].source_region = near_edge;
    const ScoreNoticeKind::Value kind = ScoreNoticeKind::EmptyBar{"1"};
    // The note's own region, else the first valid one of the bar.
    EXPECT_EQ(workspace::card_source_region(score, located(kind, 0, 0, 2)), near_edge);
    // Note 99 is not in the bar, so the bar's first region is used, the one on note 10.
    EXPECT_EQ(workspace::card_source_region(score, located(kind, 0, 1, 99)),
              score.parts[0].bars[1].events[0].source_region);
    // Note 2 does have a region, but the measure index is past the end: a note is looked up inside
    // its bar, not across the score. Measure index 2 below exists but holds no region, so it also
    // gives nothing.
    EXPECT_EQ(workspace::card_source_region(score, located(kind, 0, 9, 2)), std::nullopt);
    EXPECT_EQ(workspace::card_source_region(score, located(kind, 0, 2)), std::nullopt);
    // A page note shows the top band of its page.
    const ScoreNotice page = located(
        ScoreNoticeKind::Page{3, model::PageNote::fixed(model::PageNote::Kind::OpeningClef)}, 0, 2);
    // The notice counts pages from 1 and the region from 0, so page 3 becomes 2. Measure index 2
    // has no region of its own here, so the band can't have come from the bar.
    EXPECT_EQ(workspace::card_source_region(score, page),
              (model::SourceRegion{2, 0.05f, 0.05f, 0.9f, 0.2f}));

    // The cut reaches 0.25 to the left of the region, from 0.97 to 0.72, and stops at the page
    // edge on the right.
    const workspace::ExcerptCut cut = workspace::excerpt_cut(near_edge);
    EXPECT_FLOAT_EQ(cut.left, 0.72f);
    EXPECT_FLOAT_EQ(cut.right, 1.0f);
    EXPECT_FLOAT_EQ(cut.marker_end.x, 1.0f);
    EXPECT_LE(cut.marker_start.x, cut.marker_end.x);
    EXPECT_GE(cut.marker_start.y, 0.0f);
    EXPECT_LE(cut.marker_end.y, 1.0f);
    // The picture keeps the cut's proportions within 112 px high and the width bound.
    const tk::Vec2 size = workspace::excerpt_size(cut, {1000.0f, 1400.0f}, 300.0f);
    EXPECT_LE(size.y, 112.0f + 1e-3f);
    EXPECT_LE(size.x, 300.0f + 1e-3f);
    // Cut edges are fractions of the page, so they are scaled by the page's 1000 by 1400 pixels
    // before the proportions are compared.
    EXPECT_NEAR(size.x / size.y,
                ((cut.right - cut.left) * 1000.0f) / ((cut.bottom - cut.top) * 1400.0f), 1e-3f);
    // A width bound that is not a number must not spread into the result; the height then takes
    // its full 112 pixels.
    const tk::Vec2 fallback = workspace::excerpt_size(cut, {1000.0f, 1400.0f}, NAN);
    EXPECT_FLOAT_EQ(fallback.y, 112.0f);
}

// Goes through one finding's buttons as the session turns busy, the finding is resolved and its
// quick fix changes.
TEST(CheckList, ActionsFollowTheSessionState) {
    Session s;
    ASSERT_EQ(s.session.findings.size(), 2u);
    const Catalog catalog = english();
    const proofread::Finding& finding = s.session.findings[1];
    // Reads the enabled flags in button order, so a row can be compared in one line.
    const auto enabled = [&](const studio::ButtonRow& row) {
        std::vector<bool> out;
        for (const auto& entry : row) {
            out.push_back(entry.enabled);
        }
        return out;
    };
    // The index given here travels inside the Locate, Audition and Resolve commands. The bar fix
    // instead names part 0 and measure index 2, the bar called "3".
    const auto idle = workspace::check_actions(s.session, finding, 1, catalog);
    EXPECT_EQ(labels(idle),
              (std::vector<std::string>{"Locate", "Audition", "Auto-fix bar", "Resolve"}));
    EXPECT_EQ(enabled(idle), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(*idle[0].command, UiCommand::locate_finding(false, 1));
    EXPECT_EQ(*idle[1].command, UiCommand::locate_finding(true, 1));
    EXPECT_EQ(*idle[2].command, UiCommand::fix_bar(0, 2));
    EXPECT_EQ(*idle[3].command, UiCommand::resolve_check(1));

    // A waiting job and its kind together decide what is blocked. An edit blocks all but Resolve,
    // which needs no worker job; a page preview further down blocks just the bar fix.
    s.session.wait = 3;
    s.session.job_kind = JobKind::Edit;
    EXPECT_EQ(enabled(workspace::check_actions(s.session, finding, 1, catalog)),
              (std::vector<bool>{false, false, false, true}));
    s.session.job_kind = JobKind::PagePreview;
    EXPECT_EQ(enabled(workspace::check_actions(s.session, finding, 1, catalog)),
              (std::vector<bool>{true, true, false, true}));

    s.session.wait.reset();
    s.resolve(1);
    // Without prepared playback the Audition button is left out rather than disabled. The fix
    // button therefore moves from position 2 to position 1, and the checks below read it at [1]
    // for that reason.
    s.session.document->playback_prepared = 0;
    const auto resolved = workspace::check_actions(s.session, finding, 1, catalog);
    EXPECT_EQ(labels(resolved), (std::vector<std::string>{"Locate", "Auto-fix bar", "Reopen"}));
    EXPECT_EQ(*resolved[2].command, UiCommand::reopen_check(1));

    // Octave and tie fixes.
    proofread::Finding octave = finding;
    // The fix names the note first and the octaves second, while the command takes them the other
    // way round: {12, -1} becomes shift_octave(-1, 12).
    octave.fix.value = proofread::QuickFix::ShiftOctave{12, -1};
    EXPECT_EQ(workspace::check_actions(s.session, octave, 0, catalog)[1].label, "Shift -8va");
    EXPECT_EQ(*workspace::check_actions(s.session, octave, 0, catalog)[1].command,
              UiCommand::shift_octave(-1, 12));
    octave.fix.value = proofread::QuickFix::ShiftOctave{12, 1};
    EXPECT_EQ(workspace::check_actions(s.session, octave, 0, catalog)[1].label, "Shift +8va");
    proofread::Finding tie = finding;
    tie.fix.value = proofread::QuickFix::ToggleTie{14};
    EXPECT_EQ(*workspace::check_actions(s.session, tie, 0, catalog)[1].command,
              UiCommand::clear_unpaired_tie(14));
    proofread::Finding nothing = finding;
    nothing.fix.value = proofread::QuickFix::None{};
    // With neither a fix nor a bar to go to, Locate and the fix button both disappear and Resolve
    // is what remains.
    nothing.notice.measure.reset();
    EXPECT_EQ(labels(workspace::check_actions(s.session, nothing, 0, catalog)),
              (std::vector<std::string>{"Resolve"}));
}

TEST(CheckList, EmptyCardAndCounts) {
    const Catalog catalog = english();
    Session s;
    // The flag tells a score that was found to be in order (true) from one whose findings are
    // merely out of view (false).
    EXPECT_EQ(workspace::empty_check_text(s.session, catalog),
              (workspace::EmptyCheckText{"No open issues remain in this score.", false}));
    EXPECT_EQ(studio::check_title(s.session, catalog), "Check (2)");
    // "Resolve all" is part of the row while something is open and is gone once the open count is
    // 0, as the later rows show. The title likewise drops its number at 0.
    EXPECT_EQ(labels(workspace::check_filter_row(s.session, catalog)),
              (std::vector<std::string>{"Open: 2 \u00b7 Resolved: 0", "Resolve all"}));
    s.resolve(0);
    EXPECT_EQ(studio::check_title(s.session, catalog), "Check (1)");
    s.session.dismiss_all_findings();
    EXPECT_EQ(studio::check_title(s.session, catalog), "Check");
    EXPECT_EQ(labels(workspace::check_filter_row(s.session, catalog)),
              (std::vector<std::string>{"Open: 0 \u00b7 Resolved: 2"}));

    model::Score clean;
    model::Part part = model::Part::make("P1", "Piano");
    // Twelve full 3/4 bars give no findings. Ids start at ten times the bar number, so three notes
    // a bar never share one.
    for (int bar = 1; bar <= 12; ++bar) {
        part.bars.push_back(three_four(std::to_string(bar), 1, 3, bar * 10));
    }
    clean.parts.push_back(part);
    Session none(clean);
    ASSERT_TRUE(none.session.findings.empty());
    EXPECT_EQ(workspace::empty_check_text(none.session, catalog),
              (workspace::EmptyCheckText{
                  "All 12 bars have balanced beats and voices. No issues detected.", true}));
    EXPECT_EQ(studio::check_title(none.session, catalog), "Check");
    EXPECT_EQ(labels(workspace::check_filter_row(none.session, catalog)),
              (std::vector<std::string>{"Open: 0 \u00b7 Resolved: 0"}));
    const auto filters = workspace::check_filter_buttons(1, catalog);
    EXPECT_EQ(labels(filters), (std::vector<std::string>{"Open", "Resolved", "All"}));
    EXPECT_TRUE(filters[1].selected);
    EXPECT_FALSE(filters[0].selected);
    // Filter 0 passes open findings, 1 resolved ones and 2 both.
    for (const auto& [filter, resolved, passes] :
         std::vector<std::tuple<uint8_t, bool, bool>>{{0, false, true},
                                                      {0, true, false},
                                                      {1, true, true},
                                                      {1, false, false},
                                                      {2, true, true},
                                                      {2, false, true}}) {
        EXPECT_EQ(workspace::passes_filter(filter, resolved), passes);
    }
}

// Exists for the order of construction. Bases are built in the order they are listed and before
// any member, so the session has to sit in a base ahead of the harness that is given a reference
// into it.
struct SessionHolder {
    Session s;
};

// The check list and its filter area drawn as the pane draws them.
struct Checks : SessionHolder, studio_test::PaneHarness {
    // `s` is already built when the harness receives `s.session`; swapping the two bases would
    // hand over a session that does not exist yet.
    Checks() : SessionHolder{Session()}, PaneHarness(s.session) {}

    std::vector<const tk::AccessNode*> nodes(std::string_view label) {
        return studio_test::nodes(ui, label);
    }
    // Counts the pictures among the drawn shapes, which is how the tests see whether an excerpt
    // was really painted and not just captioned.
    std::size_t images() {
        std::size_t count = 0;
        for (const auto& shape : ui.shapes()) {
            count += std::holds_alternative<tk::ImageShape>(shape.shape) ? 1 : 0;
        }
        return count;
    }
};

TEST(CheckListPane, CommandsCarryTheListIndexUnderTheFilter) {
    Checks checks;
    // Hides finding 0 under the default Open filter. The card that remains must still send index
    // 1, its place in the full list, not its place among the shown cards.
    checks.s.resolve(0);
    checks.frames();
    EXPECT_EQ(checks.nodes("Resolve").size(), 1u);
    EXPECT_EQ(checks.nodes("Reopen").size(), 0u);
    EXPECT_TRUE(checks.drew("Bar 3 exceeds 3/4 by 1 beats."));
    EXPECT_TRUE(checks.drew("Open: 1 \u00b7 Resolved: 1"));
    // A click returns the commands and does not carry them out, so finding 1 is still open for the
    // clicks that follow.
    EXPECT_EQ(checks.click("Resolve"), (std::vector<UiCommand>{UiCommand::resolve_check(1)}));
    EXPECT_EQ(checks.click("Locate"),
              (std::vector<UiCommand>{UiCommand::locate_finding(false, 1)}));
    EXPECT_EQ(checks.click("Resolve all"),
              (std::vector<UiCommand>{UiCommand::resolve_all_checks()}));

    // "Resolved" shows the resolved finding, with Reopen.
    EXPECT_TRUE(checks.click("Resolved").empty());
    EXPECT_EQ(checks.draft.check_filter, 1);
    EXPECT_EQ(checks.click("Reopen"), (std::vector<UiCommand>{UiCommand::reopen_check(0)}));
    EXPECT_TRUE(checks.drew("Bar 2 exceeds 3/4 by 1 beats."));
    EXPECT_FALSE(checks.drew("Bar 3 exceeds 3/4 by 1 beats."));

    // Nothing resolved under the Resolved filter: the muted empty card.
    checks.s.session.dismissed_findings.clear();
    checks.frames();
    EXPECT_TRUE(checks.drew("No open issues remain in this score."));

    // The filter area exists only in the checks mode.
    checks.draft.studio_mode = 1;
    checks.frames();
    EXPECT_TRUE(checks.nodes("Resolved").empty());
    EXPECT_FALSE(checks.drew("Open: 0 \u00b7 Resolved: 0"));
}

// An excerpt needs a region, a page texture, and that region's page being the one shown.
TEST(CheckListPane, ExcerptOnlyForTheShownPage) {
    Checks checks;
    checks.texture = workspace::PageTexture{tk::TextureId{7}, {1000.0f, 1400.0f}};
    checks.frames();
    EXPECT_TRUE(checks.drew("Source excerpt \u00b7 page 1"));
    // Two findings are listed but just one picture is drawn, because bar "3" has no source region.
    // The caption counts from 1, so page index 0 reads "page 1".
    EXPECT_EQ(checks.images(), 1u);
    // The excerpt's corners are rounded like its outline.
    for (const auto& shape : checks.ui.shapes()) {
        if (const auto* image = std::get_if<tk::ImageShape>(&shape.shape)) {
            EXPECT_EQ(image->rounding, 4.0f);
        }
    }

    checks.s.session.page_set = std::make_unique<tavrin_engine::domain::PageSet>();
    // Shows the second page, while the region lies on the first. The texture is still there, so it
    // is the page choice alone that removes the excerpt.
    checks.s.session.page_set->selected = 1;
    checks.frames();
    EXPECT_FALSE(checks.drew("Source excerpt \u00b7 page 1"));
    EXPECT_EQ(checks.images(), 0u);

    checks.s.session.page_set->selected = 0;
    // Now the page agrees again but there is no texture to cut from.
    checks.texture.reset();
    checks.frames();
    EXPECT_EQ(checks.images(), 0u);
}

TEST(CheckListPane, BusySessionKeepsResolveAndTheSwitch) {
    Checks checks;
    // An edit job under way disables the buttons that would need the session, so clicking them
    // yields no command.
    checks.s.session.wait = 4;
    checks.s.session.job_kind = JobKind::Edit;
    checks.frames();
    EXPECT_TRUE(checks.click("Locate").empty());
    EXPECT_TRUE(checks.click("Auto-fix bar").empty());
    EXPECT_EQ(checks.click("Resolve"), (std::vector<UiCommand>{UiCommand::resolve_check(0)}));
    // The mode switch works on the draft, so it goes on answering while a job runs.
    EXPECT_TRUE(checks.click("Edit").empty());
    EXPECT_EQ(checks.draft.studio_mode, 1);
}

} // namespace

} // namespace check_list_test
