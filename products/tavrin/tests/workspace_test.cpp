/*
 * Drives the score workspace of the main window and compares what it draws and which commands it
 * returns with what is expected. Some tests call the layout, text and mapping helpers directly
 * with tables of inputs. The others build a score, hand it to a `Window`, run frames, find a label
 * or shape in the last frame, click it and run frames again. Commands coming back from a frame are
 * not carried out, so a test sets the session or view by hand to reach the next state. View
 * changes made while drawing do persist, because `Window::frame` copies the draft back.
 */
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/frame_transaction.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/pages_view.hpp"
#include "ui/workspace/playback_checks.hpp"
#include "ui/workspace/score_band.hpp"
#include "ui/workspace/workspace_body.hpp"

#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace workspace_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::LineSegmentShape;
using kestro_core::toolkit::RectShape;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::TextShape;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;
using score_core::model::ScoreNotice;
using tavrin::ui::Commands;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::PageSet;
using tavrin_engine::domain::ScoreDocument;
namespace workspace = tavrin::ui::workspace;
namespace staff = kestro_core::staff;
namespace model = score_core::model;

// Reduces commands to their tags, for checks where the arguments do not matter. Order and
// duplicates are kept, so a command sent twice shows up twice.
std::vector<UiTag> tags(const Commands& commands) {
    std::vector<UiTag> out;
    for (const auto& c : commands) {
        out.push_back(c.tag);
    }
    return out;
}

// A score of `parts` parts of two 4/4 bars of quarter notes; bar 1 repeats when asked.
model::Score score_of(size_t parts, bool repeat = false) {
    model::Score score = engine_test::small_score(120.0f);
    // Set before the copies are made below, so the further parts carry the same repeat as the
    // first.
    if (repeat) {
        score.parts[0].bars[0].backward_repeat = 2;
    }
    for (size_t i = 1; i < parts; ++i) {
        // A copy of the first part, renumbered from 2: i = 1 gives id "P2" and name "Part 2". The
        // first part keeps the name it came with.
        model::Part part = score.parts[0];
        part.id = "P" + std::to_string(i + 1);
        part.name = "Part " + std::to_string(i + 1);
        for (auto& bar : part.bars) {
            for (auto& event : bar.events) {
                // The copied events still hold the first part's note ids. Drawing new ones from
                // the score's own counter keeps ids unique across parts and leaves the counter
                // past the last one used.
                event.stable_note_id = score.next_stable_note_id++;
            }
        }
        // Leaves the first part as the one that carries the tempo mark of bar 1.
        part.bars[0].tempo_mark.reset();
        score.parts.push_back(part);
    }
    return score;
}

