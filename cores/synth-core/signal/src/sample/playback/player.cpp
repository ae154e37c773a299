/*
 * Plays one sample region as a one-shot, a forward loop with crossfade, or a ping-pong loop, and
 * provides the region and wrapping helpers that the grain code shares. For each frame, render
 * resolves the region, starts playback or adapts the cursor to a changed region, reads the sample,
 * blends the loop seam and finally advances. cursor_ is the position in source frames, while
 * travel_ is the distance along the there-and-back path and so also holds the ping-pong direction.
 */
#include "synth_core/signal/sample/playback/player.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include "base_core/numbers.hpp"

namespace synth_core::sample {

namespace {

using base_core::PI;
constexpr double MAX_READ_RATE = 1e6;
constexpr double MAX_OVERLAP_MS = 2000.0;
constexpr double MAX_DISPLACEMENT = 4.0;

double finite_or(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace

// fmod keeps the sign of the value, so a negative remainder is lifted by one period: -3 with
// period 10 gives 7. A tiny negative value can round up to the period itself, and a period of 0
// gives NaN for any value, so callers have to exclude it.
double wrap_into(double value, double period) noexcept {
    if (value >= 0.0 && value < period) {
        return value;
    }
    const double m = std::fmod(value, period);
    return m < 0.0 ? m + std::fabs(period) : m;
}

SampleLoopMode loop_mode_from_byte(uint8_t byte) noexcept {
    if (byte == 0) {
        return SampleLoopMode::OneShot;
    }
    return byte == 1 ? SampleLoopMode::Forward : SampleLoopMode::PingPong;
}

SampleRegion sample_region(uint64_t frames, float start_fraction, float end_fraction) noexcept {
    base_core::check(frames != 0,
                     "prepared sample has frames: sample region requires source frames");
    const double s = std::clamp(finite_or(start_fraction, 0.0), 0.0, 1.0);
    const double e = std::clamp(finite_or(end_fraction, 1.0), 0.0, 1.0);
    const auto n = static_cast<double>(frames);
    // A start fraction of 1 would point past the last frame, so it is held to frames - 1.
    const uint64_t start = std::min(static_cast<uint64_t>(std::floor(s * n)), frames - 1);
    const auto end = static_cast<uint64_t>(std::floor(e * n));
    return end > start ? SampleRegion{start, std::min(end, frames)}
                       : SampleRegion{start, start + 1};
}

SamplePlayer SamplePlayer::create(PlanHandle<PreparedSample> sample, float output_rate) noexcept {
    const double rate = std::isfinite(output_rate)
                            ? std::clamp(static_cast<double>(output_rate), 8000.0, 1536000.0)
                            : 48000.0;
    // Has to be computed before the handle is moved into the player.
    const double scale = static_cast<double>(sample->sample_rate()) / rate;
    return SamplePlayer(std::move(sample), scale);
}

// region_end_ reads the parameter, so it must be declared before sample_, whose initialiser moves
// the handle away.
SamplePlayer::SamplePlayer(PlanHandle<PreparedSample> sample, double rate_scale) noexcept
    : region_end_(sample->frames()), rate_scale_(rate_scale), sample_(std::move(sample)) {}

void SamplePlayer::clear() noexcept {
    region_start_ = 0;
    region_end_ = sample_->frames();
    cursor_ = 0.0;
    travel_ = 0.0;
    loop_mode_ = 0;
    active_ = false;
    ended_ = false;
    note_start_ = false;
    last_gate_ = false;
    last_trigger_ = false;
}

// Finds the edges that start playback. A rising trigger starts it whatever the gate does. A note,
// meaning a pending note_start_ or a rising gate, starts it only if restart_on_note is set or
// active_ is false; otherwise the running cursor carries on. It must run once per frame, because
// it stores the gate and trigger levels for the next comparison.
bool SamplePlayer::decide_start(bool gate, bool trigger, bool restart_on_note) noexcept {
    const bool rising_trigger = trigger && !last_trigger_;
    bool start = false;
    bool restart_check = false;
    if (note_start_) {
        note_start_ = false;
        last_gate_ = gate;
        start = rising_trigger;
        restart_check = !rising_trigger;
    } else if (gate) {
        start = rising_trigger;
        restart_check = !rising_trigger && !last_gate_;
    } else {
        start = rising_trigger;
    }
    if (restart_check && (restart_on_note || !active_)) {
        start = true;
    }
    last_gate_ = gate;
    last_trigger_ = trigger;
    return start;
}

// Fits a running cursor to a new region or loop mode. It compares against the stored values, so
// render must call it before overwriting them.
void SamplePlayer::follow_region(SampleRegion region, uint8_t loop_mode) noexcept {
    if (region.start == region_start_ && region.end == region_end_ && loop_mode == loop_mode_) {
        return;
    }
    // The test before subtracting keeps the unsigned result from wrapping below zero.
    const auto old_span =
        static_cast<double>(region_end_ > region_start_ + 1 ? region_end_ - region_start_ - 1 : 0);
    const bool returning =
        loop_mode_from_byte(loop_mode_) == SampleLoopMode::PingPong && travel_ > old_span;
    const auto start = static_cast<double>(region.start);
    const auto last = static_cast<double>(region.end - 1);
    cursor_ = std::clamp(cursor_, start, last);
    // Rebuilds travel_ so that the position and the ping-pong direction survive. For a new region
    // 100 to 200 and cursor 150 on the way back, travel_ becomes 2 * 99 - 50 = 148, which folds to
    // 150 again.
    travel_ = returning ? 2.0 * (last - start) - (cursor_ - start) : cursor_ - start;
}

SamplePlayerFrame SamplePlayer::render(const SamplePlayerParameters& parameters, double rate,
                                       float displacement, bool gate, bool trigger) noexcept {
    const PreparedSample& sample = sample_.get();
    const SampleRegion region =
        sample_region(sample.frames(), parameters.region_start, parameters.region_end);
    // Normalised, so that two different bytes for the same mode, such as 2 and 7, do not count as
    // a change.
    const uint8_t loop_mode = static_cast<uint8_t>(loop_mode_from_byte(parameters.loop_mode));
    const double r =
        std::isfinite(rate) ? std::clamp(rate, -MAX_READ_RATE, MAX_READ_RATE) * rate_scale_ : 0.0;
    const auto start = static_cast<double>(region.start);
    const auto end = static_cast<double>(region.end);

    if (decide_start(gate, trigger, parameters.restart_on_note)) {
        const double offset = std::clamp(finite_or(parameters.note_start, 0.0), 0.0, 1.0);
        // Backward playback measures the offset from the other end: with offset 0, region 100 to
        // 200 starts at 199 instead of 100.
        const double f = r < 0.0 ? 1.0 - offset : offset;
        cursor_ = start + (end - start - 1.0) * f;
        travel_ = cursor_ - start;
        active_ = true;
        ended_ = false;
    } else {
        follow_region(region, loop_mode);
    }
    region_start_ = region.start;
    region_end_ = region.end;
    loop_mode_ = loop_mode;

    // Holds the cursor and end flag from before the advance, so an end reached in this call is
    // reported by the next one.
    SamplePlayerFrame frame{cursor_, 0.0f, 0.0f, ended_};
    if (!active_ || ended_) {
        return frame;
    }

    const double span = end - start - 1.0;
    const double overlap_ms = std::clamp(finite_or(parameters.overlap, 0.0), 0.0, MAX_OVERLAP_MS);
    // Displacement counts in region spans and shifts only the reads; the cursor and the loop logic
    // do not see it.
    const double shift =
        std::clamp(finite_or(displacement, 0.0), -MAX_DISPLACEMENT, MAX_DISPLACEMENT) * span;
    // Converted to source frames: 10 ms at 44100 Hz is 441. The cap at half the region keeps the
    // loop length in advance above zero.
    const double overlap = std::min((end - start) / 2.0, static_cast<double>(sample.sample_rate()) *
                                                             overlap_ms / 1000.0);
    StereoFrame out = sample.read(cursor_ + shift, r);

    if (loop_mode == static_cast<uint8_t>(SampleLoopMode::Forward) && overlap > 0.0) {
        bool crossing = false;
        double partner = 0.0;
        double t = 0.0;
        // Near the seam a second read blends in from the other end of the loop. With region 0 to
        // 1000, overlap 100 and cursor 950, the partner is at 50 and t is 0.5. At 1000 the partner
        // reaches 100, just where advance sends the cursor, so the jump is not heard as a break.
        if (r >= 0.0 && cursor_ >= end - overlap) {
            crossing = true;
            partner = start + (cursor_ - (end - overlap));
            t = cursor_ - (end - overlap);
        } else if (r < 0.0 && cursor_ < start + overlap) {
            crossing = true;
            partner = (end - overlap) + (cursor_ - start);
            t = start + overlap - cursor_;
        }
        if (crossing) {
            t = t / overlap;
            const double c = std::clamp(finite_or(parameters.overlap_curve, 1.0), 0.0, 1.0);
            // Mixes a raised cosine (curve 1) with a straight line (curve 0). At t = 0.25 these
            // give about 0.146 and 0.25; both run from 0 to 1 across the overlap.
            const double g = c * (0.5 - 0.5 * std::cos(PI * t)) + (1.0 - c) * t;
            const StereoFrame other = sample.read(partner + shift, r);
            out.left = static_cast<float>((1.0 - g) * static_cast<double>(out.left) +
                                          g * static_cast<double>(other.left));
            out.right = static_cast<float>((1.0 - g) * static_cast<double>(out.right) +
                                           g * static_cast<double>(other.right));
        }
    }
    frame.left = out.left;
    frame.right = out.right;

    // A frozen player goes on sounding from the same cursor.
    if (!parameters.freeze) {
        advance(r, overlap);
    }
    return frame;
}

// Uses the region and loop mode that render has just stored. The overlap must be the one used for
// the crossfade, or the jump would miss the partner's position.
void SamplePlayer::advance(double r, double overlap) noexcept {
    const auto start = static_cast<double>(region_start_);
    const auto end = static_cast<double>(region_end_);
    switch (loop_mode_from_byte(loop_mode_)) {
    case SampleLoopMode::OneShot:
        cursor_ += r;
        if (cursor_ < start || cursor_ >= end) {
            ended_ = true;
        }
        break;
    case SampleLoopMode::Forward: {
        cursor_ += r;
        const double length = end - start - overlap;
        if (cursor_ >= end) {
            // The loop restarts after the overlap, since the crossfade has already played that
            // part.
            cursor_ = start + overlap + wrap_into(cursor_ - end, length);
        } else if (cursor_ < start) {
            cursor_ = (end - overlap) - wrap_into(start - cursor_, length);
            // Without overlap a whole number of loops lands on `end`, which is outside the
            // half-open region, so it becomes the equivalent `start`.
            if (cursor_ == end) {
                cursor_ = start;
            }
        }
        break;
    }
    case SampleLoopMode::PingPong: {
        const double span = end - start - 1.0;
        // A one-frame region would have period 0, and wrapping by it would give NaN.
        if (span == 0.0) {
            cursor_ = start;
            travel_ = 0.0;
            break;
        }
        const double period = 2.0 * span;
        travel_ = wrap_into(travel_ + r, period);
        // Folds the way back: for region 100 to 200, travel 103 gives offset 198 - 103 = 95,
        // position 195.
        cursor_ = start + (travel_ <= span ? travel_ : period - travel_);
        break;
    }
    }
}

// The sample handle is not copied. Cursor and region are in source frames, so they fit only a
// receiver whose sample has the same layout.
void SamplePlayer::copy_state_from(const SamplePlayer& other) noexcept {
    region_start_ = other.region_start_;
    region_end_ = other.region_end_;
    rate_scale_ = other.rate_scale_;
    cursor_ = other.cursor_;
    travel_ = other.travel_;
    loop_mode_ = other.loop_mode_;
    active_ = other.active_;
    ended_ = other.ended_;
    note_start_ = other.note_start_;
    last_gate_ = other.last_gate_;
    last_trigger_ = other.last_trigger_;
}

} // namespace synth_core::sample
