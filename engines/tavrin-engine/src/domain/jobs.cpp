/*
 * Runs one EngineJob to its end and returns the result as an EngineJobOutcome. run_variant picks
 * the handler for the job's type and calls the domain function that does the work, and finish
 * stamps the job and session ids on whatever comes back. The public entry points differ in the
 * progress sink and sheet reader they pass along. A job is taken by value and its handlers move
 * parts out of it, so it can be run once. Failures that the domain functions report come back as
 * outcome alternatives such as Failed or ExportFailed.
 */
#include "tavrin_engine/domain/jobs.hpp"

#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"
#include "tavrin_engine/domain/playback.hpp"
#include "tavrin_engine/domain/save.hpp"

#include "score_core/timeline/render_plan.hpp"
#include "score_core/timeline/smf.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tavrin_engine::domain {

namespace plan = score_audio_core::plan;
namespace timeline = score_core::timeline;
using Outcome = EngineJobOutcome;
using Job = EngineJob;

namespace {

// The export speed that plays the score at `keep_tempo` (clamped to 40..240 BPM).
float export_speed(const timeline::Timeline& score_timeline, std::optional<uint32_t> keep_tempo) {
    // Without a tempo to keep, the score plays at its own speed.
    if (!keep_tempo) {
        return 1.0f;
    }
    const uint32_t microseconds = score_timeline.tempo_at_tick(0);
    // Converts microseconds per quarter note to BPM, taking a zero tempo as 120 and flooring the
    // result at 1 so that the division below stays bounded. With 500000 the score tempo is 120,
    // and a keep_tempo of 90 gives 90 / 120 = 0.75. A keep_tempo of 300 is first cut to 240 and
    // gives 2.0. Tempo changes after tick 0 are not consulted.
    const float score_tempo =
        microseconds == 0 ? 120.0f : std::max(60000000.0f / static_cast<float>(microseconds), 1.0f);
    const float wanted = static_cast<float>(std::clamp<uint32_t>(*keep_tempo, 40, 240));
    return timeline::clamp_tempo_scale(std::clamp(wanted / score_tempo, 0.25f, 4.0f));
}

// The percentage is limited to 25..400, which is 0.25 to 4.0 as a factor, before it reaches the
// renderer. The outcome carries job.speed_percent as it was requested, not the limited value. A
// score with nothing to play gets its own notice, and other render errors share PreviewFailed.
Outcome render_audio(Job::RenderPlaybackAudio& job) {
    const float speed = timeline::clamp_tempo_scale(
        static_cast<float>(std::clamp<uint32_t>(job.speed_percent, 25, 400)) / 100.0f);
    auto audio = render_playback_audio(job.timeline, speed, job.start, job.voice);
    if (!audio) {
        const bool nothing =
            std::holds_alternative<plan::RenderError::NothingToPlay>(audio.error().cause);
        const Notice notice =
            nothing ? Notice{Notice::OnlyRests{}} : Notice{Notice::PreviewFailed{}};
        return {Outcome::Failed{notice.text()}};
    }
    return {
        Outcome::PlaybackAudioReady{std::move(*audio), job.start, job.speed_percent, job.voice}};
}

// Checks the length first, then renders, then writes, so a score that is too long is refused
// before any audio is made. The failed helper moves display_name out of the job, so it may run
// once and its result must be returned at once.
Outcome export_wav(Job::ExportWav& job) {
    auto failed = [&](SaveFailure failure) -> Outcome {
        return {Outcome::ExportFailed{std::move(failure), std::move(job.display_name), 1}};
    };
    const float speed = export_speed(job.timeline, job.keep_tempo);
    // The plan is built at speed 1, so whether a score counts as too long does not depend on
    // keep_tempo.
    if (timeline::build_render_plan(job.timeline, 0, 48000, 1.0f).truncated) {
        // The usual text says that MIDI and MusicXML still save; where the MIDI export would
        // refuse this score too, only MusicXML is named.
        if (!score_core::smf::export_score(job.timeline, midi_program_of_voice(job.voice))) {
            return failed(SaveFailure::message(AUDIO_TOO_LONG_NO_MIDI_TEXT));
        }
        return failed(SaveFailure::of(SaveFailure::AudioTooLong));
    }
    auto audio = render_playback_audio(job.timeline, speed, 0, job.voice);
    if (!audio) {
        return failed(SaveFailure::message(short_message(audio.error().message())));
    }
    // The samples are released straight after the write, whether it worked or not, before the
    // outcome is built.
    SaveFailure written = write_wav_file(*audio, job.path);
    *audio = {};
    if (written.kind != SaveFailure::Written) {
        return failed(std::move(written));
    }
    return {Outcome::Exported{std::move(job.display_name), {}}};
}

// Shared by the MIDI export and the score save. Notes go into the outcome on success; on failure
// the whole SaveFailure is passed on, with kind telling which export it was: 0 for MIDI, 2 for the
// score, and 1 in export_wav.
Outcome exported_or_failed(SaveFailure result, std::string display_name, uint8_t kind) {
    if (result.kind == SaveFailure::Written) {
        return {Outcome::Exported{std::move(display_name), std::move(result.notes)}};
    }
    return {Outcome::ExportFailed{std::move(result), std::move(display_name), kind}};
}

// The visitor needs a handler for every alternative of job.value, so a new job type without one
// does not compile. The handlers spell out -> Outcome because std::visit requires them all to
// return the same type.
Outcome run_variant(Job& job, ProgressSink& sink, SheetReader& reader) {
    const page_core::StopFlag& stop = job.stop;
    return std::visit(
        base_core::Overloaded{
            [&](Job::OpenSample& j) -> Outcome {
                auto document = open_sample_score(j.voice, j.keep_tempo);
                if (!document) {
                    return {Outcome::Failed{std::move(document.error())}};
                }
                return {
                    Outcome::DocumentOpened{std::make_unique<ScoreDocument>(std::move(*document))}};
            },
            [&](Job::OpenPageFiles& j) -> Outcome {
                auto set = open_page_files(j.paths, VIEW_LONG_SIDE, VIEW_MIN_LONG_SIDE, stop, sink);
                if (!set) {
                    return {Outcome::PageFilesFailed{std::move(set.error().file_name),
                                                     std::move(set.error().failure), 2}};
                }
                return {Outcome::PagesOpened{std::make_unique<PageSet>(std::move(*set))}};
            },
            [&](Job::ReadPages& j) -> Outcome {
                return read_pages_into_score(j.paths, j.models_dir, j.runtime_library, j.voice,
                                             stop, sink, reader);
            },
            [&](Job::ReadPagesBeside& j) -> Outcome {
                // An absent j.score is read as an empty score. It is a local of the handler so
                // that the reference passed on stays valid for the whole call.
                const score_core::model::Score empty;
                return read_pages_beside(j.paths, j.models_dir, j.runtime_library, j.keep_tempo,
                                         j.score ? *j.score : empty, j.first_page, j.voice, stop,
                                         sink, reader);
            },
            [&](Job::LoadPagePreview& j) -> Outcome {
                return {Outcome::PagePreview{load_page_preview(j.path, j.page_index), j.page_slot}};
            },
            [&](Job::OpenScoreFile& j) -> Outcome {
                auto document = open_score_file(j.path, j.keep_tempo, j.voice);
                if (!document) {
                    return {Outcome::OpenFailed{std::move(document.error())}};
                }
                return {
                    Outcome::DocumentOpened{std::make_unique<ScoreDocument>(std::move(*document))}};
            },
            [&](Job::RenderPlaybackAudio& j) -> Outcome { return render_audio(j); },
            [&](Job::PlanPlayback& j) -> Outcome {
                PlaybackPlan planned = plan_playback(*j.timeline, j.speed, j.sample_rate, j.voice);
                // Lanes beyond the limit are dropped from the end, so the order of planned.studio
                // decides which ones survive. With 10 lanes and max_lanes 6, lanes 0 to 5 are
                // kept; planned.seconds is left as it was.
                if (planned.studio.size() > j.max_lanes) {
                    // The lanes kept go in a list of their own size; the rest, and the
                    // list that held them all, are freed here rather than where the plan
                    // is taken.
                    const auto first = std::make_move_iterator(planned.studio.begin());
                    // The new vector is complete before it is assigned, so the move iterators
                    // still point into the old list while they are read.
                    planned.studio = std::vector<synth_core::playback::NormalizedNotes>(
                        first, first + static_cast<std::ptrdiff_t>(j.max_lanes));
                }
                return {Outcome::PlaybackPlanned{std::move(planned.studio), planned.seconds}};
            },
            [&](Job::ExportMidi& j) -> Outcome {
                return exported_or_failed(export_midi_file(j.timeline, j.voice, j.path),
                                          std::move(j.display_name), 0);
            },
            [&](Job::ExportWav& j) -> Outcome { return export_wav(j); },
            [&](Job::SaveScore& j) -> Outcome {
                SaveFailure saved = save_corrected_score(j.score, j.source, j.path);
                // A saved score reports no notes, unlike a MIDI export, which passes on its
                // conversion notices.
                saved.notes.clear();
                return exported_or_failed(std::move(saved), std::move(j.display_name), 2);
            },
            [&](Job::Edit& j) -> Outcome {
                // Read before the command is moved into run_edit. The session uses this flag to
                // decide between confirming a history step and recording a new correction.
                const bool replayed = j.command.is_replay();
                auto result = run_edit(std::move(j.command), std::move(j.score),
                                       std::move(j.file_name), j.keep_tempo, j.voice);
                if (!result) {
                    return {Outcome::EditFailed{std::move(result.error())}};
                }
                return {Outcome::EditApplied{
                    std::move(result->correction),
                    std::make_unique<ScoreDocument>(std::move(result->document)), replayed}};
            },
        },
        job.value);
}

// The ids are copied before a handler starts moving parts out of the job, and are set on failures
// as well as successes, so the receiver can match either to its request.
Outcome finish(Job job, ProgressSink& sink, SheetReader& reader) {
    // A second reference to the stop flag, held for the whole job.
    const page_core::StopFlag stop = job.stop;
    const uint64_t job_id = job.job_id;
    const uint64_t session_id = job.session_id;
    Outcome outcome = run_variant(job, sink, reader);
    outcome.job_id = job_id;
    outcome.session_id = session_id;
    return outcome;
}

} // namespace

