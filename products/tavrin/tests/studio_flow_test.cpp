// The studio pane over a real document session: commands pushed by the pane's controls are
// carried out the way the frame carries them out (edit jobs through the document engine,
// check keys through the session), and the next frame shows the result.
#include "studio_test_support.hpp"

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace studio_flow_test {

namespace {

namespace model = score_core::model;
namespace tk = kestro_core::toolkit;
namespace workspace = tavrin::ui::workspace;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::EditCommand;
using tavrin_engine::domain::EngineJob;
using tavrin_engine::domain::EngineJobOutcome;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;

// Four 3/4 bars of quarter notes; bar 3 holds four.
model::Score fixture() {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    model::Attributes attributes = model::Attributes::defaults();
    attributes.beats = 3;
    uint64_t id = 1;
    for (int bar = 1; bar <= 4; ++bar) {
        model::Measure measure = model::Measure::make(std::to_string(bar), attributes);
        // Bar 3 gets a note at beat 3 as well, one past the last beat of a three-beat bar. That is
        // the single finding the test works with.
        for (uint32_t beat = 0; beat < (bar == 3 ? 4u : 3u); ++beat) {
            measure.events.push_back(
                model::Event::make_note(id++, beat, 1, 1, 1, {static_cast<uint8_t>(beat), 0, 4}));
        }
        part.bars.push_back(measure);
    }
    score.parts.push_back(part);
    // The bars hold 3 + 3 + 4 + 3 = 13 notes with ids 1 to 13, so this is 14, the first id not in
    // use.
    score.next_stable_note_id = id;
    return score;
}

DocumentSession open_fixture() {
    DocumentSession session;
    // The value from begin_open is handed back to install_document, which ties the built document
    // to this particular open request.
    const uint64_t open = session.begin_open("fixture");
    auto built = ScoreDocument::build(fixture(), "fixture.musicxml", std::nullopt,
                                      tavrin_engine::domain::PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    session.install_document(open, std::make_unique<ScoreDocument>(std::move(*built)));
    return session;
}

// A base class rather than a member of Flow, because bases are constructed in the order listed and
// before any member. The session thus exists before PaneHarness receives it, and is destroyed
// after it.
struct SessionHolder {
    DocumentSession owned;
};

struct Flow : SessionHolder, studio_test::PaneHarness {
    Flow() : SessionHolder{open_fixture()}, PaneHarness(owned) {
        // The runner keeps a pointer to this object, so a Flow has to stay where it was
        // constructed for as long as commands can arrive.
        runner = [this](const UiCommand& command) { run(command); };
    }

    // Carries an edit through begin, run and apply in one synchronous call, so the session already
    // holds the result when it returns. A failed ASSERT leaves only this function; the calling
    // test goes on.
    void edit(EditCommand command) {
        const auto job = owned.begin_job(JobKind::Edit);
        ASSERT_TRUE(job);
        // The job is built from the session's current score, name, tempo and voice, so an edit
        // after an earlier one starts from that one's result.
        EngineJob engine_job{EngineJob::Edit{std::move(command), owned.document->score,
                                             owned.document->file_name, owned.target_bpm,
                                             owned.voice}};
        engine_job.job_id = *job;
        engine_job.session_id = owned.session_id;
        tavrin_engine::domain::SilentProgress silent;
        EngineJobOutcome outcome = tavrin_engine::domain::run_job(std::move(engine_job), silent);
        // get_if gives null when the job ended with any other outcome, which the next check turns
        // into a failure.
        auto* applied = std::get_if<EngineJobOutcome::EditApplied>(&outcome.value);
        ASSERT_TRUE(applied);
        ASSERT_TRUE(owned.apply_edit_result(*job, std::move(applied->correction),
                                            std::move(applied->document), applied->replayed));
    }

    // What the frame does with the commands this test pushes.
    void run(const UiCommand& command) {
        switch (command.tag) {
        case UiTag::FixBar:
            edit({EditCommand::FixBar{command.part(), command.measure()}});
            break;
        case UiTag::ResolveCheck:
            // The command carries an index into the current findings, while the session remembers
            // dismissals by key. The index is translated here, before anything can reorder the
            // list.
            owned.dismiss_finding_key(owned.finding_key(owned.findings.at(command.finding())));
            break;
        case UiTag::ReopenCheck:
            owned.restore_finding_key(owned.finding_key(owned.findings.at(command.finding())));
            break;
        case UiTag::ResolveAllChecks:
            owned.dismiss_all_findings();
            break;
        case UiTag::Undo:
            // With nothing to undo the command does nothing. Otherwise the step is replayed
            // through the same edit path as a new correction.
            if (auto step = owned.take_undo_step()) {
                edit({EditCommand::ReplayCorrection{std::move(*step)}});
            }
            break;
        default:
            // A control that pushes a command this test does not expect is reported instead of
            // being silently ignored.
            ADD_FAILURE() << "unexpected command " << static_cast<int>(command.tag);
        }
    }
};

constexpr std::string_view TOO_LONG = "Bar 3 exceeds 3/4 by 1 beats.";

TEST(StudioFlow, AutoFixUndoResolveAndReopen) {
    Flow flow;
    flow.frames();
    ASSERT_EQ(flow.owned.findings.size(), 1u);
    EXPECT_TRUE(flow.has("Check (1)"));
    EXPECT_TRUE(flow.drew(TOO_LONG));
    EXPECT_TRUE(flow.drew("Too long"));
    EXPECT_TRUE(flow.drew("Open: 1 \u00b7 Resolved: 0"));

    // The fix removes the card and lowers the count; undo brings both back.
    flow.click("Auto-fix bar");
    EXPECT_FALSE(flow.drew(TOO_LONG));
    EXPECT_TRUE(flow.has("Check"));
    EXPECT_TRUE(flow.drew("All 4 bars have balanced beats and voices. No issues detected."));
    // Undo is run directly, not through a control of the pane, so the frames have to be drawn
    // explicitly before the result can be checked.
    flow.run(UiCommand::undo());
    flow.frames();
    EXPECT_TRUE(flow.drew(TOO_LONG));
    EXPECT_TRUE(flow.has("Check (1)"));

    // Resolve hides it from the open list; Reopen under All brings it back.
    flow.click("Resolve");
    EXPECT_FALSE(flow.drew(TOO_LONG));
    EXPECT_TRUE(flow.drew("Open: 0 \u00b7 Resolved: 1"));
    EXPECT_TRUE(flow.drew("No open issues remain in this score."));
    // The resolved card is not in the open list, so its Reopen button can be reached only under
    // All.
    flow.click("All");
    EXPECT_TRUE(flow.drew(TOO_LONG));
    flow.click("Reopen");
    EXPECT_TRUE(flow.drew("Open: 1 \u00b7 Resolved: 0"));
    // Back to the open list, where the reopened finding makes Resolve all available; the button is
    // gone once nothing is open.
    flow.click("Open");
    flow.click("Resolve all");
    EXPECT_TRUE(flow.drew("Open: 0 \u00b7 Resolved: 1"));
    EXPECT_TRUE(flow.has("Check"));
    EXPECT_FALSE(flow.has("Resolve all"));

    // An edit that removes a resolved finding lowers the resolved count; its key stays.
    flow.click("Edit");
    // The index is zero-based: 2 selects the overfull bar, which the pane titles "Bar 3 Settings".
    flow.bar = 2;
    flow.frames();
    EXPECT_TRUE(flow.drew("Bar 3 Settings"));
    flow.click("Auto-fix bar");
    flow.click("Check");
    flow.frames();
    // The resolved count covers only dismissed findings that still exist. The fix removed the
    // finding, so both counts are 0 although its key is still stored.
    EXPECT_TRUE(flow.drew("Open: 0 \u00b7 Resolved: 0"));
    EXPECT_EQ(flow.owned.dismissed_findings.size(), 1u);
}

} // namespace

} // namespace studio_flow_test
