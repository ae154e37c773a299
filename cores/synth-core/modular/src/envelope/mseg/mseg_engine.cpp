/*
 * Runs an envelope made of up to 64 segments, giving one value per advance call. Each call turns
 * gate, trigger and reset levels into edges, which start, release or reset the engine, and then
 * moves the current glide by one sample. At a segment's end, hold and loop settings decide what
 * comes next, and segments without length are passed within the same call. Edits to segments or
 * settings can arrive mid-run and replan the glide from the present value. Segments and settings
 * are stored in sanitised form, which the stepping code relies on.
 */
#include "synth_core/modular/envelope/mseg/mseg_engine.hpp"

#include "synth_core/voices/envelope/contour.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synth_core::envelope {

namespace {

// The f32 value nearest 0.001, the lowest time scale in both forms.
constexpr double LOWEST_TIME_SCALE = 0.0010000000474974513;
constexpr double HIGHEST_TIME_SCALE = 1000.0;
constexpr double VALUE_LIMIT = 1000000.0;

template <class Value> Value sanitised_initial(Value v) noexcept {
    if (!std::isfinite(v)) {
        return 0;
    }
    return std::clamp(v, static_cast<Value>(-VALUE_LIMIT), static_cast<Value>(VALUE_LIMIT));
}

// A non-finite scale becomes 1, which leaves the segment times as written.
template <class Value> Value sanitised_scale(Value v) noexcept {
    if (!std::isfinite(v)) {
        return 1;
    }
    return std::clamp(v, static_cast<Value>(LOWEST_TIME_SCALE),
                      static_cast<Value>(HIGHEST_TIME_SCALE));
}

} // namespace

MsegCurveGlide MsegCurveGlide::create(double start, double target, uint64_t samples,
                                      float curvature) noexcept {
    const CurveCoefficients curve = CurveCoefficients::of(curvature, samples);
    return {start, target, 0.0, 0.0, curve.c, curve.d};
}

// Compensated summation: the rounding error of each addition is kept and subtracted from the next
// step, so long segments don't drift. Regrouping these expressions algebraically would cancel the
// correction. The clamp limits the output to the span from start to target, while the stored
// progress stays unclamped.
double MsegCurveGlide::next() noexcept {
    const double g = growth * progress + increment - compensation;
    const double next = progress + g;
    compensation = (next - progress) - g;
    progress = next;
    return std::clamp(progress, 0.0, 1.0) * (target - start) + start;
}

