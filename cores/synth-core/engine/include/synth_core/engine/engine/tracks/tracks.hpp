#pragma once

#include "synth_core/engine/engine/budget/work.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include <cstdint>
#include <span>

// What the engine asks of all its tracks and their old tails together: the work account's
// view of them, their sounding voices, the routing of one voice event to a track, and the
// rendering of a track's old tails.
namespace synth_core::engine {

struct EngineState;
struct EngineTrack;

// The work account's read-only view of an engine's tracks.
class EngineTrackView final : public budget::TrackWorkView {
public:
    explicit EngineTrackView(std::span<const EngineTrack> tracks) noexcept : tracks_(tracks) {}

    uint64_t track_count() const override { return tracks_.size(); }
    std::optional<budget::GraphWork> track_model(uint64_t track) const override;
    const instrument::Instrument& track_instrument(uint64_t track) const override;
    uint64_t tail_slot_count(uint64_t track) const override;
    const instrument::Instrument* tail_instrument(uint64_t track, uint64_t slot) const override;
    std::optional<budget::GraphWork> tail_model(uint64_t track, uint64_t slot) const override;

private:
    std::span<const EngineTrack> tracks_;
};

// Sounding voices of one track's instrument and its old tails.
uint64_t track_active_voices(const EngineTrack& track) noexcept;
// Sounding voices of every track and every old tail (saturating).
uint64_t total_active_voices(std::span<const EngineTrack> tracks) noexcept;

// True while the track's instrument or one of its old tails sounds, or their alignment lines
// still hold audio.
bool track_sounds(const EngineTrack& track) noexcept;

// True when nothing of the engine still sounds or waits to be heard: every track's
// instrument and old tail silent with an empty alignment line, every track insert and the
// master graph silent.
bool engine_is_quiet(const EngineState& engine) noexcept;

// The longest alignment delay line (its ring length, in frames) of all tracks and old tails;
// 0 when none has one.
uint64_t longest_alignment_delay(const EngineState& engine) noexcept;

// Delivers one voice event of the command path to a track; false for a missing track or a
// refused event. Note starts (kinds 0, 3 and 7 with a non-zero velocity byte) pass the
// voice limit and the work budget and are refused on a muted track; an identified start is
// also refused while an old tail of the track still plays that identity. Kinds 8 to 11 are
// the note-off, the sustain pedal, release-all and stop-all, always accepted.
bool route_voice_event(EngineState& engine, uint8_t track,
                       const instrument::VoiceEvent& event) noexcept;

// The old tails of a track for one sub-block: each renders (from its staged renderer when
// `staged`) through its own gain and alignment into the destination; a tail whose
// instrument is silent with an empty alignment line only advances its gain, and is then
// released (its entry handle goes, sending the group home after the last one).
void render_old_tails(EngineTrack& track, bool staged, std::span<float> render_left,
                      std::span<float> render_right, std::span<float> destination_left,
                      std::span<float> destination_right) noexcept;

} // namespace synth_core::engine
