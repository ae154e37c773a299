#pragma once

#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

#include <cstdint>

// The sample player: plays a region of a prepared sample at a signed, continuously variable
// rate, one output frame per call, once, looped forward with a cross-faded overlap, or back
// and forth. It restarts on triggers and note starts and lets the caller displace the read
// position without moving its cursor. Rendering runs on the audio thread and never
// allocates; every input is sanitised.
namespace synth_core::sample {

using phase_reconstruction::PlanHandle;

enum class SampleLoopMode : uint8_t { OneShot = 0, Forward = 1, PingPong = 2 };

// 0 one shot, 1 forward, anything else ping pong.
SampleLoopMode loop_mode_from_byte(uint8_t byte) noexcept;

// A region of base frames [start, end), never empty.
struct SampleRegion {
    uint64_t start = 0;
    uint64_t end = 1;

    bool operator==(const SampleRegion&) const = default;
};

// The region of `frames` base frames that the start and end fractions select: a non-finite
// start counts as 0 and end as 1, both are held within [0, 1]; start = min(floor(s N), N - 1),
// end = min(floor(e N), N) when that lies past start, else start + 1. No frames is a broken
// invariant and stops the program.
SampleRegion sample_region(uint64_t frames, float start_fraction, float end_fraction) noexcept;

// `value` taken into [0, period) by the floating-point remainder, plus |period| when that is
// negative; a value already inside stays as it is.
double wrap_into(double value, double period) noexcept;

struct SamplePlayerParameters {
    float region_start = 0.0f; // fraction of the sample
    float region_end = 1.0f;
    float note_start = 0.0f;    // where a start begins within the region, 0..1
    float overlap = 0.0f;       // forward-loop cross-fade, ms
    float overlap_curve = 1.0f; // 0 linear .. 1 raised cosine
    uint8_t loop_mode = 0;      // SampleLoopMode as a byte (above 2 reads as ping pong)
    bool restart_on_note = true;
    bool freeze = false;

    bool operator==(const SamplePlayerParameters&) const = default;
};

struct SamplePlayerFrame {
    double position = 0.0; // the cursor this frame was read at, before advancing
    float left = 0.0f;
    float right = 0.0f;
    bool ended = false;

    bool operator==(const SamplePlayerFrame&) const = default;
};

class SamplePlayer {
public:
    // The rate scale is the sample's rate over the output rate (48000 when not finite, else
    // held within 8000..=1536000). The region starts as the whole sample.
    static SamplePlayer create(PlanHandle<PreparedSample> sample, float output_rate) noexcept;

    SamplePlayer(SamplePlayer&&) noexcept = default;
    SamplePlayer& operator=(SamplePlayer&&) noexcept = default;

    // One output frame. `rate` is in base frames per output frame at the sample's own rate
    // (1 plays it at its pitch); `displacement` moves the read position by that fraction of
    // the region without moving the cursor.
    SamplePlayerFrame render(const SamplePlayerParameters& parameters, double rate,
                             float displacement, bool gate, bool trigger) noexcept;

    // The next render treats this as a rising gate (a note started with the gate input left
    // unconnected).
    void request_note_start() noexcept { note_start_ = true; }
    // Back to the state of construction: position, loop and cross-fade state, latches and
    // flags; the sample and the rate scale stay.
    void clear() noexcept;
    // Checkpoint copy of a twin player's playback state (the sample stays this player's own).
    void copy_state_from(const SamplePlayer& other) noexcept;

    // Started and not ended.
    bool playing() const noexcept { return active_ && !ended_; }
    bool active() const noexcept { return active_; }
    bool ended() const noexcept { return ended_; }
    double cursor() const noexcept { return cursor_; }
    double travel() const noexcept { return travel_; }
    SampleRegion region() const noexcept { return {region_start_, region_end_}; }
    double rate_scale() const noexcept { return rate_scale_; }
    const PreparedSample& sample() const noexcept { return sample_.get(); }

private:
    SamplePlayer(PlanHandle<PreparedSample> sample, double rate_scale) noexcept;

    // Whether this call starts playback; updates the latches.
    bool decide_start(bool gate, bool trigger, bool restart_on_note) noexcept;
    void follow_region(SampleRegion region, uint8_t loop_mode) noexcept;
    void advance(double rate, double overlap_frames) noexcept;

    uint64_t region_start_ = 0;
    uint64_t region_end_ = 1;
    double rate_scale_ = 1.0;
    double cursor_ = 0.0;
    double travel_ = 0.0;
    PlanHandle<PreparedSample> sample_;
    uint8_t loop_mode_ = 0;
    bool active_ = false;
    bool ended_ = false;
    bool note_start_ = false;
    bool last_gate_ = false;
    bool last_trigger_ = false;
};

} // namespace synth_core::sample
