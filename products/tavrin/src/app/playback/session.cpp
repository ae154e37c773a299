/*
 * Drives the live sound from the UI side. Loads, seeks and transport changes become programs or
 * commands for the output, and `clock` reads the played frames back and ends playback after the
 * tail. The activity flag is set along with each start or stop, so the wake thread knows when to
 * repaint. `set_voice` swaps instruments and effects while sound runs, and batches displaced by a
 * newer post are kept in lists and freed on a later voice change. `load_document` joins planning
 * and loading in one call.
 */
#include "app/playback/session.hpp"

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/playback.hpp"
#include "tavrin_engine/domain/playback_clock.hpp"

#include "fx_core/graph/buses.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/replacement/preparation.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/state/command.hpp"

#include "base_core/arith.hpp"
#include "score_core/timeline/render_plan.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin::app {

using synth_core::engine::TransportCommand;

std::optional<bool> transport_request_of(PlayRequest request) noexcept {
    switch (request) {
    case PlayRequest::Paused:
        return false;
    case PlayRequest::Playing:
        return true;
    case PlayRequest::Keep:
        // `Keep` leaves the switch and gives an empty optional, which `load_program` treats
        // differently from false: it touches neither the transport nor the activity. With no
        // default case, a compiler can warn about a new enumerator.
        break;
    }
    return std::nullopt;
}

uint64_t frame_at(double seconds, uint32_t sample_rate) noexcept {
    // For example, 1.5 seconds at 48000 is frame 72000.
    return base_core::round_to_u64(seconds * static_cast<double>(sample_rate));
}

namespace {

// `seconds` clamped to 0..=duration; NaN gives 0.
double clamp_to_program(double seconds, double duration) noexcept {
    // Must come first: comparisons with NaN are false, so the min and max below would return the
    // duration instead of 0.
    if (std::isnan(seconds)) {
        return 0.0;
    }
    // With a duration of 10, -2 gives 0 and 12 gives 10. A negative duration counts as 0.
    return std::min(std::max(duration, 0.0), std::max(seconds, 0.0));
}

} // namespace

// `sample_rate_` is read through `output_`, not the moved-from parameter, so `output_` must stay
// declared before it and must not be null. The minimum of 1 keeps `clock` from dividing by zero.
PlaybackSession::PlaybackSession(std::unique_ptr<PlaybackOutput> output,
                                 std::shared_ptr<PlaybackActivity> activity)
    : output_(std::move(output)), activity_(std::move(activity)),
      sample_rate_(std::max<uint32_t>(output_->sample_rate(), 1)) {}

PlaybackSession::~PlaybackSession() {
    set_active(false);
    send_transport(TransportCommand::STOP);
    // Reset by hand because members die in reverse order of declaration: left to that, the
    // retirement lists would be freed before the output was shut down.
    output_.reset();
    activity_.reset();
    // The lists free their batches last, after the output has stopped.
}

// The result is ignored, so a caller goes on without waiting even when the ring does not take the
// command.
void PlaybackSession::send_transport(uint64_t kind, uint64_t frame) noexcept {
    const TransportCommand transport{kind, frame, 0};
    (void)output_->send_command(synth_core::engine::transport_command(transport));
}

void PlaybackSession::load_program(std::vector<synth_core::playback::NormalizedNotes> sequences,
                                   bool start_at, double start_seconds, double seconds,
                                   std::optional<bool> transport) {
    using synth_core::playback::SourceProgram;
    SourceProgram program;
    program.tracks.resize(PLAYBACK_TRACKS);
    // Every track gets its number, with or without notes, so three sequences leave tracks 3 to 7
    // empty, which also silences what an earlier program had there.
    for (uint64_t i = 0; i < PLAYBACK_TRACKS; ++i) {
        program.tracks[i].track = static_cast<uint8_t>(i);
        if (i < sequences.size()) {
            program.tracks[i].notes = std::move(sequences[i].notes);
            program.tracks[i].end_frame = sequences[i].end_frame;
        }
    }
    // Set before the start position is clamped, so that the clamp uses the new length. A length
    // that is not finite or not positive becomes 0, which clamps every start to 0 and turns off
    // the end check in `clock`.
    duration_seconds_ = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    if (start_at) {
        program.seek_requested = true;
        program.seek_frame =
            frame_at(clamp_to_program(start_seconds, duration_seconds_), sample_rate_);
    }
    // The request travels inside the program, together with the seek, rather than as separate
    // commands. An empty request leaves the activity as it was.
    if (transport.has_value()) {
        set_active(*transport);
        program.play_request = *transport ? SourceProgram::START : SourceProgram::STOP;
    }
    output_->send_program(std::move(program));
}

// Before a program is loaded the duration is 0, so every seek goes to frame 0.
void PlaybackSession::seek(double seconds) {
    send_transport(TransportCommand::SEEK,
                   frame_at(clamp_to_program(seconds, duration_seconds_), sample_rate_));
}

void PlaybackSession::stop() {
    set_active(false);
    send_transport(TransportCommand::STOP);
    // The rewind is what sets this apart from `pause`, and it follows the stop so that playback
    // does not run on from the start.
    send_transport(TransportCommand::SEEK, 0);
}

void PlaybackSession::play() {
    set_active(true);
    send_transport(TransportCommand::START);
}

void PlaybackSession::pause() {
    set_active(false);
    send_transport(TransportCommand::STOP);
}

