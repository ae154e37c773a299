// One headless frame of the score band (toolbar, summary and score map, the studio on) and
// of the open playback checks, for a score of 2,000 bars and 50,000 notes with 1,000
// findings and 1,000 distinct checks. Times are per frame.
//
//   build/bench/bench/workspace_band_bench
#include <benchmark/benchmark.h>

#include "app/app.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/playback_checks.hpp"
#include "ui/workspace/score_band.hpp"

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <cstdlib>

using namespace tavrin::app;
using tavrin::ui::UiCommand;
using tavrin_engine::domain::ScoreDocument;

namespace {

namespace model = score_core::model;

// The score holds BARS * NOTES_PER_BAR = 50,000 notes. FINDINGS may be at most half of BARS,
// because finding i is placed on bar index 2 * i.
constexpr int BARS = 2000;
constexpr int NOTES_PER_BAR = 25;
constexpr int FINDINGS = 1000;

// Builds the one-part score, then adds the findings to the finished document, so they do not
// depend on what the build itself reports. Aborts if the build fails, as there would be nothing to
// measure.
std::unique_ptr<ScoreDocument> busy_score() {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    uint64_t id = 1;
    for (int bar = 0; bar < BARS; ++bar) {
        model::Measure measure =
            model::Measure::make(std::to_string(bar + 1), model::Attributes::defaults());
        for (int n = 0; n < NOTES_PER_BAR; ++n) {
            // Chords on the four beats: seven, six, six and six notes.
            const auto beat = static_cast<uint32_t>(n < 7 ? 0 : 1 + (n - 7) / 6);
            // Step and octave climb together, so no pitch repeats within a bar: n = 0 gives step 0
            // in octave 2, n = 24 gives step 3 in octave 5.
            const auto step = static_cast<uint8_t>(n % 7);
            const auto octave = static_cast<int8_t>(2 + n / 7);
            measure.events.push_back(
                model::Event::make_note(id++, beat, 1, 1, 1, model::Pitch{step, 0, octave}));
        }
        part.bars.push_back(std::move(measure));
    }
    score.parts.push_back(std::move(part));
    // The loop leaves id one past the last note, at 50,001, so the next id handed out cannot
    // collide with an existing note.
    score.next_stable_note_id = id;
    auto built = ScoreDocument::build(std::move(score), "busy.musicxml", std::nullopt,
                                      PlaybackVoice::Piano, 0);
    if (!built) {
        std::abort();
    }
    auto document = std::make_unique<ScoreDocument>(std::move(*built));
    for (int i = 0; i < FINDINGS; ++i) {
        auto check = model::ScoreNotice::free_text(static_cast<uint8_t>(1 + i % 2), 3,
                                                   "Bar " + std::to_string(2 * i + 1) +
                                                       " is shorter than its meter.");
        // Zero-based, while the text counts bars from 1: i = 999 gives index 1998 and "Bar 1999".
        // The differing bar number keeps every text distinct.
        check.measure = static_cast<uint64_t>(2 * i);
        check.part = 0;
        document->checks.push_back(std::move(check));
    }
    return document;
}

void BM_BandAndOpenChecks(benchmark::State& state) {
    kestro_core::toolkit::TestUi ui;
    AppStartOptions options;
    // Both lookups return nothing, so these options carry no values from the machine's environment
    // into the run.
    options.environment = {[](const char*) { return std::optional<std::string>(); },
                           [] { return std::optional<std::string>(); }};
    auto created = App::create(ui.ctx(), std::nullopt, std::move(options));
    if (!created) {
        std::abort();
    }
    App& app = **created;
    tavrin::ui::install_text_styles(ui.ctx());
    auto document = busy_score();
    // Stops the run if the built document lost or gained notes, since the times would then
    // describe another load.
    if (document->note_count != static_cast<uint64_t>(BARS * NOTES_PER_BAR)) {
        std::abort();
    }
    // Copies the checks while `document` still owns them; install_document below takes it, leaving
    // the pointer null.
    for (const auto& check : document->checks) {
        app.session.findings.push_back({check, {}});
    }
    const uint64_t job = app.session.begin_open("busy.musicxml");
    app.session.install_document(job, std::move(document));
    ViewState draft = app.view;
    draft.studio_pane = true;
    const auto frame = [&](kestro_core::toolkit::Ui& root) {
        // A fresh list for each frame, so commands do not pile up over the iterations; they are
        // never carried out.
        std::vector<UiCommand> commands;
        const auto& doc = *app.session.document;
        tavrin::ui::workspace::show_score_band(root, app, doc, doc.title, draft, commands);
        tavrin::ui::workspace::show_playback_checks(root, app.session, doc, true, commands);
        benchmark::DoNotOptimize(commands.data());
    };
    // One untimed frame first, which keeps first-frame work out of the measured loop.
    ui.run(frame);
    for (auto _ : state) {
        ui.run(frame);
    }
}
BENCHMARK(BM_BandAndOpenChecks)->Unit(benchmark::kMillisecond);

} // namespace