// Builds the document on the heap, since a session takes ownership of it through a unique_ptr.
// Tests that need checks or a composer change the result before handing it to `Window::open`.
std::unique_ptr<ScoreDocument> document_of(model::Score score, std::string name = "song.musicxml") {
    auto built = ScoreDocument::build(std::move(score), std::move(name), std::nullopt,
                                      tavrin_engine::domain::PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    return std::make_unique<ScoreDocument>(std::move(*built));
}

// `held` grey pages and `unread` pages that could not be read, after them.
std::unique_ptr<PageSet> page_set(uint64_t held, uint64_t unread) {
    page_core::PageBatch batch;
    for (uint64_t i = 0; i < held; ++i) {
        // Each page is 4 by 3 pixels with one grey byte per pixel, hence 12 bytes.
        batch.pages.push_back(page_core::PageImage::make({page_core::PageOrigin::Photo{}},
                                                         std::vector<uint8_t>(12, 200), 4, 3));
    }
    for (uint64_t i = 0; i < unread; ++i) {
        // Issue positions go on where the readable pages stop: with 10 held and 4 unread they are
        // 10 to 13, which the page buttons show as 11 to 14.
        batch.issues.push_back({held + i, page_core::PageIssue::Unreadable{"x"}});
    }
    return std::make_unique<PageSet>(PageSet::build("scan", std::move(batch)));
}

// The real window over an `App` on a scripted context.
struct Window {
    // Members are destroyed in reverse order, so the app goes before the toolkit context it was
    // created on and before the place that supplied its options.
    app_test::TestPlace place;
    TestUi ui;
    std::unique_ptr<App> app;
    FrameDrawInputs inputs;
    // Seconds added to the clock by `frames`. The double-click test lowers it so that two clicks
    // fall close together.
    double step = 0.5;

    explicit Window(Vec2 size = {1340.0f, 860.0f}) : ui(sized(size)) {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        tavrin::ui::install_text_styles(ui.ctx());
        inputs.audio = AudioState::Running;
        app->view.startup_open = false;
    }

    // Static because it runs in the constructor's initializer list, before the window is fully
    // built.
    static TestUiOptions sized(Vec2 size) {
        TestUiOptions options;
        options.screen_size = size;
        return options;
    }

    void open(std::unique_ptr<ScoreDocument> document) {
        auto& session = app->session;
        // The file name is read while the document is still owned here, and the job number
        // returned is the one the install step is given. The move has to come last.
        const uint64_t job = session.begin_open(document->file_name);
        session.install_document(job, std::move(document));
        app->view.startup_open = false;
    }

    // Draws one frame and returns its commands without running them. The toolkit may call the
    // lambda more than once when a pass is discarded; `out` is assigned, not appended to, so it
    // holds the commands of the last pass alone.
    Commands frame() {
        Commands out;
        ui.run([&](Ui& root) {
            LogicalFrame f;
            f.draft = app->view;
            out = tavrin::ui::show_main_window(root, *app, inputs, f);
            // A pass about to be discarded will be drawn again, so its draft is dropped and the
            // next pass starts from the unchanged view. Writing it back would apply the same view
            // change twice.
            if (!root.ctx().will_discard()) {
                app->view = *f.draft;
            }
        });
        return out;
    }

    // Runs frames `step` seconds after the last ones (two clicks half a second apart are
    // never one double click).
    Commands frames() {
        ui.advance_time(step);
        Commands all = frame();
        // Further frames run while the toolkit asks for a repaint, at most six, so an endless
        // animation cannot hang a test. Time does not advance between them, and the commands of
        // all these frames are joined in order.
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            const Commands more = frame();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // Finds the first widget of the last frame whose accessible label matches exactly, or null.
    // The pointer leads into the context's node list, so the tests look a label up again after
    // running more frames.
    const AccessNode* node(std::string_view label) {
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                return &n;
            }
        }
        return nullptr;
    }

    // Exact match on a whole drawn text, for wording that need not belong to a labelled widget. A
    // string that is part of a longer text does not count.
    bool drew_text(std::string_view text) {
        return std::ranges::any_of(ui.shapes(), [&](const auto& shape) {
            const auto* t = std::get_if<TextShape>(&shape.shape);
            return t && t->galley->text == text;
        });
    }

    // Clicks the centre of a labelled widget where the last frame put it, so a frame must have run
    // before. The returned commands are those of the frames that handle the click.
    Commands click(std::string_view label) {
        const AccessNode* n = node(label);
        // A fatal ASSERT cannot be used in a function that returns a value, so a missing label is
        // recorded here and the early return below avoids the null pointer.
        EXPECT_NE(n, nullptr) << label;
        if (n == nullptr) {
            return {};
        }
        ui.click(n->rect.center());
        return frames();
    }
};

// ---- Split panes ----