// Rounds up, so a positive time lasts at least one sample: 10 ms at 48000 Hz is 480, and 0.01 ms
// is 0.48, which becomes 1. The negated test also sends NaN to 0.
uint64_t mseg_segment_length(double time_ms, double time_scale, double sample_rate) noexcept {
    const double x = time_ms * time_scale * sample_rate / 1000.0;
    if (!(x > 0.0)) {
        return 0;
    }
    // The limit is 2^64. Converting a double that large to uint64_t is undefined, so the length
    // stops at the maximum.
    if (x >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(std::ceil(x));
}

template <class Value>
MsegEngine<Value> MsegEngine<Value>::create(float sample_rate, bool gated,
                                            std::vector<Segment> segments,
                                            const Settings& settings) {
    // The limit matters beyond storage: settle marks visited segments in one 64-bit mask.
    base_core::check(segments.size() <= MAX_SEGMENTS, "function generator holds 64 segments");
    MsegEngine engine;
    engine.sample_rate_ = std::isfinite(sample_rate)
                              ? std::clamp(static_cast<double>(sample_rate), 8000.0, 1536000.0)
                              : 48000.0;
    for (Segment& segment : segments) {
        segment = modular::patch::SegmentTable::sanitise(segment);
    }
    engine.segments_ = std::move(segments);
    engine.gated_ = gated;
    // Has to follow the assignment of the segments, since the index limits depend on their count.
    engine.settings_ = engine.sanitised(settings);
    engine.value_ = static_cast<double>(engine.settings_.initial_value);
    return engine;
}

// With 4 segments, a loop index of 9 becomes 3 and a release start of 9 becomes 4, one past the
// end, which finishes the envelope on release. A hold segment outside the table turns holding off
// and isn't moved to another segment.
template <class Value>
typename MsegEngine<Value>::Settings
MsegEngine<Value>::sanitised(const Settings& raw) const noexcept {
    Settings s = raw;
    const std::size_t count = segments_.size();
    const auto last = static_cast<uint8_t>(count == 0 ? 0 : count - 1);
    s.initial_value = sanitised_initial(raw.initial_value);
    s.time_scale = sanitised_scale(raw.time_scale);
    s.loop_start = std::min(raw.loop_start, last);
    s.loop_end = std::min(raw.loop_end, last);
    s.release_start = std::min(raw.release_start, static_cast<uint8_t>(count));
    s.hold_enabled = raw.hold_enabled && raw.hold_segment < count;
    return s;
}

// The hold segment is compared only when holding is on, since it has no effect otherwise.
template <class Value>
bool MsegEngine<Value>::same_settings(const Settings& a, const Settings& b) const noexcept {
    return a.initial_value == b.initial_value && a.time_scale == b.time_scale &&
           a.loop_mode == b.loop_mode && a.loop_start == b.loop_start && a.loop_end == b.loop_end &&
           a.hold_enabled == b.hold_enabled &&
           (!a.hold_enabled || a.hold_segment == b.hold_segment) &&
           a.release_start == b.release_start && a.restart_from_initial == b.restart_from_initial;
}

template <class Value> uint64_t MsegEngine<Value>::length_of(std::size_t index) const noexcept {
    return mseg_segment_length(static_cast<double>(segments_[index].time),
                               static_cast<double>(settings_.time_scale), sample_rate_);
}

template <class Value> void MsegEngine<Value>::plan_glide() noexcept {
    // Covers what is left of the segment: with length 480 and 120 samples elapsed, the glide gets
    // 360. The minimum of 1 keeps the curve from being planned over zero samples.
    const uint64_t samples = std::max<uint64_t>(length_ > elapsed_ ? length_ - elapsed_ : 0, 1);
    const Segment& segment = segments_[current_];
    glide_ = Glide::create(value_, static_cast<double>(segment.value), samples, segment.curve);
}

template <class Value> void MsegEngine<Value>::enter_segment(std::size_t index) noexcept {
    // An index past the table ends the envelope. The value and current_ stay as they were, so the
    // output rests where the last segment left it.
    if (index >= segments_.size()) {
        state_ = MsegState::Finished;
        return;
    }
    elapsed_ = 0;
    state_ = MsegState::Running;
    current_ = static_cast<uint8_t>(index);
    length_ = length_of(index);
    plan_glide();
}

// Keeps elapsed_, so the segment goes on from the present value. If the new length is already used
// up, the next settle ends the segment at once.
template <class Value> void MsegEngine<Value>::replan_current() noexcept {
    length_ = length_of(current_);
    plan_glide();
}

template <class Value> void MsegEngine<Value>::start() noexcept {
    // Without this setting a restart glides from the present value, which avoids a jump when a
    // sounding envelope is retriggered.
    if (settings_.restart_from_initial) {
        value_ = static_cast<double>(settings_.initial_value);
    }
    released_ = false;
    elapsed_ = 0;
    if (segments_.empty()) {
        state_ = MsegState::Finished;
        return;
    }
    enter_segment(0);
}

template <class Value> void MsegEngine<Value>::start_gated() noexcept {
    // Marks the gate as already high, so the next advance with the gate on sees no rising edge and
    // doesn't start again.
    last_gate_ = true;
    start();
}

// Also clears the remembered input levels, so a gate that is still high counts as a new edge on
// the next advance. Segments and settings are kept.
template <class Value> void MsegEngine<Value>::idle() noexcept {
    glide_ = Glide{};
    value_ = static_cast<double>(settings_.initial_value);
    elapsed_ = 0;
    length_ = 0;
    state_ = MsegState::Idle;
    current_ = 0;
    last_gate_ = false;
    last_trigger_ = false;
    last_reset_ = false;
    released_ = false;
}

template <class Value> void MsegEngine<Value>::next_segment(uint8_t done, bool& looped) noexcept {
    const Settings& s = settings_;
    // Holding is tested before looping, so a segment that is both the hold segment and the loop
    // end holds while the gate is on.
    if (last_gate_ && !released_ && s.hold_enabled && done == s.hold_segment) {
        state_ = MsegState::Holding;
        current_ = done;
        return;
    }
    const bool loop_allowed = s.loop_mode == MsegLoopMode::Always ||
                              (s.loop_mode == MsegLoopMode::WhileGate && last_gate_);
    // A loop end before the loop start turns looping off. Once released_ is set, even a loop in
    // Always mode is no longer taken.
    if (!released_ && s.loop_end >= s.loop_start && loop_allowed && done == s.loop_end) {
        looped = true;
        enter_segment(s.loop_start);
        return;
    }
    enter_segment(static_cast<std::size_t>(done) + 1);
}

template <class Value> void MsegEngine<Value>::release() noexcept {
    last_gate_ = false;
    const bool sounding = state_ == MsegState::Running || state_ == MsegState::Holding ||
                          state_ == MsegState::Stalled;
    // A gated engine jumps to its release segment and glides there from the present value. The
    // released flag keeps a second falling edge from entering the release again.
    if (gated_ && !released_ && sounding) {
        released_ = true;
        enter_segment(settings_.release_start);
        return;
    }
    if (state_ != MsegState::Stalled) {
        return;
    }
    const Settings& s = settings_;
    // An endless loop doesn't depend on the gate, so leaving the stall would only lead back into
    // it.
    if (!released_ && s.loop_end >= s.loop_start && s.loop_mode == MsegLoopMode::Always) {
        return;
    }
    // A loop that only the gate kept alive can be left from the next sample.
    enter_segment(current_);
}

// Leaves a hold whose conditions have ended, then passes through segments that have no samples
// left, without using up time.
template <class Value> void MsegEngine<Value>::settle(bool& ended, bool& looped) noexcept {
    if (state_ == MsegState::Holding) {
        const Settings& s = settings_;
        if (!released_ && last_gate_ && s.hold_enabled && current_ == s.hold_segment) {
            return;
        }
        next_segment(current_, looped);
    }
    uint64_t passed = 0;
    while (state_ == MsegState::Running && elapsed_ >= length_) {
        const uint64_t bit = uint64_t{1} << current_;
        // Meeting a segment twice in one call means the whole loop has no length. If segments 1
        // and 2 both last 0 ms and loop, the walk goes 1, 2, 1 and stalls there; without the mask
        // it would not end.
        if ((passed & bit) != 0) {
            state_ = MsegState::Stalled;
            return;
        }
        passed |= bit;
        value_ = static_cast<double>(segments_[current_].value);
        ended = true;
        next_segment(current_, looped);
    }
}

template <class Value> MsegStep MsegEngine<Value>::advance(uint32_t flags) noexcept {
    const bool gate = (flags & MsegFlags::GATE) != 0;
    const bool trigger = (flags & MsegFlags::TRIGGER) != 0;
    const bool reset = (flags & MsegFlags::RESET) != 0;
    const bool freeze = (flags & MsegFlags::FREEZE) != 0;
    const bool start_edge = (gate && !last_gate_) || (trigger && !last_trigger_);
    const bool falling = last_gate_ && !gate;
    const bool reset_edge = reset && !last_reset_;
    // The levels are stored before start or release runs, because next_segment reads last_gate_.
    // After a trigger with the gate low, the hold segment therefore doesn't hold.
    last_gate_ = gate;
    last_trigger_ = trigger;
    last_reset_ = reset;
    // Reset wins over a start in the same call. The gate level was already stored, so a gate held
    // through the reset needs a new rising edge to start again.
    if (reset_edge) {
        value_ = static_cast<double>(settings_.initial_value);
        state_ = MsegState::Idle;
        elapsed_ = 0;
        length_ = 0;
        glide_ = Glide{};
        released_ = false;
        return report(false, false);
    }

    if (start_edge) {
        start();
    } else if (falling) {
        release();
    }
    bool ended = false;
    bool looped = false;
    // Freezing stops time but not the edges above: a start or release still changes the state, and
    // the output waits until the freeze ends.
    if (!freeze) {
        settle(ended, looped);
        if (state_ == MsegState::Running) {
            ++elapsed_;
            value_ = glide_.next();
            if (elapsed_ >= length_) {
                // Lands exactly on the segment's value, whatever rounding the curve left. A
                // 480-sample segment reports it on its 480th step, and the second settle passes
                // any zero-length segments that follow in that same step.
                value_ = static_cast<double>(segments_[current_].value);
                ended = true;
                next_segment(current_, looped);
                settle(ended, looped);
            }
        }
    }
    return report(ended, looped);
}

template <class Value> MsegStep MsegEngine<Value>::report(bool ended, bool looped) const noexcept {
    MsegStep step;
    step.value = value_;
    switch (state_) {
    case MsegState::Running:
        // A length of 0 can be seen here when a start falls in a frozen call, since settle hasn't
        // passed the segment yet.
        step.progress =
            length_ == 0
                ? 0.0
                : std::min(static_cast<double>(elapsed_) / static_cast<double>(length_), 1.0);
        break;
    case MsegState::Holding:
    case MsegState::Finished:
        step.progress = 1.0;
        break;
    case MsegState::Idle:
    case MsegState::Stalled:
        break;
    }
    step.segment_present = state_ == MsegState::Running || state_ == MsegState::Holding ||
                           state_ == MsegState::Stalled;
    step.segment_index = current_;
    step.active = step.segment_present;
    step.segment_ended = ended;
    step.looped = looped;
    step.finished = state_ == MsegState::Finished;
    step.stalled = state_ == MsegState::Stalled;
    return step;
}

// Returns false just for an index outside the table. The comparison uses the sanitised segment, so
// an edit that sanitises to the stored one leaves a running glide alone.
template <class Value>
bool MsegEngine<Value>::set_segment(std::size_t index, Value time, Value value,
                                    Value curvature) noexcept {
    if (index >= segments_.size()) {
        return false;
    }
    const Segment next = modular::patch::SegmentTable::sanitise(Segment{time, value, curvature});
    const Segment old = segments_[index];
    if (next == old) {
        return true;
    }
    segments_[index] = next;
    switch (state_) {
    case MsegState::Stalled:
        // A change to any segment may give the loop a length, so the engine tries again; if
        // nothing has length, the next settle stalls it again.
        enter_segment(current_);
        break;
    case MsegState::Holding:
        // A new value makes the held segment run again toward it over its full length. Changes to
        // time or curve alone don't disturb the hold.
        if (index == current_ && next.value != old.value) {
            enter_segment(index);
        }
        break;
    case MsegState::Running:
        if (index == current_) {
            replan_current();
        }
        break;
    case MsegState::Idle:
    case MsegState::Finished:
        break;
    }
    return true;
}

template <class Value> void MsegEngine<Value>::apply_settings(const Settings& raw) noexcept {
    // The raw settings are compared first, which skips sanitising when nothing changed. The second
    // comparison catches raw values that are clamped to those already stored.
    if (same_settings(raw, settings_)) {
        return;
    }
    const Settings next = sanitised(raw);
    if (same_settings(next, settings_)) {
        return;
    }
    const bool scale_changed = next.time_scale != settings_.time_scale;
    settings_ = next;
    if (state_ == MsegState::Running) {
        // Of the settings, the time scale alone alters a running segment. Loop, hold and release
        // settings are read when a segment ends or the gate falls.
        if (scale_changed) {
            replan_current();
        }
    } else if (state_ == MsegState::Stalled) {
        enter_segment(current_);
    }
}

template <class Value> void MsegEngine<Value>::copy_state_from(const MsegEngine& other) noexcept {
    // Both engines must have the same segment count, because the copy writes into the existing
    // storage without resizing it.
    base_core::check(segments_.size() == other.segments_.size(),
                     "checkpoint function segment counts must match");
    std::copy(other.segments_.begin(), other.segments_.end(), segments_.begin());
    glide_ = other.glide_;
    sample_rate_ = other.sample_rate_;
    value_ = other.value_;
    elapsed_ = other.elapsed_;
    length_ = other.length_;
    settings_ = other.settings_;
    state_ = other.state_;
    current_ = other.current_;
    gated_ = other.gated_;
    last_gate_ = other.last_gate_;
    last_trigger_ = other.last_trigger_;
    last_reset_ = other.last_reset_;
    released_ = other.released_;
}

// The template bodies are defined in this source file, so other sources can link against just
// these two value types.
template class MsegEngine<float>;
template class MsegEngine<double>;

} // namespace synth_core::envelope
