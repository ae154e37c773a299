#include "app/playback/session.hpp"

#include "synth_core/synth/engine/command.hpp"

#include "base_core/arith.hpp"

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
        break;
    }
    return std::nullopt;
}

uint64_t frame_at(double seconds, uint32_t sample_rate) noexcept {
    return base_core::round_to_u64(seconds * static_cast<double>(sample_rate));
}

namespace {

// `seconds` clamped to 0..=duration; NaN gives 0.
double clamp_to_program(double seconds, double duration) noexcept {
    if (std::isnan(seconds)) {
        return 0.0;
    }
    return std::min(std::max(duration, 0.0), std::max(seconds, 0.0));
}

} // namespace

PlaybackSession::PlaybackSession(std::unique_ptr<PlaybackOutput> output,
                                 std::shared_ptr<PlaybackActivity> activity)
    : output_(std::move(output)), activity_(std::move(activity)),
      sample_rate_(std::max<uint32_t>(output_->sample_rate(), 1)) {}

PlaybackSession::~PlaybackSession() {
    set_active(false);
    send_transport(TransportCommand::STOP);
    output_.reset();
    activity_.reset();
}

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
    for (uint64_t i = 0; i < PLAYBACK_TRACKS; ++i) {
        program.tracks[i].track = static_cast<uint8_t>(i);
        if (i < sequences.size()) {
            program.tracks[i].notes = std::move(sequences[i].notes);
            program.tracks[i].end_frame = sequences[i].end_frame;
        }
    }
    duration_seconds_ = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    if (start_at) {
        program.seek_requested = 1;
        program.seek_frame =
            frame_at(clamp_to_program(start_seconds, duration_seconds_), sample_rate_);
    }
    if (transport.has_value()) {
        set_active(*transport);
        program.play_request = *transport ? SourceProgram::START : SourceProgram::STOP;
    }
    output_->send_program(std::move(program));
}

void PlaybackSession::seek(double seconds) {
    send_transport(TransportCommand::SEEK,
                   frame_at(clamp_to_program(seconds, duration_seconds_), sample_rate_));
}

void PlaybackSession::stop() {
    set_active(false);
    send_transport(TransportCommand::STOP);
    send_transport(TransportCommand::SEEK, 0);
}

PlaybackClock PlaybackSession::clock() {
    const double duration = std::max(duration_seconds_, 0.0);
    const double t =
        static_cast<double>(output_->frames_played()) / static_cast<double>(sample_rate_);
    const bool playing = output_->is_playing();
    if (playing && duration > 0.0 && t >= duration + END_OF_PLAY_TAIL_SECONDS) {
        stop();
        return PlaybackClock{0.0, duration, false};
    }
    return PlaybackClock{std::isnan(t) ? duration : std::min(duration, t), duration, playing};
}

} // namespace tavrin::app