TEST(Split, GeometryTable) {
    using workspace::REFERENCE_SPLIT;
    using workspace::split_right_width;
    using workspace::split_stored_width;
    using workspace::STUDIO_SPLIT;
    // The handle takes 8 px from the body width: 10 leaves 2, and 1348 leaves 1340.
    EXPECT_EQ(workspace::split_total(10.0f), 2.0f);
    EXPECT_EQ(workspace::split_total(1348.0f), 1340.0f);
    struct Case {
        float total;
        float stored;
        const workspace::SplitSpec* split;
        float drawn;
        float kept;
    };
    // The studio pane is limited to 290 to 560 px and the reference pane to at most 480. Below a
    // total of 880 the right pane gets no more than half: 600 gives 300 although 364 is stored.
    // The kept width is the drawn one brought back within the limits, so a total of 300 draws 150
    // but keeps 290, and a narrow window does not leave a tiny pane behind.
    const Case cases[] = {
        {300.0f, 364.0f, &STUDIO_SPLIT, 150.0f, 290.0f},
        {2.0f, 364.0f, &STUDIO_SPLIT, 1.0f, 290.0f},
        {1120.0f, 700.0f, &STUDIO_SPLIT, 560.0f, 560.0f},
        {2000.0f, 100.0f, &STUDIO_SPLIT, 290.0f, 290.0f},
        {600.0f, 364.0f, &STUDIO_SPLIT, 300.0f, 300.0f},
        {1000.0f, 900.0f, &STUDIO_SPLIT, 560.0f, 560.0f},
        {1000.0f, 900.0f, &REFERENCE_SPLIT, 480.0f, 480.0f},
        {880.0f, 900.0f, &STUDIO_SPLIT, 440.0f, 440.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        const float drawn = split_right_width(c.total, c.stored, *c.split);
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(split_stored_width(drawn, *c.split), c.kept);
        // From a total of 880 upwards the left pane keeps at least 440 px: 1000 - 560 is exactly
        // 440.
        EXPECT_GE(c.total - drawn, c.total >= 880.0f ? 440.0f : 0.0f);
    }
    // A drag moves the handle with the pointer and stays within the limits.
    EXPECT_EQ(workspace::split_dragged_width(1000.0f, 364.0f, -50.0f, STUDIO_SPLIT), 414.0f);
    // Moving right narrows the right pane: 364 - 500 is below zero, so the lower limit of 290
    // holds. The drag of -50 before it widens the pane to 364 + 50 = 414.
    EXPECT_EQ(workspace::split_dragged_width(1000.0f, 364.0f, 500.0f, STUDIO_SPLIT), 290.0f);
}

// The x of the vertical line the split handle draws, if any.
std::vector<float> handle_lines(TestUi& ui, float min_height) {
    std::vector<float> xs;
    for (const auto& shape : ui.shapes()) {
        if (const auto* line = std::get_if<LineSegmentShape>(&shape.shape)) {
            // Horizontal and slanted lines drop out through the x comparison, and short ones such
            // as separators through the height. A line drawn from bottom to top gives a negative
            // height and is skipped too.
            if (line->a.x == line->b.x && line->b.y - line->a.y >= min_height) {
                xs.push_back(line->a.x);
            }
        }
    }
    return xs;
}

TEST(Split, DoubleClickOnTheHandleRestoresTheDefaultWidth) {
    struct Case {
        bool studio;
        float stored;
        float fallback;
    };
    for (const Case c : {Case{true, 500.0f, 364.0f}, Case{false, 400.0f, 280.0f}}) {
        SCOPED_TRACE(c.studio);
        Window w;
        w.open(document_of(score_of(1)));
        // The reference pane needs pages to show, so a page set is present in both cases.
        w.app->session.page_set = page_set(1, 0);
        w.app->view.studio_pane = c.studio;
        w.app->view.pages_compare = !c.studio;
        (c.studio ? w.app->view.studio_width : w.app->view.reference_width) = c.stored;
        w.frames();
        // The body's inner area ends 12 px inside the window; the 8 px handle lies left of
        // the right pane.
        const float x = 1340.0f - 12.0f - c.stored - 4.0f;
        // For the studio case x is 1340 - 12 - 500 - 4 = 824, for the other 924. These are whole
        // numbers, so an exact float comparison works. Finding the line first proves that the
        // clicks below land on the handle.
        const auto lines = handle_lines(w.ui, 200.0f);
        ASSERT_TRUE(std::ranges::find(lines, x) != lines.end());
        // At 0.1 s a step the two clicks count as one double click; at the usual 0.5 s they would
        // be two single ones.
        w.step = 0.1;
        w.ui.click({x, 500.0f});
        w.frames();
        w.ui.click({x, 500.0f});
        w.frames();
        // The width changes in the view draft, not through a command, so it can be read straight
        // from the view.
        EXPECT_EQ(c.studio ? w.app->view.studio_width : w.app->view.reference_width, c.fallback);
    }
}

// ---- Body ----

TEST(Body, NoticePanelsOfferTheirWayOn) {
    using tavrin_engine::domain::OpenFailure;
    using tavrin_engine::domain::PageFileFailure;
    using tavrin_engine::domain::ReadFailure;
    using tavrin_engine::domain::SaveFailure;
    const PageFileFailure io{PageFileFailure::Io{}};
    const ReadFailure none{ReadFailure::NoPlayableNotes{}};
    struct Case {
        Notice notice;
        // Empty when the panel is expected to offer no way on; the tag is then not looked at.
        std::optional<std::string> action;
        UiTag tag;
    };
    // The last number of a failed save or page file selects the action: for saves 0 leads to the
    // MIDI export and 1 to the WAV export; for page files 0 leads to opening a score, 1 to adding
    // pages and 2 to attaching reference pages. The flag of a failed read likewise chooses between
    // adding pages and opening a score.
    const Case cases[] = {
        {{Notice::CouldNotOpen{"a.musicxml", OpenFailure::of(OpenFailure::Damaged)}},
         "Try again",
         UiTag::RetryOpen},
        {{Notice::SaveFailedNamed{SaveFailure::of(SaveFailure::NeedsMusicXmlName), "a.mid", 0}},
         "Choose another location\u2026",
         UiTag::ExportMidi},
        {{Notice::SaveFailedNamed{SaveFailure::of(SaveFailure::FolderMissing), "a.wav", 1}},
         "Choose another location\u2026",
         UiTag::ExportWav},
        {{Notice::SaveFailedNamed{SaveFailure::voice_overlap("3"), "a.xml", 2}},
         std::nullopt,
         UiTag::None},
        {{Notice::PageFileFailed{"p.png", io, 0}}, "Try another file", UiTag::OpenScore},
        {{Notice::PageFileFailed{"p.png", io, 1}}, "Add pages\u2026", UiTag::AddPages},
        {{Notice::PageFileFailed{"p.png", io, 2}},
         "Attach reference pages\u2026",
         UiTag::OpenPages},
        {{Notice::ReadFailed{"p.png", none, true}}, "Add pages\u2026", UiTag::AddPages},
        {{Notice::ReadFailed{"p.png", none, false}}, "Try another file", UiTag::OpenScore},
    };
    Window w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice.text());
        w.app->session.notice = c.notice;
        w.frames();
        ASSERT_NE(w.node("Dismiss"), nullptr);
        if (!c.action) {
            EXPECT_EQ(w.node("Choose another location\u2026"), nullptr);
            continue;
        }
        // The blank sheet's own "Try another file" lies lower; the panel's comes first.
        const AccessNode* action = nullptr;
        for (const AccessNode& n : w.ui.ctx().accessibility_nodes()) {
            // Keeps the match with the smallest top edge, so the result does not depend on the
            // order of the accessibility nodes.
            if (n.info.label && *n.info.label == *c.action &&
                (!action || n.rect.min.y < action->rect.min.y)) {
                action = &n;
            }
        }
        ASSERT_NE(action, nullptr);
        w.ui.click(action->rect.center());
        // The command is not run, so the notice stays until the next case replaces it.
        EXPECT_EQ(tags(w.frames()), std::vector<UiTag>{c.tag});
    }
}

