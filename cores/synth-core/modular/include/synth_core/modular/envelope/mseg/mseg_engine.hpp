#pragma once

#include "synth_core/modular/nodes/ramps/segment_ramp.hpp"
#include "synth_core/modular/patch/parameters/parameter_storage.hpp"

#include <cstdint>
#include <type_traits>
#include <vector>

// The breakpoint envelope behind the function generator node: up to 64 timed glides, each from
// the present value to its segment's target along expm1(c k / n) / expm1(c), with an optional
// loop, hold point and release segment, in a one-shot or a gated mode. The binary32 form keeps
// its segments and settings in f32 and steps the curve by a compensated recurrence in f64; the
// binary64 form keeps them in f64 and takes each sample from the double-double segment ramp.
// Nothing here allocates after construction.
namespace synth_core::envelope {

enum class MsegLoopMode : uint8_t { Off = 0, WhileGate = 1, Always = 2 };

// The engine's settings in the width of its form.
template <class Value> struct MsegSettings {
    Value initial_value = 0;
    Value time_scale = 1; // multiplier of every segment time
    MsegLoopMode loop_mode = MsegLoopMode::Off;
    uint8_t loop_start = 0;
    uint8_t loop_end = 0; // inclusive
    bool hold_enabled = false;
    uint8_t hold_segment = 255; // zero-based; wraps to 255 when the hold is off
    uint8_t release_start = 0;  // the segment count completes the envelope
    bool restart_from_initial = false;

    bool operator==(const MsegSettings&) const = default;
};

// One flag per byte: gate, trigger, reset, freeze.
struct MsegFlags {
    static constexpr uint32_t GATE = 1u << 0;
    static constexpr uint32_t TRIGGER = 1u << 8;
    static constexpr uint32_t RESET = 1u << 16;
    static constexpr uint32_t FREEZE = 1u << 24;
};

enum class MsegState : uint8_t { Idle = 0, Running = 1, Holding = 2, Stalled = 3, Finished = 4 };

// What one sample reports.
struct MsegStep {
    double value = 0.0;
    double progress = 0.0; // 0..1 through the segment; 1 holding or finished; 0 idle or stalled
    bool segment_present = false;
    uint8_t segment_index = 0;
    bool active = false; // running, holding or stalled
    bool segment_ended = false;
    bool looped = false;
    bool finished = false;
    bool stalled = false;

    bool operator==(const MsegStep&) const = default;
};

// The binary32 form's glide: the compensated curve recurrence of the envelopes, in f64.
struct MsegCurveGlide {
    double start = 0.0;
    double target = 0.0;
    double progress = 0.0;
    double compensation = 0.0;
    double growth = 0.0;    // C
    double increment = 0.0; // D

    static MsegCurveGlide create(double start, double target, uint64_t samples,
                                 float curvature) noexcept;
    double next() noexcept;

    bool operator==(const MsegCurveGlide&) const = default;
};

// Samples of a segment: ceil(time x scale x rate / 1000), 0 for no time, saturating.
uint64_t mseg_segment_length(double time_ms, double time_scale, double sample_rate) noexcept;

// Value is float for the binary32 form and double for the binary64 form.
template <class Value> class MsegEngine {
public:
    static_assert(std::is_same_v<Value, float> || std::is_same_v<Value, double>);
    using Settings = MsegSettings<Value>;
    using Segment = std::conditional_t<std::is_same_v<Value, float>, modular::patch::SegmentEntry32,
                                       modular::patch::SegmentValues>;
    using Glide = std::conditional_t<std::is_same_v<Value, float>, MsegCurveGlide,
                                     modular::nodes::SegmentRamp>;
    static constexpr std::size_t MAX_SEGMENTS = 64;

    // Idle at the sanitised initial value. A non-finite rate becomes 48000, others are held
    // within 8000..=1536000; the segments are sanitised as a segment change would; more than
    // 64 segments end the program.
    static MsegEngine create(float sample_rate, bool gated, std::vector<Segment> segments,
                             const Settings& settings);

    // Changes segment `index` (sanitised); false when there is no such segment.
    bool set_segment(std::size_t index, Value time, Value value, Value curvature) noexcept;
    void apply_settings(const Settings& settings) noexcept;
    // One sample under the flags (`MsegFlags` bits).
    MsegStep advance(uint32_t flags) noexcept;
    // Begins at segment 0 (from the initial value when restart-from-initial is set).
    void start() noexcept;
    // The gate fell.
    void release() noexcept;
    // A note start with the gate taken as high: `start` with the last gate set.
    void start_gated() noexcept;
    // Idle at the initial value: the curve state, the edge flags and the released flag cleared.
    void idle() noexcept;
    // A checkpoint copy from an engine of the same program (same segment count).
    void copy_state_from(const MsegEngine& other) noexcept;

    MsegState state() const noexcept { return state_; }
    uint8_t current_segment() const noexcept { return current_; }
    double value() const noexcept { return value_; }
    uint64_t elapsed() const noexcept { return elapsed_; }
    uint64_t length() const noexcept { return length_; }
    bool released() const noexcept { return released_; }
    bool gated() const noexcept { return gated_; }
    const Settings& settings() const noexcept { return settings_; }
    const std::vector<Segment>& segments() const noexcept { return segments_; }
    double sample_rate() const noexcept { return sample_rate_; }

private:
    void settle(bool& ended, bool& looped) noexcept;
    void next_segment(uint8_t done, bool& looped) noexcept;
    void enter_segment(std::size_t index) noexcept;
    void replan_current() noexcept;
    void plan_glide() noexcept;
    uint64_t length_of(std::size_t index) const noexcept;
    Settings sanitised(const Settings& raw) const noexcept;
    bool same_settings(const Settings& a, const Settings& b) const noexcept;
    MsegStep report(bool ended, bool looped) const noexcept;

    Glide glide_{};
    std::vector<Segment> segments_;
    double sample_rate_ = 48000.0;
    double value_ = 0.0;
    uint64_t elapsed_ = 0;
    uint64_t length_ = 0;
    Settings settings_{};
    MsegState state_ = MsegState::Idle;
    uint8_t current_ = 0;
    bool gated_ = false;
    bool last_gate_ = false;
    bool last_trigger_ = false;
    bool last_reset_ = false;
    bool released_ = false;
};

extern template class MsegEngine<float>;
extern template class MsegEngine<double>;

} // namespace synth_core::envelope