// The silent sink lives on this stack frame, which is enough because finish returns after the job
// has ended.
EngineJobOutcome dispatch_job(EngineJob job, SheetReader& reader) {
    SilentProgress silent;
    return finish(std::move(job), silent, reader);
}

EngineJobOutcome dispatch_job(EngineJob job) {
    return dispatch_job(std::move(job), local_sheet_reader());
}

// Job types other than the two exports and the score save fall through to the reader text.
const char* job_stopped_text(const EngineJob& job) {
    if (std::holds_alternative<EngineJob::ExportMidi>(job.value) ||
        std::holds_alternative<EngineJob::ExportWav>(job.value)) {
        return JOB_STOPPED_EXPORT_TEXT;
    }
    if (std::holds_alternative<EngineJob::SaveScore>(job.value)) {
        return JOB_STOPPED_SAVE_TEXT;
    }
    return JOB_STOPPED_READER_TEXT;
}

// The three page jobs are the ones whose handlers use the sink. A new handler that reports
// progress must be listed here too, or its reports go to the silent sink.
EngineJobOutcome run_job(EngineJob job, ProgressSink& sink, SheetReader& reader) {
    const bool page_job = std::holds_alternative<Job::OpenPageFiles>(job.value) ||
                          std::holds_alternative<Job::ReadPages>(job.value) ||
                          std::holds_alternative<Job::ReadPagesBeside>(job.value);
    if (!page_job) {
        return dispatch_job(std::move(job), reader);
    }
    return finish(std::move(job), sink, reader);
}

EngineJobOutcome run_job(EngineJob job, ProgressSink& sink) {
    return run_job(std::move(job), sink, local_sheet_reader());
}

} // namespace tavrin_engine::domain