TEST(Body, ExportDetailsShowOnlyWithDetails) {
    Window w;
    w.open(document_of(score_of(1)));
    const ScoreNotice detail = ScoreNotice::free_text(0, 7, "A note was cut short.");
    // The same detail twice still counts as two, as the label below shows: details are not merged.
    w.app->session.notice = Notice{Notice::Saved{"a.mid", {detail, detail}}};
    w.frames();
    EXPECT_NE(w.node("MIDI export details (2)"), nullptr);
    EXPECT_TRUE(w.drew_text("A note was cut short."));

    w.app->session.notice = Notice{Notice::Saved{"a.mid", {}}};
    w.frames();
    EXPECT_EQ(w.node("MIDI export details (0)"), nullptr);
}

// ---- Notation host ----

TEST(Notation, EventsMapToCommands) {
    struct Case {
        staff::StaffEvent event;
        std::optional<UiCommand> idle;
        std::optional<UiCommand> busy;
    };
    // While busy, moving to a bar is dropped, but selecting a note and dragging a pitch still give
    // commands. The drag is turned away later, when the command is run, which the next test
    // covers.
    const Case cases[] = {
        {staff::NoteClicked{7}, UiCommand::select_note(7), UiCommand::select_note(7)},
        {staff::PitchDragged{-2, 7}, UiCommand::move_by_steps(-2, 7),
         UiCommand::move_by_steps(-2, 7)},
        {staff::BarClicked{3}, UiCommand::go_to_bar(3), std::nullopt},
        {staff::BarDoubleClicked{3}, UiCommand::seek_to_bar(3), std::nullopt},
        {staff::Nothing{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workspace::notation_event_command(c.event, false), c.idle);
        EXPECT_EQ(workspace::notation_event_command(c.event, true), c.busy);
    }
    EXPECT_EQ(UiCommand::move_by_steps(-2, 7).amount(), -2);
}

TEST(Notation, ADragWhileBusyEditsNothing) {
    Window w;
    w.open(document_of(score_of(1)));
    // A full copy of the score, not a reference, so that the comparison at the end can notice an
    // edit made in place.
    const auto before = w.app->session.document->score;
    // A job number in `wait` marks the session as busy. Finding 99 there afterwards shows that the
    // command neither started a job of its own nor ended this one.
    w.app->session.wait = 99;
    AppCallables::production().run_command(*w.app, UiCommand::move_by_steps(1, 1));
    EXPECT_EQ(w.app->session.wait, 99u);
    EXPECT_EQ(w.app->session.document->score, before);
    EXPECT_TRUE(w.app->session.document->history.undo.empty());
}

TEST(Notation, NoBarsShowsTheEmptyStateAndChecksStayOutOfTheStudio) {
    Window w;
    auto document = document_of(score_of(1));
    document->checks.push_back(ScoreNotice::free_text(1, 3, "Bar 1 is short."));
    w.open(std::move(document));
    w.app->view.studio_pane = false;
    w.frames();
    EXPECT_NE(w.node("1 place may need a look"), nullptr);
    EXPECT_FALSE(w.drew_text("No bars in this score"));

    w.app->view.studio_pane = true;
    w.frames();
    EXPECT_EQ(w.node("1 place may need a look"), nullptr);

    // The empty state depends on the bar spans of the timeline: the score itself still holds its
    // two bars here.
    w.app->session.document->timeline.bar_spans.clear();
    w.frames();
    EXPECT_TRUE(w.drew_text("No bars in this score"));
    EXPECT_EQ(tags(w.click("Try another file")), std::vector<UiTag>{UiTag::OpenScore});
}

// ---- Band ----

TEST(Band, SummaryTitleAndNoteValue) {
    TestUi ui;
    const kestro_core::i18n::Catalog app = app_catalog(ui.ctx());
    // Two bars of four quarter notes make 8 notes, and three such parts make 24. The number of
    // parts appears for three parts but not for one, and the composer only once it is set.
    auto one = document_of(score_of(1));
    EXPECT_EQ(workspace::score_summary(app, *one), "2 bars \u00B7 8 notes");
    auto three = document_of(score_of(3));
    three->composer = "Bach";
    EXPECT_EQ(workspace::score_summary(app, *three),
              "Bach \u00B7 2 bars \u00B7 24 notes \u00B7 3 parts");
    three->score.parts[1].name = "  ";
    // A name made of blanks counts as missing and the part's id takes its place, here "P2".
    EXPECT_EQ(workspace::part_display_names(*three),
              (std::vector<std::string>{"Piano", "P2", "Part 3"}));

    using model::NoteValue;
    struct Case {
        std::optional<NoteValue> value;
        std::string text;
    };
    // The second field is the number of dots. One and two have words of their own; three are
    // written as dots after the name. A value with no name in the list, such as "breve", reads the
    // same as no value at all.
    const Case cases[] = {
        {NoteValue{"quarter", 0, {}}, "quarter"},
        {NoteValue{"half", 1, {}}, "dotted half"},
        {NoteValue{"eighth", 2, {}}, "double-dotted eighth"},
        {NoteValue{"16th", 3, {}}, "16th \u00B7\u00B7\u00B7"},
        {NoteValue{"breve", 0, {}}, "Custom length"},
        {std::nullopt, "Custom length"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workspace::note_value_text(app, c.value), c.text);
    }
}

TEST(Band, ToolbarControls) {
    Window w;
    auto document = document_of(score_of(3), "bach.musicxml");
    w.open(std::move(document));
    w.app->session.page_set = page_set(1, 0);
    w.app->view.shown_part = 7;
    w.app->view.studio_pane = true;
    Commands commands = w.frames();
    // Index 7 is past the three parts, so drawing pulls it back to the last one, 2. The selection
    // is cleared once for that, although `frames` may have drawn several frames.
    EXPECT_EQ(w.app->view.shown_part, 2u);
    EXPECT_EQ(std::ranges::count(tags(commands), UiTag::ClearSelection), 1);
    EXPECT_EQ(w.node("Reference"), nullptr);
    EXPECT_TRUE(w.drew_text("Score map"));
    EXPECT_TRUE(w.drew_text("bach.musicxml"));
    EXPECT_EQ(tags(w.click("Studio")), std::vector<UiTag>{UiTag::SetStudioPane});

    // The click above only returned a command, so the pane has to be closed by hand before
    // "Reference" can appear.
    w.app->view.studio_pane = false;
    w.frames();
    EXPECT_NE(w.node("Reference"), nullptr);
    EXPECT_EQ(w.click("Reference"), std::vector<UiCommand>{UiCommand::set_pages_compare(true)});

    // Quick tools: only for a note; while busy only "Clear note selection" acts.
    EXPECT_EQ(w.node("Lower a semitone"), nullptr);
    // The quick tools follow the focused note, given by its stable id.
    w.app->session.document->focus_note = 1;
    w.frames();
    for (const char* label : {"Lower a semitone", "Raise a semitone", "Shorten note",
                              "Lengthen note", "Clear note selection"}) {
        ASSERT_NE(w.node(label), nullptr) << label;
        EXPECT_TRUE(w.node(label)->info.enabled) << label;
    }
    EXPECT_EQ(w.click("Raise a semitone"),
              std::vector<UiCommand>{UiCommand::shift_semitones(1, 1)});
    w.app->session.wait = 5;
    w.frames();
    EXPECT_FALSE(w.node("Lengthen note")->info.enabled);
    EXPECT_TRUE(w.node("Clear note selection")->info.enabled);
    EXPECT_EQ(tags(w.click("Clear note selection")), std::vector<UiTag>{UiTag::ClearSelection});
}

TEST(Band, TheTitleAndTheSummaryAreReadAsLabels) {
    Window w;
    auto document = document_of(score_of(3), "bach.musicxml");
    document->composer = "Bach";
    w.open(std::move(document));
    w.frames();
    // The summary is read without the separator drawn before it.
    for (const char* label :
         {"bach.musicxml", "Bach \u00B7 2 bars \u00B7 24 notes \u00B7 3 parts"}) {
        const AccessNode* n = w.node(label);
        ASSERT_NE(n, nullptr) << label;
        EXPECT_EQ(n->info.type, kestro_core::toolkit::WidgetType::Label) << label;
        EXPECT_TRUE(n->info.enabled) << label;
    }
}

// ---- Score map ----

TEST(ScoreMap, CellsClicksAndStates) {
    // 400 bars do not fit in 294 px at 2 px a cell, so 147 cells are drawn and a cell stands for
    // several bars. With 3 bars in 300 px each bar has its own cell.
    const workspace::MapCells cells = workspace::score_map_cells(294.0f, 400);
    EXPECT_EQ(cells.pitch, 2.0f);
    EXPECT_EQ(cells.drawn, 147u);
    // The right edge itself still belongs to the last bar, index 399, and an x left of the strip
    // gives bar 0, so a click slightly outside cannot yield a bar out of range.
    EXPECT_EQ(workspace::score_map_bar_at(10.0f + 294.0f, 10.0f, 294.0f, 400), 399u);
    EXPECT_EQ(workspace::score_map_bar_at(0.0f, 10.0f, 294.0f, 400), 0u);
    EXPECT_EQ(workspace::score_map_cells(300.0f, 3).drawn, 3u);

    Window w;
    w.open(document_of(score_of(1, true)));
    const auto& document = *w.app->session.document;
    // Bar 1 plays twice: passes 0 and 1; bar 2 is pass 2.
    EXPECT_EQ(workspace::first_pass_of_bar(document, 0), 0u);
    EXPECT_EQ(workspace::first_pass_of_bar(document, 1), 2u);
    // A bar the playback order does not contain has no pass.
    EXPECT_EQ(workspace::first_pass_of_bar(document, 5), std::nullopt);

    auto& session = w.app->session;
    const auto finding = [](uint64_t bar, uint8_t severity, std::optional<uint64_t> part) {
        ScoreNotice notice = ScoreNotice::free_text(
            severity, 3, "check " + std::to_string(bar) + std::to_string(severity));
        notice.measure = bar;
        notice.part = part;
        return tavrin_engine::domain::Finding{notice, {}};
    };
    // Two findings for each of the two bars. The first has no part and so counts for the part
    // shown; the last belongs to part 5 and is ignored when part 0 is asked for.
    session.findings = {finding(0, 2, std::nullopt), finding(0, 1, 0), finding(1, 1, 0),
                        finding(1, 2, 5)};
    session.dismiss_finding_key(session.finding_key(session.findings[1]));
    // With the second finding dismissed, bar 1 still has an open one of severity 2 and gets state
    // 3; bar 2 has an open one of severity 1 and gets 2. Once the remaining findings for part 0
    // are dismissed as well, both bars drop to 1.
    EXPECT_EQ(workspace::bar_check_states(session, 0, 2), (std::vector<uint8_t>{3, 2}));
    session.dismiss_finding_key(session.finding_key(session.findings[0]));
    session.dismiss_finding_key(session.finding_key(session.findings[2]));
    EXPECT_EQ(workspace::bar_check_states(session, 0, 2), (std::vector<uint8_t>{1, 1}));
}

TEST(ScoreMap, AClickGoesToTheFirstPassUnlessAnEditRuns) {
    Window w;
    w.open(document_of(score_of(1, true)));
    w.app->view.studio_pane = true;
    w.frames();
    // The strip runs from after the caption to the band's right margin; its right end is
    // the last bar.
    float strip_y = -1.0f;
    float strip_left = 0.0f;
    float strip_right = 0.0f;
    for (const auto& shape : w.ui.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&shape.shape)) {
            // The strip has no label to look up, so it is recognised by its size. If nothing
            // matches, `strip_y` stays at -1 and the assertion after the loop stops the test.
            if (r->rect.height() == 18.0f && r->rect.width() >= 120.0f) {
                strip_y = r->rect.center().y;
                strip_left = r->rect.min.x;
                strip_right = r->rect.max.x;
            }
        }
    }
    ASSERT_GT(strip_y, 0.0f);
    w.ui.click({strip_right - 4.0f, strip_y});
    // The command carries a pass, not a bar: bar 2 is first played as pass 2, after the two passes
    // of bar 1.
    EXPECT_EQ(w.frames(), std::vector<UiCommand>{UiCommand::go_to_bar(2)});
    w.ui.click({strip_left + 4.0f, strip_y});
    EXPECT_EQ(w.frames(), std::vector<UiCommand>{UiCommand::go_to_bar(0)});

    w.app->session.wait = 5;
    w.app->session.job_kind = tavrin_engine::domain::JobKind::Edit;
    w.ui.click({strip_right - 4.0f, strip_y});
    EXPECT_TRUE(w.frames().empty());
    // A running job alone does not block the map; its kind decides. A page preview leaves the
    // score untouched, so the same click works again.
    w.app->session.job_kind = tavrin_engine::domain::JobKind::PagePreview;
    w.ui.click({strip_right - 4.0f, strip_y});
    EXPECT_EQ(w.frames(), std::vector<UiCommand>{UiCommand::go_to_bar(2)});
}

