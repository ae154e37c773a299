/*
 * Implements the track-set interface with plain vectors and a set that a test reads and edits
 * directly. A routed event is logged, and an accepted start also enters its identity in the active
 * set, which activity queries then read. No event takes an identity out again, so a test that ends
 * a note erases it from the set. Two switches make starts or global expressions fail after they
 * have been logged.
 */
#pragma once

// A recording track set for MPE receiver and routing tests: every voice event and global
// expression with its track, scripted note activity and refusals.
#include "synth_core/voices/mpe/routing/notes.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace mpe_test {

struct Sent {
    uint8_t track = 0;
    synth_core::instrument::VoiceEvent event;
    bool operator==(const Sent&) const = default;
};

struct Global {
    uint8_t track = 0;
    synth_core::instrument::Expression values{};
    bool operator==(const Global&) const = default;
};

class RecordingTracks final : public synth_core::mpe::MpeTrackSet {
public:
    explicit RecordingTracks(uint64_t count) : count_(count) {}

    uint64_t track_count() const noexcept override { return count_; }
    bool route(uint8_t track, const synth_core::instrument::VoiceEvent& event) noexcept override {
        if (track >= count_) {
            return false;
        }
        // Logged before the refusal check, so a refused start still shows in events but not in
        // active.
        events.push_back(Sent{track, event});
        if (const auto* start = std::get_if<synth_core::instrument::voice_event::Start>(&event)) {
            if (refuse_starts) {
                return false;
            }
            active.insert(start->start.identity);
        }
        return true;
    }
    bool is_note_active(uint8_t track,
                        synth_core::instrument::NoteIdentity identity) const noexcept override {
        // The set keeps identities without their track, so a note started on track 0 also reads as
        // active on track 1 when that track exists.
        return track < count_ && active.contains(identity);
    }
    bool set_global_expression(uint8_t track,
                               const synth_core::instrument::Expression& values) noexcept override {
        if (track >= count_) {
            return false;
        }
        globals.push_back(Global{track, values});
        if (accept_global) {
            // Stays empty until the first accepted expression; the other tracks then hold default
            // values.
            retained.resize(count_);
            retained[track] = values;
        }
        return accept_global;
    }

    std::vector<Sent> events;
    std::vector<Global> globals;
    std::vector<synth_core::instrument::Expression> retained;
    std::set<uint64_t> active;
    bool refuse_starts = false;
    bool accept_global = true;

private:
    uint64_t count_;
};

} // namespace mpe_test