PlaybackClock PlaybackSession::clock() {
    const double duration = std::max(duration_seconds_, 0.0);
    const double t =
        static_cast<double>(output_->frames_played()) / static_cast<double>(sample_rate_);
    const bool playing = output_->is_playing();
    // With a duration of 10 at 48000 frames a second, playback ends at 10.65 seconds, frame
    // 511200. During the tail the reading stays at 10. A duration of 0 never triggers the stop.
    if (playing && duration > 0.0 && t >= duration + END_OF_PLAY_TAIL_SECONDS) {
        stop();
        // Built by hand, because the commands just sent may not have reached the engine yet and
        // the output could still report the old position.
        return PlaybackClock{0.0, duration, false};
    }
    return PlaybackClock{std::isnan(t) ? duration : std::min(duration, t), duration, playing};
}

namespace {

// Frees every batch the audio thread handed back through `owner`, then the listed ones. All
// of them die here, on the UI thread.
template <typename Owner, typename Batch>
void drain_and_free(Owner& owner, std::mutex& lock, std::vector<std::unique_ptr<Batch>>& list) {
    (void)owner.reclaim();
    const std::lock_guard guard(lock);
    list.clear();
}

// Lists a batch a post gave back displaced; a refused one is freed at once.
template <typename Post, typename Batch>
void retire(Post post, std::mutex& lock, std::vector<std::unique_ptr<Batch>>& list) {
    // `post` is held by value, so leaving here frees a refused batch. A null batch means that
    // nothing was displaced.
    if (post.refused || post.batch == nullptr) {
        return; // the refused batch (if any) goes with `post`
    }
    const std::lock_guard guard(lock);
    // Waits here until the next voice change drains the list, or until the session ends.
    list.push_back(std::move(post.batch));
}

} // namespace

// The two halves are independent: if one finds no handles or cannot prepare its batch, the other
// still goes ahead.
void PlaybackSession::set_voice(PlaybackVoice voice,
                                const synth_core::instruments::piano::PianoBank& bank) {
    revoice_tracks(voice, bank);
    revoice_effects(voice);
}

void PlaybackSession::revoice_tracks(PlaybackVoice voice,
                                     const synth_core::instruments::piano::PianoBank& bank) {
    synth_core::engine::ReplacementHandles* handles = output_->replacement();
    if (handles == nullptr) {
        return;
    }
    // Frees what earlier changes left behind before anything new is prepared, so the list does not
    // grow from one voice change to the next.
    drain_and_free(handles->mailbox, retired_replacements_.lock, retired_replacements_.batches);
    const synth_core::instrument::InstrumentSpec spec =
        tavrin_engine::domain::voice_instrument_spec(voice, bank);
    std::vector<synth_core::replacement::ReplacementRequest> requests;
    requests.reserve(PLAYBACK_TRACKS);
    for (uint64_t track = 0; track < PLAYBACK_TRACKS; ++track) {
        requests.push_back(synth_core::replacement::ReplacementRequest{
            synth_core::replacement::GenerationBound::AnyGeneration, 0, spec, track});
    }
    // `fetch_add` returns the old value, so numbers start at 1. Tracks and effects draw from the
    // same counter: a first change that reaches both takes 1 and then 2. A number is used up even
    // when preparation fails. Relaxed order is enough, since only distinct numbers are needed.
    const uint64_t generation = generation_.fetch_add(1, std::memory_order_relaxed);
    auto group =
        synth_core::replacement::prepare_replacement(*handles->shared, generation, requests);
    if (!group.has_value()) {
        return;
    }
    retire(synth_core::replacement::post_replacement(handles->mailbox, std::move(*group)),
           retired_replacements_.lock, retired_replacements_.batches);
}

// Follows the same steps as `revoice_tracks`, with its own mailbox and list: drain, number,
// prepare, post, retire.
void PlaybackSession::revoice_effects(PlaybackVoice voice) {
    synth_core::engine::effects::EffectsSession* session = output_->effects();
    if (session == nullptr) {
        return;
    }
    drain_and_free(session->mailbox, retired_effects_.lock, retired_effects_.batches);
    const uint64_t generation = generation_.fetch_add(1, std::memory_order_relaxed);
    auto batch = session->submit_graph(generation, tavrin_engine::domain::voice_mix_chain(voice));
    if (!batch.has_value()) {
        return;
    }
    retire(session->post(std::move(*batch)), retired_effects_.lock, retired_effects_.batches);
}

// The locks are taken one after the other and never held together, so no lock order can deadlock,
// but the two counts may come from different moments.
std::pair<std::size_t, std::size_t> PlaybackSession::retired_counts() {
    std::size_t replacements = 0;
    {
        const std::lock_guard guard(retired_replacements_.lock);
        replacements = retired_replacements_.batches.size();
    }
    const std::lock_guard guard(retired_effects_.lock);
    return {replacements, retired_effects_.batches.size()};
}

void load_document(PlaybackSession& session, const tavrin_engine::domain::ScoreDocument& document,
                   PlaybackVoice voice, bool start_at, double start_seconds,
                   std::optional<bool> transport) {
    // The plan uses the clamped speed and the session's own rate, so its frames count at the same
    // rate as the seek frames in `load_program`. The length it reports becomes the session's
    // duration.
    const float speed = score_core::timeline::clamp_tempo_scale(document.speed);
    auto plan = tavrin_engine::domain::plan_playback(document.timeline, speed,
                                                     session.sample_rate(), voice);
    session.load_program(std::move(plan.studio), start_at, start_seconds, plan.seconds, transport);
}

// The flag becomes 1 or 0 because the document session keeps it as a number; `playback_prepared`
// tests it against 0.
tavrin_engine::domain::PlaybackClock session_clock_of(const PlaybackClock& reading) noexcept {
    return tavrin_engine::domain::PlaybackClock{reading.position_seconds, reading.duration_seconds,
                                                static_cast<uint8_t>(reading.playing ? 1 : 0)};
}

} // namespace tavrin::app