// ---- Playback checks ----

TEST(PlaybackChecks, TitleOrderAndLines) {
    TestUi ui;
    const kestro_core::i18n::Catalog app = app_catalog(ui.ctx());
    auto document = document_of(score_of(1));
    EXPECT_EQ(workspace::playback_checks_title(app, *document), std::nullopt);
    document->checks.push_back(ScoreNotice::free_text(0, 7, "Grace notes are skipped."));
    // A check of severity 0 is a remark, not a place to look at, so on its own it changes the
    // title but is not counted.
    EXPECT_EQ(workspace::playback_checks_title(app, *document), "Playback notes");
    ScoreNotice low = ScoreNotice::free_text(1, 3, "low");
    low.part = 0;
    ScoreNotice high = ScoreNotice::free_text(2, 3, "high");
    ScoreNotice low2 = ScoreNotice::free_text(1, 3, "low 2");
    document->checks.insert(document->checks.end(), {low, high, low2});
    EXPECT_EQ(workspace::playback_checks_title(app, *document), "3 places may need a look");
    // Highest severity first, and equal ones in the order they were added, so "low" stays before
    // "low 2". The severity 0 remark is left out, which makes three entries from four checks.
    const auto sorted = workspace::sorted_checks(*document);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->message, "high");
    EXPECT_EQ(sorted[1]->message, "low");
    EXPECT_EQ(sorted[2]->message, "low 2");
    // Keeps the remark and "low", which leaves one counted place and the singular wording.
    document->checks.resize(2);
    EXPECT_EQ(workspace::playback_checks_title(app, *document), "1 place may need a look");

    // The part's name only with more than one part.
    EXPECT_EQ(workspace::check_line_text(app, *document, low), "low");
    auto two = document_of(score_of(2));
    EXPECT_EQ(workspace::check_line_text(app, *two, low), "Piano \u00B7 low");
}

