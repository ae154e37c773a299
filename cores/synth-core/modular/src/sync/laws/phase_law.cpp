/*
 * Advances a leader and a follower phase clock by one sample and applies a sync action to the
 * follower at the moment of an event. The leader moves first, since its wrap may be that event.
 * With an event the follower runs up to it, is changed, then runs the rest of the sample, giving
 * two pieces; otherwise it gives one. Both clocks use the sample rate as their period, so a
 * frequency in hertz is directly the advance per sample.
 */
#include "synth_core/modular/sync/laws/phase_law.hpp"

#include "synth_core/modular/sync/laws/phase_clock.hpp"
#include "synth_core/modular/sync/laws/wave.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::sync {

namespace {

double clamped_rate(float sample_rate) noexcept {
    if (!std::isfinite(sample_rate)) {
        return 48000.0;
    }
    return std::clamp(static_cast<double>(sample_rate), 8000.0, 1536000.0);
}

double bounded_frequency(double frequency, double limit) noexcept {
    return std::clamp(std::isfinite(frequency) ? frequency : 440.0, -limit, limit);
}

// The pulled fraction: f moved by `pull` of the shorter way round to `target`.
double soft_fraction(double f, double target, double pull) noexcept {
    // A full pull returns the target itself, free of rounding.
    if (pull == 1.0) {
        return target;
    }
    // The distance is reduced to 0..1 and then to the shorter way: from 0.9 to 0.1 it is 0.2, and
    // a pull of 0.25 gives 0.95. A distance of exactly 0.5 goes forward.
    double d = target - f;
    d -= std::floor(d);
    if (d > 0.5) {
        d -= 1.0;
    }
    return laws::wave::wrap(f + pull * d);
}

} // namespace

SyncPhaseState SyncPhaseState::create(float sample_rate, double leader_start,
                                      double follower_start) noexcept {
    SyncPhaseState state;
    const double rate = clamped_rate(sample_rate);
    // The clamped rate came from a float or is a whole number a float holds exactly, so this cast
    // loses nothing and agrees with the clocks' periods.
    state.sample_rate = static_cast<float>(rate);
    state.leader.period = rate;
    state.follower.period = rate;
    state.restart(leader_start, follower_start);
    return state;
}

void SyncPhaseState::restart(double leader_start, double follower_start) noexcept {
    leader.place(leader_start);
    follower.place(follower_start);
    direction = 1;
}

SyncPhaseFrame SyncStep::frame() const noexcept {
    SyncPhaseFrame frame;
    frame.event = split;
    frame.event_time = split_time;
    frame.reset_phase = fraction_after_action;
    frame.start_phase = follower_start_fraction;
    frame.segment_count = piece_count;
    for (uint64_t i = 0; i < piece_count && i < 2; ++i) {
        const SyncPiece& piece = pieces[i];
        frame.segments[i] = {piece.begin, piece.end, piece.start_fraction, piece.increment};
    }
    return frame;
}

SyncStep SyncPhaseLaw::step(SyncPhaseState& state, const SyncControls& controls,
                            const SyncDrive& drive) noexcept {
    // A non-finite target counts as 0, a non-finite pull as a full one.
    const double target = laws::wave::wrap(controls.target);
    const double pull =
        std::isfinite(controls.soft_pull) ? std::clamp(controls.soft_pull, 0.0, 1.0) : 1.0;
    const double rate = static_cast<double>(state.sample_rate);
    // Below half a period per sample, so a clock can wrap at most once in a step: 21600 Hz at a
    // rate of 48000.
    const double limit = 0.45 * rate;
    base_core::check(!std::isnan(limit), "sync law needs a sample rate");
    const double leader_hz = bounded_frequency(drive.leader_frequency, limit);
    const double follower_hz = bounded_frequency(drive.follower_frequency, limit);

    SyncStep step;
    const ClockAdvance leader = state.leader.advance_until_wrap(leader_hz, 1.0);
    step.leader_wrapped = leader.wrapped;
    step.leader_wrap_time = leader.wrapped ? leader.wrap_time : 1.0;
    step.leader_wrap_direction = leader.wrapped ? leader.wrap_direction : 0;
    step.leader_start_fraction = leader.start_fraction;
    step.leader_end_fraction = leader.end_fraction;

    const auto mode = static_cast<SyncMode>(controls.mode);
    // A soft pull of 0 would change nothing, so it does not split the sample.
    const bool acting = mode == SyncMode::Hard || mode == SyncMode::Reverse ||
                        (mode == SyncMode::Soft && pull != 0.0);
    bool split = false;
    double time = 0.0;
    if (acting && drive.source == SyncSource::LeaderWrap && leader.wrapped) {
        split = true;
        time = leader.wrap_time;
    } else if (acting && drive.source == SyncSource::ExternalEvent &&
               std::isfinite(drive.event_time) && drive.event_time >= 0.0 &&
               drive.event_time <= 1.0) {
        split = true;
        time = drive.event_time;
    }

    const int8_t before = state.direction;
    step.direction_before = before;
    const double increment_before = follower_hz / rate * before;
    if (!split) {
        const ClockAdvance follower = state.follower.advance_until_wrap(follower_hz * before, 1.0);
        step.follower_start_fraction = follower.start_fraction;
        step.follower_end_fraction = follower.end_fraction;
        step.direction_after = before;
        step.pieces[0] = {0.0, 1.0, follower.start_fraction, increment_before};
        step.piece_count = 1;
        return step;
    }

    // Follower at 0.5, 12000 Hz at 48000, hard event at 0.4, target 0: the first leg ends at 0.6,
    // the second starts from 0, covers 0.6 x 0.25 and ends at 0.15.
    const ClockAdvance first = state.follower.advance_until_wrap(follower_hz * before, time);
    const double f = laws::wave::wrap(std::min(first.end_fraction, LARGEST_FRACTION));
    double after = f;
    switch (mode) {
    case SyncMode::Hard:
        after = target;
        // A hard sync also undoes an earlier reversal.
        state.direction = 1;
        break;
    case SyncMode::Reverse:
        state.direction = static_cast<int8_t>(-before);
        break;
    default:
        after = soft_fraction(f, target, pull);
        break;
    }
    // A reversal keeps the clock's double-double position, because rebuilding it from the rounded
    // fraction could lose its low bits.
    if (mode != SyncMode::Reverse) {
        state.follower.phase = DoubleDouble::two_product(after, state.follower.period);
    }
    const int8_t direction = state.direction;
    const ClockAdvance second =
        state.follower.advance_until_wrap(follower_hz * direction, 1.0 - time);

    step.split = true;
    step.split_time = time;
    step.fraction_before_action = f;
    step.fraction_after_action = after;
    step.direction_after = direction;
    step.follower_start_fraction = first.start_fraction;
    step.follower_end_fraction = second.end_fraction;
    step.pieces[0] = {0.0, time, first.start_fraction, increment_before};
    step.pieces[1] = {time, 1.0, after, follower_hz / rate * direction};
    step.piece_count = 2;
    return step;
}

} // namespace synth_core::sync
