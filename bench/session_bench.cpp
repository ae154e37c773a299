// The document session's per-frame queries and the application of an edit result on a long
// score: 50,000 notes (12,500 bars of four quarters), 1,000 findings (half of them dismissed)
// and 500 corrections in the undo list and its saved copy.
#include "tavrin_engine/domain/session.hpp"

#include "long_score_document.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

namespace model = score_core::model;
using namespace tavrin_engine::domain;

ScoreDocument long_document() {
    return bench_support::long_score_document();
}

// Every correction made here moves its note from step 0 to step 1 in octave 4, so two corrections
// differ only in the note id.
model::Correction correction_of(uint64_t note) {
    model::Correction correction;
    correction.note_id = note;
    correction.before.value = model::Pitch{0, 0, 4};
    correction.after.value = model::Pitch{1, 0, 4};
    return correction;
}

// Built on the first call and shared by every benchmark below. The reference is mutable, so
// whatever one benchmark changes stays changed for those that run after it.
DocumentSession& loaded_session() {
    static DocumentSession session = [] {
        DocumentSession s;
        auto document = std::make_unique<ScoreDocument>(long_document());
        for (uint64_t i = 0; i < 500; ++i) {
            document->history.undo.push_back(correction_of(i + 1));
        }
        document->history.saved = document->history.undo;
        s.install_document(s.begin_open("long.musicxml"), std::move(document));
        // Leaves exactly the 1,000 findings made below in the session, whatever installing the
        // document put in the list.
        s.findings.clear();
        for (uint64_t i = 0; i < 1000; ++i) {
            Finding finding;
            finding.notice = model::ScoreNotice::free_text(1, 3, "Bar is a beat short");
            finding.notice.part = 0;
            // The last finding lands on measure 999 * 12 = 11,988, still inside the 12,500 bars,
            // and no two findings share a measure.
            finding.notice.measure = i * 12;
            s.findings.push_back(finding);
            if (i % 2 == 0) {
                s.dismiss_finding_key(finding_key(finding));
            }
        }
        s.clock.elapsed_seconds = 12000.0; // the middle of the score
        return s;
    }();
    return session;
}

void BM_ViewState(benchmark::State& state) {
    const DocumentSession& session = loaded_session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.view_state());
    }
}
BENCHMARK(BM_ViewState);

// Open and dismissed findings alternate in the list, 500 of each, so neither kind sits together at
// one end.
void BM_OpenFindingCount(benchmark::State& state) {
    const DocumentSession& session = loaded_session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.open_finding_count());
    }
}
BENCHMARK(BM_OpenFindingCount);

// The undo list and its saved copy start out equal, so neither a difference in length nor an early
// mismatch can settle the comparison.
void BM_HasUnsavedChanges(benchmark::State& state) {
    const DocumentSession& session = loaded_session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.has_unsaved_changes());
    }
}
BENCHMARK(BM_HasUnsavedChanges);

void BM_CursorPosition(benchmark::State& state) {
    const DocumentSession& session = loaded_session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.cursor_position());
    }
}
BENCHMARK(BM_CursorPosition);

// The edit job's document comes ready; applying it carries the history over and proofreads
// the new score.
void BM_ApplyEditResult(benchmark::State& state) {
    DocumentSession& session = loaded_session();
    // Applying takes ownership of a document, so this one stays outside the loop and each
    // iteration hands over a fresh copy, made while the timer is paused.
    const ScoreDocument rebuilt = long_document();
    for (auto _ : state) {
        state.PauseTiming();
        auto document = std::make_unique<ScoreDocument>(rebuilt);
        const uint64_t job = *session.begin_job(JobKind::Edit);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            session.apply_edit_result(job, correction_of(7), std::move(document), false));
        // Applying appends its correction to the history carried over from the old document.
        // Without the removal the list would grow by one per iteration, and later iterations would
        // copy more than earlier ones.
        state.PauseTiming();
        session.document->history.undo.pop_back(); // keep 500 corrections
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyEditResult)->Unit(benchmark::kMillisecond);

} // namespace