TEST(PlaybackChecks, LinksAndOpenState) {
    Window w;
    auto document = document_of(score_of(1, true));
    ScoreNotice check = ScoreNotice::free_text(1, 3, "Bar 1 is short.");
    check.measure = 0;
    check.part = 0;
    ScoreNotice unplayed = ScoreNotice::free_text(1, 3, "Bar 9 is short.");
    // Measure 8 does not exist in a score of two bars, so this check has no pass to go to and is
    // drawn as plain text.
    unplayed.measure = 8;
    document->checks = {check, unplayed};
    w.open(std::move(document));
    w.app->view.studio_pane = false;
    EXPECT_TRUE(w.frames().empty());
    EXPECT_EQ(w.click("2 places may need a look"),
              std::vector<UiCommand>{UiCommand::open_playback_checks()});
    w.app->view.checks_open = true;
    EXPECT_TRUE(w.frames().empty());

    // Playback in the second pass of the repeated bar: the link takes that pass.
    w.app->session.clock.elapsed_seconds = 2.5;
    // At 120 quarter notes a minute a 4/4 bar lasts 2 s, so 2.5 s lies in the second pass of bar
    // 1, pass 1. Without regard to the clock the target would be pass 0.
    EXPECT_EQ(workspace::check_target_pass(w.app->session, *w.app->session.document, 0), 1u);
    EXPECT_EQ(workspace::check_target_pass(w.app->session, *w.app->session.document, 8),
              std::nullopt);
    // Gives a point 4 px inside the first drawn text that matches, or nothing. It reads the shapes
    // of the last frame, so frames must run after the list is opened.
    const auto at = [&](std::string_view text) -> std::optional<Vec2> {
        for (const auto& shape : w.ui.shapes()) {
            if (const auto* t = std::get_if<TextShape>(&shape.shape)) {
                if (t->galley->text == text) {
                    return t->pos + Vec2{4.0f, 4.0f};
                }
            }
        }
        return std::nullopt;
    };
    w.frames();
    const auto link = at("Bar 1 is short.");
    ASSERT_TRUE(link);
    w.ui.click(*link);
    EXPECT_EQ(w.frames(), std::vector<UiCommand>{UiCommand::locate_check(1, 0)});
    const auto plain = at("Bar 9 is short.");
    ASSERT_TRUE(plain);
    w.ui.click(*plain);
    EXPECT_TRUE(w.frames().empty());
    // An edit job turns the links off; a page preview leaves them on.
    w.app->session.wait = 5;
    w.app->session.job_kind = tavrin_engine::domain::JobKind::Edit;
    // The point found earlier is used again, since starting a job does not move the list.
    w.ui.click(*link);
    EXPECT_TRUE(w.frames().empty());
    w.app->session.job_kind = tavrin_engine::domain::JobKind::PagePreview;
    w.ui.click(*link);
    EXPECT_EQ(w.frames(), std::vector<UiCommand>{UiCommand::locate_check(1, 0)});
    w.app->session.wait.reset();
    EXPECT_EQ(w.click("2 places may need a look"),
              std::vector<UiCommand>{UiCommand::close_playback_checks()});
}

