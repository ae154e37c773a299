/*
 * Runs engine jobs one by one through run_job and checks the outcome each returns: which
 * alternative its value holds, the ids it carries, and the audio, files or edits behind it. A test
 * turns a small score into a document, hands parts of it to a job through run(), and reads the
 * result from the return value. The export tests also look at the target path in the fixture's
 * folder, since a finished export must leave a file there and a refused one must not.
 */
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include "engine_test_files.hpp"
#include "engine_test_scores.hpp"

#include "base_core/testing/python_check.hpp"
#include "score_core/timeline/render_plan.hpp"

#include "score_core/timeline/smf.hpp"

#include <gtest/gtest.h>

namespace jobs_test {

namespace {

using namespace tavrin_engine::domain;
using namespace engine_test;
using Job = EngineJob;
using Outcome = EngineJobOutcome;

// Builds at compile-visible defaults: no second input and the piano voice. A failed build is
// recorded as a test failure but still returns an empty document, because a function that returns
// a value cannot use the ASSERT macros to stop the test.
ScoreDocument document_of(score_core::model::Score score) {
    auto document = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                         PlaybackVoice::Piano, 0);
    EXPECT_TRUE(document);
    return document ? std::move(*document) : ScoreDocument{};
}

// Takes the job by value because it may own move-only parts, and moves it on into run_job. The two
// default ids differ, so an outcome that mixed them up would not match.
Outcome run(Job::Variant value, uint64_t job_id = 7, uint64_t session_id = 3) {
    SilentProgress silent;
    Job job{std::move(value)};
    job.job_id = job_id;
    job.session_id = session_id;
    return run_job(std::move(job), silent);
}

class EngineJobs : public FileTest {};

TEST_F(EngineJobs, EveryOutcomeCarriesItsJobsIds) {
    const ScoreDocument song = document_of(small_score());
    struct Case {
        Job::Variant job;
        // Index of the expected alternative in the outcome variant, so reordering the alternatives
        // means renumbering these cases.
        size_t outcome;
    };
    // Filled with push_back rather than a braced list: one job holds a unique_ptr, so the variant
    // cannot be copied out of an initializer list.
    std::vector<Case> cases;
    cases.push_back({Job::OpenSample{std::nullopt, PlaybackVoice::Piano}, 0});
    cases.push_back({Job::OpenPageFiles{{}}, 3});
    cases.push_back({Job::ReadPages{{folder / "none.png"}, "m", "r", PlaybackVoice::Piano}, 3});
    cases.push_back({Job::ReadPagesBeside{{},
                                          "m",
                                          "r",
                                          std::nullopt,
                                          std::make_unique<score_core::model::Score>(song.score),
                                          0,
                                          PlaybackVoice::Piano},
                     3});
    cases.push_back({Job::LoadPagePreview{folder / "none.png", 4, 0}, 6});
    cases.push_back(
        {Job::OpenScoreFile{folder / "none.musicxml", std::nullopt, PlaybackVoice::Piano}, 1});
    cases.push_back({Job::RenderPlaybackAudio{{}, 0, 100, PlaybackVoice::Piano}, 12});
    cases.push_back(
        {Job::PlanPlayback{song.shared_timeline, 1.0f, 48000, PlaybackVoice::Piano, 8}, 13});
    // The two MIDI exports differ in their target alone: the folder itself cannot be replaced by a
    // file and expects 10, while a path inside it expects 11.
    cases.push_back({Job::ExportMidi{song.timeline, folder, "x.mid", PlaybackVoice::Piano}, 10});
    cases.push_back(
        {Job::ExportMidi{song.timeline, folder / "x.mid", "x.mid", PlaybackVoice::Piano}, 11});
    cases.push_back(
        {Job::ExportWav{{}, folder / "x.wav", "x.wav", std::nullopt, PlaybackVoice::Piano}, 10});
    cases.push_back({Job::SaveScore{song.score, folder / "x.musicxml", "x", std::nullopt}, 11});
    cases.push_back(
        {Job::Edit{
             {EditCommand::ToggleDot{999}}, song.score, "s", std::nullopt, PlaybackVoice::Piano},
         8});
    cases.push_back({Job::Edit{{EditCommand::ShiftSemitones{1, 2}},
                               song.score,
                               "s",
                               std::nullopt,
                               PlaybackVoice::Piano},
                     7});
    // Each case gets its own pair, 100 and 101, then 102 and 103, so ids left over from an earlier
    // job or swapped with each other would show.
    uint64_t id = 100;
    for (Case& c : cases) {
        // Taken before the job is moved into run(); it serves to name the case in a failure
        // message.
        const size_t job_index = c.job.index();
        const Outcome outcome = run(std::move(c.job), id, id + 1);
        EXPECT_EQ(outcome.value.index(), c.outcome) << "job " << job_index;
        EXPECT_EQ(outcome.job_id, id) << "job " << job_index;
        EXPECT_EQ(outcome.session_id, id + 1) << "job " << job_index;
        id += 2;
    }
}

TEST_F(EngineJobs, PlaybackSpeedIsClampedButReportedAsAsked) {
    const ScoreDocument song = document_of(small_score());
    // Renders from the same start and voice each time, so two results can differ only through the
    // speed. The outcome must repeat the percentage that was asked for, even where the audio is
    // made at a clamped one.
    auto audio_of = [&](uint32_t percent) {
        Outcome outcome =
            run(Job::RenderPlaybackAudio{song.timeline, 2, percent, PlaybackVoice::Plucked});
        auto* ready = std::get_if<Outcome::PlaybackAudioReady>(&outcome.value);
        EXPECT_NE(ready, nullptr);
        if (ready == nullptr) {
            return score_audio_core::plan::RenderedAudio{};
        }
        EXPECT_EQ(ready->speed_percent, percent);
        EXPECT_EQ(ready->start, 2u);
        EXPECT_EQ(ready->voice, PlaybackVoice::Plucked);
        return std::move(ready->audio);
    };
    // Asking for 0 must give the same audio as 25, and 1000 the same as 400, which fixes the range
    // at 25 to 400 percent.
    const auto slowest = audio_of(0);
    EXPECT_FALSE(slowest.samples.empty());
    EXPECT_EQ(slowest, audio_of(25));
    EXPECT_EQ(audio_of(1000), audio_of(400));
    // Without this, a renderer that ignored the speed altogether would pass the equalities above.
    EXPECT_NE(audio_of(400), slowest);

    // An empty timeline has nothing to play, so the job fails with the text of the OnlyRests
    // notice instead of returning empty audio.
    const Outcome nothing = run(Job::RenderPlaybackAudio{{}, 0, 100, PlaybackVoice::Piano});
    EXPECT_EQ(std::get<Outcome::Failed>(nothing.value).text, Notice{Notice::OnlyRests{}}.text());
}

TEST_F(EngineJobs, WavExportTempoIsClampedTo40To240) {
    const ScoreDocument song = document_of(small_score());
    // Each call exports over the same tempo.wav and reads it back before the next one, so whole
    // files are compared byte for byte.
    auto bytes_at = [&](std::optional<uint32_t> tempo) {
        const fs::path path = folder / "tempo.wav";
        const Outcome outcome =
            run(Job::ExportWav{song.timeline, path, "tempo.wav", tempo, PlaybackVoice::Plucked});
        EXPECT_EQ(std::get<Outcome::Exported>(outcome.value).display_name, "tempo.wav");
        return read(path);
    };
    const std::string fastest = bytes_at(240);
    EXPECT_EQ(bytes_at(300), fastest);
    const std::string slowest = bytes_at(40);
    EXPECT_EQ(bytes_at(20), slowest);
    EXPECT_NE(slowest, fastest);
    // With no tempo given, this score exports exactly as it does at 120.
    EXPECT_EQ(bytes_at(120), bytes_at(std::nullopt));
}

TEST_F(EngineJobs, WavExportOfAnOverlongPlanFailsBeforeRendering) {
    // Sixty bars of quarters at the slowest tempo a timeline holds: over an hour at speed 1.
    score_core::model::Score score = small_score();
    for (int bar = 0; bar < 58; ++bar) {
        auto measure = score.parts[0].bars[0];
        // The copied bar would otherwise repeat the note ids of the first one; taking them from
        // the score's own counter keeps them unique and leaves the counter ahead of them.
        for (auto& event : measure.events) {
            event.stable_note_id = score.next_stable_note_id++;
        }
        score.parts[0].bars.push_back(measure);
    }
    ScoreDocument song = document_of(std::move(score));
    song.timeline.tempo_changes = {{0, score_core::timeline::MAX_MICROSECONDS_PER_QUARTER}};
    // Fixes the premise of the test: the plan is cut short at speed 1 but fits at speed 4. The
    // export is refused all the same, both with no tempo and with 240.
    ASSERT_TRUE(score_core::timeline::build_render_plan(song.timeline, 0, 48000, 1.0f).truncated);
    ASSERT_FALSE(score_core::timeline::build_render_plan(song.timeline, 0, 48000, 4.0f).truncated);
    for (const std::optional<uint32_t> tempo :
         {std::optional<uint32_t>{}, std::optional<uint32_t>{240}}) {
        const fs::path path = folder / "long.wav";
        const Outcome outcome =
            run(Job::ExportWav{song.timeline, path, "long.wav", tempo, PlaybackVoice::Piano});
        const auto& failed = std::get<Outcome::ExportFailed>(outcome.value);
        EXPECT_EQ(failed.kind, 1);
        EXPECT_EQ(failed.failure.kind, SaveFailure::AudioTooLong);
        EXPECT_EQ(failed.display_name, "long.wav");
        // The refusal must leave nothing at the target, not even a partial file.
        EXPECT_FALSE(fs::exists(path));
    }

    // The usual text offers MIDI instead; a score of 129 parts, which the MIDI export refuses
    // too, is told that only MusicXML still saves.
    score_core::timeline::Timeline wide = song.timeline;
    // Copies of the first track bring the count to 129 without changing how long the music lasts.
    while (wide.tracks.size() < 129) {
        wide.tracks.push_back(song.timeline.tracks.front());
    }
    // Confirms that MIDI export really refuses this timeline, since the text expected below
    // depends on it.
    ASSERT_FALSE(score_core::smf::export_score(wide, 0).has_value());
    const fs::path path = folder / "wide.wav";
    const Outcome outcome =
        run(Job::ExportWav{wide, path, "wide.wav", std::nullopt, PlaybackVoice::Piano});
    const auto& failed = std::get<Outcome::ExportFailed>(outcome.value);
    EXPECT_EQ(failed.failure.kind, SaveFailure::Message);
    EXPECT_EQ(failed.failure.detail, tavrin_engine::domain::AUDIO_TOO_LONG_NO_MIDI_TEXT);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(EngineJobs, PreviewsAndEditsKeepWhatTheJobSaid) {
    // The name says PNG but the content is plain text, so decoding fails. The job still answers
    // with a PagePreview, with no image but with the slot it was given, so the caller can tell
    // which page it concerns.
    const fs::path garbage = write("scan.png", "not a picture");
    const Outcome preview = run(Job::LoadPagePreview{garbage, 12, 0});
    const auto& image = std::get<Outcome::PagePreview>(preview.value);
    EXPECT_FALSE(image.image);
    EXPECT_EQ(image.page_slot, 12u);

    const ScoreDocument song = document_of(small_score());
    // Applies an edit, then feeds the inverse of its correction back in against the edited score.
    // The first outcome must not be marked as replayed, the second must, and the second reports
    // the very correction it was handed.
    Outcome edited = run(Job::Edit{
        {EditCommand::ShiftSemitones{3, 1}}, song.score, "s", std::nullopt, PlaybackVoice::Piano});
    auto& applied = std::get<Outcome::EditApplied>(edited.value);
    EXPECT_FALSE(applied.replayed);
    const Outcome undone =
        run(Job::Edit{{EditCommand::ReplayCorrection{applied.correction.inverse()}},
                      applied.document->score,
                      "s",
                      std::nullopt,
                      PlaybackVoice::Piano});
    const auto& replay = std::get<Outcome::EditApplied>(undone.value);
    EXPECT_TRUE(replay.replayed);
    EXPECT_EQ(replay.correction, applied.correction.inverse());
}

TEST_F(EngineJobs, SampleExportsAsA48kStereo16BitWav) {
    if (!base_core::testing::python_imports("subprocess")) {
        GTEST_SKIP() << "python is not available";
    }
    auto sample = open_sample_score(PlaybackVoice::Piano, std::nullopt);
    ASSERT_TRUE(sample) << sample.error();
    const fs::path path = folder / "sample-tavrin.wav";
    const Outcome outcome = run(Job::ExportWav{sample->timeline, path, "sample-tavrin.wav",
                                               std::nullopt, PlaybackVoice::Piano});
    ASSERT_TRUE(std::holds_alternative<Outcome::Exported>(outcome.value));
    // Has soxi, a separate reader, report the rate, channel count and bit depth from the file.
    // Python alone is probed above, so where soxi is absent the script raises and the test fails
    // rather than skips.
    const auto checked = base_core::testing::run_python(folder, R"(
import subprocess, sys
def soxi(flag):
    return subprocess.run(['soxi', flag, sys.argv[1]], check=True, capture_output=True,
                          text=True).stdout.strip()
got = (soxi('-r'), soxi('-c'), soxi('-b'))
if got != ('48000', '2', '16'):
    sys.exit('soxi reads %s' % (got,))
)",
                                                        {path.string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
}

} // namespace

} // namespace jobs_test