// ---- Pages view ----

TEST(PagesView, PercentAndPlacement) {
    using kestro_core::i18n::Language;
    EXPECT_EQ(workspace::format_percent(Language::French, 200), "200\u00A0%");
    EXPECT_EQ(workspace::format_percent(Language::German, 150), "150\u00A0%");
    EXPECT_EQ(workspace::format_percent(Language::Portuguese, 200), "200%");
    EXPECT_EQ(workspace::format_percent(Language::English, 400), "400%");

    // A small page is shown at its natural size, centred.
    const auto small = tavrin::pages::place_page({406.0f, 306.0f}, {100.0f, 50.0f}, 1.0f);
    EXPECT_EQ(small.size, (Vec2{100.0f, 50.0f}));
    // 6 px of each side of the view are kept free, so the margins are (400 - 100) / 2 = 150 and
    // (300 - 50) / 2 = 125.
    EXPECT_EQ(small.margin, (Vec2{150.0f, 125.0f}));
    // A large one is fitted, then scaled by the zoom level.
    const auto large = tavrin::pages::place_page({206.0f, 406.0f}, {400.0f, 400.0f}, 2.0f);
    // The free area is 200 by 400, so the page is fitted at half size to 200 by 200 and zoom 2
    // doubles it to 400 by 400. It is then wider than the area, and the margin stops at 0 instead
    // of going negative.
    EXPECT_EQ(large.size, (Vec2{400.0f, 400.0f}));
    EXPECT_EQ(large.margin, (Vec2{0.0f, 0.0f}));
}

TEST(PagesView, BandActionsAndZoom) {
    Window w;
    w.app->session.page_set = page_set(1, 0);
    w.frames();
    EXPECT_NE(w.node("Put away"), nullptr);
    // A single page needs no page buttons, and "Try again" appears only when some page could not
    // be read.
    EXPECT_EQ(w.node("1"), nullptr);
    EXPECT_EQ(w.node("Try again"), nullptr);

    w.app->session.page_set = page_set(10, 4);
    w.frames();
    for (int i = 1; i <= 14; ++i) {
        const AccessNode* page = w.node(std::to_string(i));
        ASSERT_NE(page, nullptr) << i;
        // Unread pages keep their numbered button but it is disabled, so the numbering still
        // matches the source.
        EXPECT_EQ(page->info.enabled, i <= 10) << i;
    }
    EXPECT_NE(w.node("Try again"), nullptr);
    // Labels count from 1 and the command from 0. Because the command is not run, page 0 remains
    // the chosen one, and clicking "1" next has nothing to change.
    EXPECT_EQ(w.click("2"), std::vector<UiCommand>{UiCommand::select_reference_page(1)});
    EXPECT_TRUE(w.click("1").empty());
    w.app->session.wait = 3;
    w.frames();
    EXPECT_FALSE(w.node("Add image or PDF\u2026")->info.enabled);
    EXPECT_FALSE(w.node("Try again")->info.enabled);
    // Putting the pages away stays possible during a job, unlike adding pages or reading them
    // again.
    EXPECT_EQ(tags(w.click("Put away")), std::vector<UiTag>{UiTag::PutPagesAway});
    w.app->session.wait.reset();

    // With a picture: the zoom row steps through the levels; the readout returns to Fit.
    const std::vector<uint8_t> rgba(400 * 300 * 4, 255);
    auto texture = w.ui.ctx().load_texture("page", 400, 300, rgba);
    ASSERT_TRUE(texture.has_value());
    w.app->page_texture = std::move(*texture);
    // The address is taken after the texture has moved into the app, which owns it from then on;
    // the frame inputs only point to it.
    w.inputs.page_texture = &*w.app->page_texture;
    w.frames();
    ASSERT_NE(w.node("Fit"), nullptr);
    // Fit is the lowest level, so there is nothing to zoom out to.
    EXPECT_FALSE(w.node("Zoom out page")->info.enabled);
    w.click("Zoom in page");
    EXPECT_NE(w.node("150%"), nullptr);
    w.click("Zoom in page");
    EXPECT_NE(w.node("200%"), nullptr);
    // The readout is a button too, and its label is the current level, so it has to be looked up
    // as "200%" here.
    w.click("200%");
    EXPECT_NE(w.node("Fit"), nullptr);
}

} // namespace

} // namespace workspace_test
