/*
 * Produces the sound of the piano voices, frame by frame, and adds it to the caller's buffers. A
 * main voice is one of three kinds: a sum of decaying sine partials, a sample held in memory, or a
 * sample whose start is in memory and whose tail is streamed. The two sampled kinds share a tone
 * path of low-pass, envelope, width and pan. Streamed and auxiliary voices run their frame loops
 * on local copies of the stream state, which must be stored back before the endpoint is used
 * again. A voice is silent until started, and frees itself when its sound ends.
 */
#include "synth_core/voices/instruments/piano/piano_voices.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace synth_core::instruments::piano {

namespace {

using base_core::TWO_PI;
constexpr float CACHE_EPSILON = 1.1920929e-7f; // a fraction this small reads the frame itself
// The peak below which a modelled voice counts as finished. The decay multipliers in `tune` aim at
// the same value, since exp(-11.512925) is about 0.00001.
constexpr float MODELLED_PEAK_FLOOR = 0.00001f;

// Keeps a note's pitch offset within an octave either way; a non-finite offset means none.
float clamp_offset(float cents) noexcept {
    return std::isfinite(cents) ? std::clamp(cents, -1200.0f, 1200.0f) : 0.0f;
}

float unit_velocity(float velocity) noexcept {
    return std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
}

// The rate a sampled voice runs at: 48000 for a non-finite rate, at least 8000.
float voice_rate(float sample_rate) noexcept {
    return std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
}

// The square root keeps the summed power of both sides constant: a pan of 0.19 gives 0.9 on one
// side and about 1.091 on the other, whose squares add to 2. The 0.1 floor keeps either side from
// falling silent.
float pan_gain(float value) noexcept {
    return std::sqrt(std::isnan(value) ? 0.1f : std::max(0.1f, value));
}

// Below 2^53 a read position's frame (its floor) is its truncation, and frame counts convert
// to binary64 exactly: through signed integers, each is one instruction, where the unsigned
// conversions and the floor take a dozen on the baseline instruction set.
constexpr double EXACT_FRAMES = 9007199254740992.0;

// The frame a read position falls in: its floor, 0 below 0.
uint64_t frame_of(double position) noexcept {
    if (position < EXACT_FRAMES) {
        return position <= 0.0 ? 0 : static_cast<uint64_t>(static_cast<int64_t>(position));
    }
    return static_cast<uint64_t>(std::floor(position));
}

double frames_as_double(uint64_t frames) noexcept {
    return frames < uint64_t{1} << 53 ? static_cast<double>(static_cast<int64_t>(frames))
                                      : static_cast<double>(frames);
}

// Frames [first, end) of a voice's sample straight in memory, frame f's channels at
// left[(f - first) * stride] and right[(f - first) * stride]: the resident prefix (stride 1)
// or a run of the tail records already taken (a record's left and right, 4 floats apart).
// Empty where first == end.
struct FrameRun {
    uint64_t first = 0;
    uint64_t end = 0;
    const float* left = nullptr;
    const float* right = nullptr;
    std::size_t stride = 1;    // 1, or 4 for a run of records
    uint32_t first_record = 0; // the record of frame `first`, for a run of records

    // Does no range check: `frame` must lie in [first, end). In a run of records that begins at
    // frame 10, frame 12 is at offset 2 * 4 = 8.
    StereoFrame at(uint64_t frame) const noexcept {
        const std::size_t offset = static_cast<std::size_t>(frame - first) * stride;
        return {left[offset], right[offset]};
    }
};

// A streamed voice's read position in its sample, copied into locals for a frame loop and
// stored back after it: kept in the voice, every frame would store and load it again around
// the writes into the output, which might alias it. Frames come from the resident prefix and
// from the batch of tail records the endpoint has already taken (`frame_at_hand`); `source`
// gives up where a frame needs more (the ring itself, a wait, the stream's end), with the
// state as `next_frame` would leave it, so that the voice's own path takes that frame on.
struct HeldSource {
    piano_streaming::PianoFramesAtHand at_hand;
    piano_streaming::PianoStreamCursor cursor;
    uint32_t batch_next;
    double position;
    StereoFrame current;

    HeldSource(const piano_streaming::PianoStreamEndpoint& endpoint,
               const piano_streaming::PianoFramesAtHand& at_hand,
               const piano_streaming::PianoStreamCursor& cursor, double position,
               StereoFrame current) noexcept
        : at_hand(at_hand), cursor(cursor), batch_next(endpoint.batch_next), position(position),
          current(current) {}

    // Must run before the voice uses its endpoint or cursor again; otherwise frames already read
    // here would be taken a second time.
    void store(piano_streaming::PianoStreamEndpoint& to_endpoint,
               piano_streaming::PianoStreamCursor& to_cursor, double& to_position,
               StereoFrame& to_current) const noexcept {
        to_endpoint.batch_next = batch_next;
        to_cursor = cursor;
        to_position = position;
        to_current = current;
    }

    bool fetch() noexcept { return at_hand.fill(cursor, batch_next); }

    // The source at the position, interpolated between the two frames around it; false
    // where a frame is not at hand (the position then stays).
    bool source(StereoFrame& out) noexcept {
        // The negated comparison also sends a NaN position to the voice's own path.
        if (cursor.finished || !(position < EXACT_FRAMES)) {
            return false;
        }
        const uint64_t target = frame_of(position);
        // Frames are taken one after another even when the step skips some, as the stream is
        // sequential. With the cursor on 3 and the position at 5.5, frames 4 and 5 are taken here
        // and 6 is fetched below for the interpolation.
        while (cursor.frames_consumed < target) {
            if (!fetch()) {
                return false;
            }
            current = {cursor.cache_left, cursor.cache_right};
            cursor.take_cache();
        }
        // The cursor stands on the target frame (the position only moves on), below 2^53.
        const double whole = cursor.frames_consumed == target
                                 ? static_cast<double>(static_cast<int64_t>(target))
                                 : frames_as_double(cursor.frames_consumed);
        const auto fraction = static_cast<float>(position - whole);
        out = current;
        // A position on a whole frame needs no successor, so the last frame of a sample can still
        // be played.
        if (fraction > CACHE_EPSILON) {
            if (!fetch()) {
                return false;
            }
            out.left += (cursor.cache_left - current.left) * fraction;
            out.right += (cursor.cache_right - current.right) * fraction;
        }
        return true;
    }

    // The frames from the cursor's on that lie in memory one after another: the prefix while
    // the frame after the cursor's is in it, else the records of the batch from the one the
    // cursor's frame came from, as far as they are frames of the ticket. The records are
    // taken in order, so the cursor's frame is the record one behind the next (two with a
    // full cache) when it came from this batch; otherwise, or at the stream's end, empty.
    FrameRun run() const noexcept {
        const uint64_t frame = cursor.frames_consumed;
        if (cursor.finished) {
            return {};
        }
        // With a prefix of 100 frames, a cursor on 98 gets the prefix run. On 99 the next frame is
        // a tail record, so no run holds both and `source` has to bridge the gap.
        if (frame + 1 < at_hand.prefix_frames) {
            return {0, at_hand.prefix_frames, at_hand.prefix_left, at_hand.prefix_right, 1};
        }
        const uint32_t behind = cursor.cache_full ? 2 : 1;
        if (frame < at_hand.prefix_frames || batch_next < behind) {
            return {};
        }
        // With `batch_next` at 7 and a full cache, record 6 is the cached frame and record 5 the
        // cursor's, so the run starts at 5.
        const uint32_t first = batch_next - behind;
        uint32_t end = first;
        // A record with another ticket or a status other than FRAME ends the run, since it holds
        // no frame of this stream.
        while (end < at_hand.record_count && at_hand.records[end].ticket == at_hand.ticket &&
               at_hand.records[end].status == piano_streaming::PianoTailRecord::FRAME) {
            ++end;
        }
        // Reading a position takes its frame and the one after, so a single record is of no use as
        // a run.
        if (end - first < 2) {
            return {};
        }
        const piano_streaming::PianoTailRecord* record = at_hand.records + first;
        return {frame, frame + (end - first), &record->left, &record->right, 4, first};
    }

    // The highest frame taken so far: the cached one, else the cursor's.
    uint64_t top() const noexcept { return cursor.frames_consumed + (cursor.cache_full ? 1 : 0); }

    // The state `source` would leave after reading frames of `run` up to the position's frame
    // `frame`, `highest` being the highest frame read (each frame up to it taken in turn).
    void settle(const FrameRun& run, uint64_t frame, uint64_t highest) noexcept {
        highest = std::max(highest, frame);
        cursor.frames_consumed = frame;
        cursor.cache_full = highest == frame + 1;
        const StereoFrame last = run.at(highest);
        cursor.cache_left = last.left;
        cursor.cache_right = last.right;
        current = run.at(frame);
        if (run.stride != 1) { // a run of records
            batch_next = run.first_record + static_cast<uint32_t>(highest - run.first) + 1;
        }
    }

    // Frames from `i` on while `more(i)` holds, each passed to `emit(source, i)`: runs in
    // memory by the read position, between them one at a time through `source`, the
    // position `step` on each time. Stops at a frame that needs more than is at hand (the
    // ring, a wait, the stream's end); returns where it stopped.
    template <class More, class Emit>
    [[gnu::always_inline]] std::size_t play(double step, std::size_t i, More more,
                                            Emit emit) noexcept {
        StereoFrame frame;
        while (more(i)) {
            if (const FrameRun frames = run(); frames.end != frames.first) {
                i = read_run(frames, step, i, more, emit);
                if (!more(i)) {
                    break;
                }
            }
            // Handles the frame where one run ends and the next has yet to begin. On failure
            // neither the position nor `i` has moved, so the caller can finish this same output
            // frame by its own path.
            if (!source(frame)) {
                break;
            }
            position += step;
            emit(frame, i);
            ++i;
        }
        return i;
    }

    // Frames of `run` by the read position, `step` on each time, from `i` on while `more(i)`
    // holds and the run holds the position's frame and the one after it, each passed to
    // `emit(source, i)`; the position and the cursor then stand as `source` would leave
    // them. Returns where it stopped.
    template <class More, class Emit>
    std::size_t read_run(const FrameRun& run, double step, std::size_t i, More more,
                         Emit emit) noexcept {
        // The stride becomes a compile-time constant, so each of the two loops is built for one
        // fixed spacing.
        return run.stride == 1 ? read_run_by<1>(run, step, i, more, emit)
                               : read_run_by<4>(run, step, i, more, emit);
    }

    template <std::size_t stride, class More, class Emit>
    std::size_t read_run_by(const FrameRun& run, double step, std::size_t i, More more,
                            Emit emit) noexcept {
        // Below it, a position's frame and the one after lie within the run (run.end < 2^53).
        const auto limit = static_cast<double>(static_cast<int64_t>(run.end - 1));
        const auto first = static_cast<int64_t>(run.first);
        const float* const left = run.left;
        const float* const right = run.right;
        uint64_t highest = top();
        // Stays -1 if the loop reads nothing, in which case the cursor and cache must be left as
        // they are.
        int64_t frame = -1;
        // For a run of frames 200 to 209 the limit is 209: position 208.7 reads 208 and 209, and
        // 209.0 stops the loop. The position must not lie before the run's first frame, or the
        // offset would wrap.
        for (; more(i) && position < limit; ++i) {
            const auto whole = static_cast<int64_t>(position);
            const auto fraction = static_cast<float>(position - static_cast<double>(whole));
            const std::size_t offset = static_cast<std::size_t>(whole - first) * stride;
            StereoFrame out{left[offset], right[offset]};
            if (fraction > CACHE_EPSILON) {
                out.left += (left[offset + stride] - out.left) * fraction;
                out.right += (right[offset + stride] - out.right) * fraction;
                // The following frame counts as taken only when it was actually read, because
                // `source` would not have fetched it for a whole position either.
                highest = static_cast<uint64_t>(whole) + 1;
            }
            frame = whole;
            position += step;
            emit(out, i);
        }
        if (frame >= 0) {
            settle(run, static_cast<uint64_t>(frame), highest);
        }
        return i;
    }
};

} // namespace

// Turns a tracking percentage into a gain. At 100 the gain is the velocity squared, at 0 it is 1,
// and at -100 it is one minus the square, so soft notes are louder. For velocity 0.5, q is 0.75:
// tracking 50 gives 0.625 and -50 gives 0.375. Values above 100 or non-finite count as 100, those
// below -100 as -100.
float velocity_tracking(float unit, float amp_veltrack) noexcept {
    const float track = std::isfinite(amp_veltrack) && amp_veltrack <= 100.0f
                            ? std::max(amp_veltrack, -100.0f) / 100.0f
                            : 1.0f;
    const float q = 1.0f - unit * unit;
    return track >= 0.0f ? 1.0f - q * track : q * -track;
}

// ---- Modelled voice.

ModelledPianoVoice::ModelledPianoVoice(float sample_rate, const PianoSettings& settings) noexcept
    : sample_rate_(sample_rate), settings_(settings),
      smoothing_(1.0f - std::exp(-1.0f / (0.00065f * sample_rate))) {
    reset(true);
}

// A rotation by no angle at all marks a partial that `tune` left out as too high; `start` then
// gives it no energy.
bool ModelledPianoVoice::partial_silent(std::size_t i) const noexcept {
    return sin1_[i] == 0.0f && cos1_[i] == 1.0f;
}

// Puts both oscillators of each partial at phase zero, x being the sine and y the cosine, so a
// fresh note begins at a zero crossing.
void ModelledPianoVoice::restart_oscillators() noexcept {
    x1_.fill(0.0f);
    y1_.fill(1.0f);
    x2_ = x1_;
    y2_ = y1_;
}

// An idle voice ignores this, so the release flag is only raised on a voice that sounds.
void ModelledPianoVoice::release() noexcept {
    if (active_ != 0) {
        release_ = 1;
    }
}

// The partial reset ends a note but keeps the strike counter, so the hammer noise goes on varying
// from strike to strike. The full one also clears the counter and the tuning, after which the same
// notes give the same noise again.
void ModelledPianoVoice::reset(bool fully) noexcept {
    active_ = 0;
    release_ = 0;
    velocity_squared_ = 0.0f;
    noise_position_ = noise_length_ = 0;
    previous_white_ = noise_filter_ = 0.0f;
    level_.fill(0.0f);
    smoothed_.fill(0.0f);
    if (!fully) {
        return;
    }
    restart_oscillators();
    sin1_.fill(0.0f);
    cos1_.fill(1.0f);
    sin2_ = sin1_;
    cos2_ = cos1_;
    left_gain_ = right_gain_ = 1.0f;
    noise_state_ = 1;
    start_counter_ = 0;
    key_ = 60;
    pitch_offset_ = 0.0f;
}

// Works out pan, rotations and decay multipliers from the key, pitch offset and settings. Phases
// stay untouched, as do the levels of partials within range, so it can run in the middle of a
// note.
void ModelledPianoVoice::tune() noexcept {
    const double rate = sample_rate_;
    const double kv = std::min(1.0, key_ / 127.0);
    double note = key_ + double{settings_.tune_cents} / 100.0 + double{pitch_offset_} / 100.0;
    note = std::isfinite(note) ? std::clamp(note, -150.0, 150.0) : 69.0;
    const double f0 = 440.0 * std::exp2((note - 69.0) / 12.0);
    // Stretches the upper partials as a stiff string does. For key 69 the tenth partial lands near
    // 4435 Hz instead of 4400.
    const double inharmonicity = 0.00042 * kv * kv + 0.000035;
    // Keys above 64 lean to the right and keys below it to the left, in proportion to the width; a
    // width of 0 puts them all in the centre.
    const double pan = (key_ - 64.0) * 0.015625 * 0.38 * settings_.width;
    left_gain_ = pan_gain(static_cast<float>(1.0 - pan));
    right_gain_ = pan_gain(static_cast<float>(1.0 + pan));
    // Low notes ring longer: with decay at 0.68 the first partial takes 12.35 seconds on key 0 and
    // 4.16 seconds on key 127.
    const double decay_time = (0.45 + 1.25 * settings_.decay) * (9.5 - 6.3 * kv);
    const double release_scale = 1.35 - 0.45 * kv;
    for (std::size_t i = 0; i < PARTIALS; ++i) {
        const double n = static_cast<double>(i + 1);
        const double fn = n * f0 * std::sqrt(1.0 + inharmonicity * n * n);
        // Partials close to half the sample rate would alias. At 48000 Hz, anything from 22560 Hz
        // up is silenced and given the rotation that `partial_silent` looks for.
        if (fn >= 0.47 * rate) {
            level_[i] = smoothed_[i] = 0.0f;
            sin1_[i] = sin2_[i] = 0.0f;
            cos1_[i] = cos2_[i] = 1.0f;
            continue;
        }
        // Each partial has two oscillators, tuned apart by this many cents in opposite directions
        // so that they beat slowly. With width 0 they run in unison.
        double detune = (0.025 * n + 0.18 + 0.22 * kv) * settings_.width;
        detune = std::isfinite(detune) ? detune : 0.0;
        const auto ratio = [](double cents) {
            return std::abs(cents) > 9600.0 ? 256.0 : std::exp2(cents / 1200.0);
        };
        const double w1 = TWO_PI * fn * ratio(-detune) / rate;
        const double w2 = TWO_PI * fn * ratio(detune) / rate;
        sin1_[i] = static_cast<float>(std::sin(w1));
        cos1_[i] = static_cast<float>(std::cos(w1));
        sin2_[i] = static_cast<float>(std::sin(w2));
        cos2_[i] = static_cast<float>(std::cos(w2));
        const double sustain_time = std::max(0.001, decay_time / std::max(1.0, std::pow(n, 0.34)));
        // Applied once a frame, this takes the level down to 0.00001 of its start after
        // `sustain_time` seconds; higher partials have a shorter time and fade first.
        sustain_multiplier_[i] = static_cast<float>(std::exp(-11.512925 / (sustain_time * rate)));
        // A higher partial also releases faster: the divisor is 1 for the first and 1.55 for the
        // eleventh.
        const double release_time = std::max(0.001, settings_.release_ms / 1000.0 * release_scale /
                                                        (1.0 + 0.055 * (n - 1.0)));
        release_multiplier_[i] = static_cast<float>(std::exp(-11.512925 / (release_time * rate)));
    }
}

// Strikes the voice; a velocity of zero, or one that is not finite, releases it instead.
void ModelledPianoVoice::start(uint8_t key, float pitch_offset, float velocity) noexcept {
    const float v = unit_velocity(velocity);
    const float vsq = v * v;
    if (vsq == 0.0f) {
        release();
        return;
    }
    // Only an idle voice starts from scratch. One that still sounds keeps its phases and levels,
    // since jumping to phase zero would click.
    if (active_ == 0) {
        level_.fill(0.0f);
        smoothed_.fill(0.0f);
        restart_oscillators();
    }
    key_ = std::min<uint8_t>(key, 127);
    velocity_squared_ = vsq;
    active_ = 1;
    release_ = 0;
    pitch_offset_ = clamp_offset(pitch_offset);
    tune();
    // The strike adds energy up to each partial's ceiling, keeping the phases.
    const float openness = std::clamp((0.45f * v + 0.55f) * settings_.brightness, 0.0f, 1.0f);
    // Sets how steeply the partials fall off. Openness 0 gives an exponent of 2.05 and openness 1
    // gives 1.10, so a harder strike or a higher brightness leaves more of the upper partials.
    const float exponent = 2.05f - 0.95f * openness;
    for (std::size_t i = 0; i < PARTIALS; ++i) {
        if (partial_silent(i)) {
            level_[i] = 0.0f;
            continue;
        }
        const float n = static_cast<float>(i + 1);
        // The ceiling stops fast repeated strikes from piling up without limit: full-velocity
        // strikes bring the first partial to 1 and then to no more than 1.35.
        const float ceiling = 1.35f / std::pow(n, 1.05f);
        const float sum =
            level_[i] + (1.0f + static_cast<float>(i) * settings_.hammer * v * 0.065f) * vsq /
                            std::pow(n, exponent);
        level_[i] = std::isnan(sum) ? ceiling : std::min(ceiling, sum);
    }
    // The counter moves before the seed is formed, so two strikes of the same key get different
    // noise.
    ++start_counter_;
    noise_state_ = start_counter_ * 0xC2B2AE35u ^ uint32_t { key_ } * 0x85EBCA6Bu ^ 0x9E3779B9u;
    noise_position_ = 0;
    // With hammer 0.52 at 48000 Hz the burst lasts about 207 frames; the minimum of 1 keeps the
    // length usable as a divisor.
    noise_length_ = std::max<uint32_t>(
        base_core::round_to_u32((settings_.hammer * 0.0035 + 0.0025) * sample_rate_), 1);
    previous_white_ = noise_filter_ = 0.0f;
}

// Computes one frame and moves every oscillator on by one step. An empty result means the voice
// was already idle.
std::optional<StereoFrame> ModelledPianoVoice::frame() noexcept {
    if (active_ == 0) {
        return std::nullopt;
    }
    float mix_left = 0.0f;
    float mix_right = 0.0f;
    float peak = 0.0f;
    const bool releasing = release_ != 0;
    for (std::size_t i = 0; i < PARTIALS; ++i) {
        level_[i] *= releasing ? release_multiplier_[i] : sustain_multiplier_[i];
        // The audible level follows the target with a time constant of 0.65 ms, about 3 percent of
        // the gap per frame at 48000 Hz, so that a strike does not click.
        smoothed_[i] += (level_[i] - smoothed_[i]) * smoothing_;
        const float s1 = x1_[i];
        const float s2 = x2_[i];
        // One rotation by the partial's angle. The new x waits in a local because the y update
        // still needs the old one, and the mix below uses the values from before the step.
        const float x1 = y1_[i] * sin1_[i] + x1_[i] * cos1_[i];
        y1_[i] = y1_[i] * cos1_[i] - x1_[i] * sin1_[i];
        x1_[i] = x1;
        const float x2 = y2_[i] * sin2_[i] + x2_[i] * cos2_[i];
        y2_[i] = y2_[i] * cos2_[i] - x2_[i] * sin2_[i];
        x2_[i] = x2;
        // The two detuned oscillators are weighted in opposite ways on each side, which turns
        // their beating into stereo movement.
        mix_left += smoothed_[i] * (0.62f * s1 + 0.38f * s2);
        mix_right += smoothed_[i] * (0.38f * s1 + 0.62f * s2);
        peak = std::max({peak, std::abs(level_[i]), std::abs(smoothed_[i])});
    }
    float noise = 0.0f;
    if (noise_position_ < noise_length_) {
        noise_state_ = noise_state_ * 1664525u + 1013904223u;
        // The top 24 bits of the state are scaled to between -1 and 1.
        const float white = static_cast<float>(noise_state_ >> 8) / 8388607.5f - 1.0f;
        // Feeding in the difference between successive noise values takes out the low end, so the
        // hammer is heard as a click and not a thump.
        noise_filter_ = 0.72f * noise_filter_ + (white - previous_white_);
        previous_white_ = white;
        const float position = static_cast<float>(noise_position_);
        // The burst rises over its first 16 frames, where 0.0625 * 16 reaches 1, and dies away
        // with the cube of the time left.
        const float t = std::max(0.0f, 1.0f - position / static_cast<float>(noise_length_));
        noise = (0.012f + 0.065f * settings_.hammer) * t * t * t *
                std::min(1.0f, 0.0625f * position) * noise_filter_ * velocity_squared_;
        ++noise_position_;
    }
    // Both the target and the smoothed levels must be below the floor, as just after a strike the
    // smoothed ones are still near zero. The ending frame is silence; the call after it returns
    // nothing.
    if (noise_position_ >= noise_length_ && peak < MODELLED_PEAK_FLOOR) {
        reset(false);
        return StereoFrame{};
    }
    return StereoFrame{left_gain_ * (noise + 0.52f * mix_left),
                       right_gain_ * (noise + 0.52f * mix_right)};
}

// An idle voice needs no tuning now, because `start` tunes it with the stored settings.
void ModelledPianoVoice::set_settings(const PianoSettings& settings) noexcept {
    settings_ = settings;
    if (active_ != 0) {
        tune();
    }
}

// ---- The sampled kinds' shared tone path.

SampledTone SampledTone::create(float sample_rate, const PianoSettings& settings) noexcept {
    SampledTone tone;
    tone.sample_rate = voice_rate(sample_rate);
    tone.settings = settings;
    tone.envelope = envelope::AdsrEnvelope::create(
        tone.sample_rate,
        {0.5f, 1.0f, 1.0f,
         std::clamp(base_core::finite_or(settings.release_ms, 250.0f), 2.0f, 30000.0f)},
        false);
    return tone;
}

// The cached coefficients depend on brightness and width, so they are marked stale. Only the
// release time of the envelope changes.
void SampledTone::set_settings(const PianoSettings& next) noexcept {
    settings = next;
    coefficients_valid = false;
    envelope::AdsrSettings adsr = envelope.settings();
    adsr.release = std::clamp(base_core::finite_or(next.release_ms, 250.0f), 2.0f, 30000.0f);
    envelope.reconfigure(adsr);
}

// Recomputes the filter and pan only when the velocity term, key or settings have changed, which
// saves an exponential and two square roots per frame.
void SampledTone::refresh_coefficients(float velocity_term) noexcept {
    const auto velocity_bits = std::bit_cast<uint32_t>(velocity_term);
    if (!coefficients_valid || velocity_bits != coefficient_velocity_bits ||
        key != coefficient_key) {
        // Full velocity at brightness 0.62 gives 1200 + 18000 * 0.62 = 12360 Hz, which at 48000 Hz
        // makes the filter coefficient about 0.80.
        const float cutoff =
            1200.0f + 18000.0f * std::clamp((0.72f + 0.28f * velocity_term) * settings.brightness,
                                            0.0f, 1.0f);
        low_pass = 1.0f - std::exp(-static_cast<float>(TWO_PI) * cutoff / sample_rate);
        const float g = (static_cast<float>(key) - 64.0f) * 0.015625f * 0.28f * settings.width;
        left_pan = pan_gain(1.0f - g);
        right_pan = pan_gain(1.0f + g);
        coefficient_velocity_bits = velocity_bits;
        coefficient_key = key;
        coefficients_valid = true;
    }
}

// Filters one source frame and applies envelope, width and pan. It steps the envelope, so it must
// be called exactly once for each frame that is played.
StereoFrame SampledTone::output(StereoFrame source, float velocity_term,
                                float layer_gain) noexcept {
    refresh_coefficients(velocity_term);
    const float a = low_pass;
    low_left += a * (source.left - low_left);
    low_right += a * (source.right - low_right);
    const float level = envelope.next_sample();
    const float amplitude = velocity_term * std::clamp(level, 0.0f, 1.0f) * layer_gain;
    const float mid = (low_left + low_right) * 0.5f;
    // Width scales the difference between the sides: 1 keeps the source's stereo image and 0 makes
    // it mono.
    const float side = (low_left - low_right) * 0.5f * settings.width;
    return {(mid + side) * amplitude * left_pan, (mid - side) * amplitude * right_pan};
}

// Gives the source frames to move per output frame. A 44100 Hz sample with root 60, played on key
// 72 at 48000 Hz without other tuning, steps by 0.91875 * 2 = 1.8375.
double SampledTone::step(uint32_t source_rate, uint8_t root, float layer_tune) const noexcept {
    float cents = (static_cast<float>(key) - static_cast<float>(root)) * 100.0f +
                  settings.tune_cents + pitch_offset + layer_tune;
    cents = std::isfinite(cents) ? std::clamp(cents, -9600.0f, 9600.0f) : 0.0f;
    const float ratio = std::exp2(cents / 1200.0f);
    return static_cast<double>(source_rate) / static_cast<double>(sample_rate) *
           static_cast<double>(ratio);
}

// ---- Resident voice.

ResidentPianoVoice::ResidentPianoVoice(float sample_rate, const ResidentPianoBank& bank,
                                       const PianoSettings& settings) noexcept
    : bank_(bank), tone_(SampledTone::create(sample_rate, settings)) {
    update_step();
}

// Has to follow any change of layer, key, pitch offset or settings. Construction and `reset` call
// it as well, so the bank needs at least one layer even if no note is played.
void ResidentPianoVoice::update_step() noexcept {
    const ResidentPianoLayer& layer = (*bank_.layers)[layer_];
    step_ = tone_.step(layer.samples->sample_rate, layer.root, layer.tune);
}

void ResidentPianoVoice::start(uint8_t key, float pitch_offset, float velocity) noexcept {
    const float v = unit_velocity(velocity);
    const float vsq = v * v;
    if (vsq == 0.0f) {
        release();
        return;
    }
    tone_.key = std::min<uint8_t>(key, 127);
    tone_.pitch_offset = clamp_offset(pitch_offset);
    velocity_gain_ = vsq;
    // A very faint velocity such as 0.001 rounds to byte 0 and still plays, using the table's
    // entry for velocity 0.
    const uint32_t byte = base_core::round_to_u32(v * 127.0);
    layer_ = (*bank_.table)[tone_.key * 128u + byte];
    position_ = 0.0;
    // Clears what the filter remembers of the previous note, which would otherwise leak into the
    // first frames.
    tone_.low_left = tone_.low_right = 0.0f;
    update_step();
    tone_.envelope.gate_on();
}

std::optional<StereoFrame> ResidentPianoVoice::frame() noexcept {
    if (!sounding()) {
        return std::nullopt;
    }
    const ResidentPianoLayer& layer = (*bank_.layers)[layer_];
    const instrument::SampleData& samples = *layer.samples;
    const uint64_t frames = samples.frames();
    // Past the end, the envelope is reset to end the voice and this frame is silent. The negated
    // comparison also catches a sample with no frames.
    if (!(position_ < static_cast<double>(frames))) {
        tone_.envelope.reset();
        return StereoFrame{};
    }
    const double floor = std::floor(position_);
    const auto t = static_cast<float>(position_ - floor);
    const auto base = static_cast<int64_t>(floor);
    // Neighbours outside the sample repeat its first or last frame, so the four-point read works
    // at both ends.
    const auto at = [frames](int64_t index) {
        return static_cast<std::size_t>(
            std::clamp<int64_t>(index, 0, static_cast<int64_t>(frames) - 1));
    };
    // Cubic interpolation through four neighbouring frames: t = 0 gives exactly s1, and the curve
    // reaches s2 as t nears 1, so successive pieces join without a step.
    const auto read = [&](const std::vector<float>& channel) {
        const float s0 = channel[at(base - 1)];
        const float s1 = channel[at(base)];
        const float s2 = channel[at(base + 1)];
        const float s3 = channel[at(base + 2)];
        return s1 + t * (0.5f * (s2 - s0) + t * ((s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3) +
                                                 t * (1.5f * (s1 - s2) + 0.5f * (s3 - s0))));
    };
    const StereoFrame source{read(samples.left), read(samples.right)};
    position_ += step_;
    return tone_.output(source, velocity_gain_, layer.gain);
}

void ResidentPianoVoice::set_settings(const PianoSettings& settings) noexcept {
    tone_.set_settings(settings);
    update_step();
}

void ResidentPianoVoice::reset() noexcept {
    tone_.envelope.reset();
    layer_ = 0;
    position_ = 0.0;
    tone_.key = 60;
    tone_.pitch_offset = 0.0f;
    velocity_gain_ = 0.0f;
    tone_.low_left = tone_.low_right = 0.0f;
    // Comes last, since the step is worked out from the key, layer and pitch offset set above.
    update_step();
}

// ---- Streamed voice.

StreamedPianoVoice::StreamedPianoVoice(float sample_rate,
                                       std::shared_ptr<const StreamedPianoBank> bank,
                                       const PianoSettings& settings,
                                       piano_streaming::PianoStreamEndpoint endpoint) noexcept
    : endpoint_(std::move(endpoint)), bank_(std::move(bank)),
      tone_(SampledTone::create(sample_rate, settings)) {
    // With no stream running, the cursor is marked finished so that nothing is read from it until
    // `start` rewinds it.
    cursor_.finished = true;
    update_step();
}

void StreamedPianoVoice::update_step() noexcept {
    const PianoLayer& layer = (*bank_->layers)[layer_];
    step_ = tone_.step((*bank_->assets)[layer.asset].metadata.sample_rate, layer.root, layer.tune);
}

// Unlike the resident voice, this one decides on the rounded byte: a velocity too faint to reach 1
// of 127 releases the voice.
void StreamedPianoVoice::start(uint8_t key, float pitch_offset, float velocity) noexcept {
    const uint32_t byte = base_core::round_to_u32(unit_velocity(velocity) * 127.0);
    if (byte == 0) {
        release();
        return;
    }
    tone_.key = std::min<uint8_t>(key, 127);
    tone_.pitch_offset = clamp_offset(pitch_offset);
    layer_ = (*bank_->table)[tone_.key * 128u + byte];
    const PianoLayer& layer = (*bank_->layers)[layer_];
    // The gain uses the rounded byte, the same value that picks the layer. At tracking 100, byte
    // 64 gives (64 / 127) squared, about 0.254.
    velocity_factor_ = velocity_tracking(static_cast<float>(byte) / 127.0f, layer.amp_veltrack);
    position_ = 0.0;
    tone_.low_left = tone_.low_right = 0.0f;
    const instrument::SampleData& prefix = *(*bank_->assets)[layer.asset].prefix;
    // The first two frames come straight from the resident prefix, so the note can sound before
    // any tail record arrives. This needs a prefix of at least two frames, and the cache must be
    // set after the rewind.
    cursor_.rewind();
    current_ = {prefix.left[0], prefix.right[0]};
    cursor_.cache_left = prefix.left[1];
    cursor_.cache_right = prefix.right[1];
    cursor_.cache_full = true;
    (void)endpoint_.begin_stream(cursor_, layer.asset);
    update_step();
    tone_.envelope.gate_on();
}

// Ends the note in both places at once, the envelope and the stream, and supplies the silent frame
// that the caller still has to output.
StereoFrame StreamedPianoVoice::end_of_voice() noexcept {
    tone_.envelope.reset();
    endpoint_.stop_voice(cursor_);
    return {};
}

// Kept inline in `frame` and `render`: it runs once a frame.
inline StereoFrame StreamedPianoVoice::next(const instrument::SampleData& prefix,
                                            float layer_gain) noexcept {
    // The stream may have ended on an earlier frame that still had something to play; the voice is
    // closed only when a further one is asked for.
    if (cursor_.finished) {
        return end_of_voice();
    }
    const double whole = std::floor(position_);
    // The bounds keep the conversion within 64 bits, as converting a larger double to an integer
    // is undefined.
    const uint64_t target = whole <= 0.0                      ? 0
                            : whole >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                              : static_cast<uint64_t>(whole);
    while (cursor_.frames_consumed < target) {
        // On an underrun this frame is silent, and neither the position nor the envelope moves, so
        // the note resumes where it stopped. Frames already taken in this loop stay taken.
        if (!endpoint_.next_frame(cursor_, prefix)) {
            return cursor_.finished ? end_of_voice() : StereoFrame{}; // an underrun waits
        }
        current_ = {cursor_.cache_left, cursor_.cache_right};
        cursor_.take_cache();
    }
    const auto fraction =
        static_cast<float>(position_ - static_cast<double>(cursor_.frames_consumed));
    StereoFrame source = current_;
    if (fraction > CACHE_EPSILON) {
        if (!endpoint_.next_frame(cursor_, prefix)) {
            return cursor_.finished ? end_of_voice() : StereoFrame{};
        }
        source.left += (cursor_.cache_left - current_.left) * fraction;
        source.right += (cursor_.cache_right - current_.right) * fraction;
    }
    position_ += step_;
    const StereoFrame out = tone_.output(source, velocity_factor_, layer_gain);
    // The envelope may have finished inside `output`, and then the stream is stopped straight away
    // without waiting for another call.
    if (!sounding()) {
        endpoint_.stop_voice(cursor_); // the release ended
    }
    return out;
}

std::optional<StereoFrame> StreamedPianoVoice::frame() noexcept {
    if (!sounding()) {
        return std::nullopt;
    }
    const PianoLayer& layer = (*bank_->layers)[layer_];
    return next(*(*bank_->assets)[layer.asset].prefix, layer.gain);
}

// The frame loop of `next` and the tone's output, with the read position, the low-pass and
// the envelope held in locals (see HeldSource). The operations and their order are those of
// `next`, so the frames are the same to the bit; a frame the loop cannot finish goes through
// `next` itself.
[[gnu::flatten]] void StreamedPianoVoice::render(std::span<float> left,
                                                 std::span<float> right) noexcept {
    // The layer stays while the voice renders: only `start` and `reset` change it.
    const PianoLayer& layer = (*bank_->layers)[layer_];
    const instrument::SampleData& prefix = *(*bank_->assets)[layer.asset].prefix;
    const float layer_gain = layer.gain;
    const std::size_t frames = std::min(left.size(), right.size());
    // Without this form of the envelope there is no state to hold in a local, so the whole block
    // goes through `next` one frame at a time.
    envelope::AdsrEnvelope::LegacyF32* const held_envelope = tone_.envelope.legacy();
    if (held_envelope == nullptr) {
        for (std::size_t i = 0; i < frames && sounding(); ++i) {
            const StereoFrame out = next(prefix, layer_gain);
            left[i] += out.left;
            right[i] += out.right;
        }
        return;
    }
    // Once is enough for the block, because nothing in the loop changes the key, velocity or
    // settings.
    tone_.refresh_coefficients(velocity_factor_);
    const float a = tone_.low_pass;
    const float left_pan = tone_.left_pan;
    const float right_pan = tone_.right_pan;
    const float width = tone_.settings.width;
    const float velocity = velocity_factor_;
    const double step = step_;
    // Below `frames`, within both spans: the frame loop indexes them unchecked.
    float* const out_left = left.data();
    float* const out_right = right.data();
    std::size_t i = 0;
    while (i < frames && held_envelope->stage != envelope::AdsrStage::Idle) {
        // The frames at hand are gathered again on every round, since the call to `next` at the
        // end of the last one may have taken a new batch.
        HeldSource held(endpoint_, endpoint_.at_hand(cursor_, prefix), cursor_, position_,
                        current_);
        envelope::AdsrEnvelope::LegacyF32 envelope = *held_envelope;
        float low_left = tone_.low_left;
        float low_right = tone_.low_right;
        const auto more = [&](std::size_t at) {
            return at < frames && envelope.stage != envelope::AdsrStage::Idle;
        };
        // Repeats the steps of `SampledTone::output` on the locals; a change to one has to be made
        // in the other, or the two paths will sound different.
        const auto emit = [&](StereoFrame source, std::size_t at) {
            low_left += a * (source.left - low_left);
            low_right += a * (source.right - low_right);
            // The tone clamps the level to [0, 1]; step_legacy's level is clamped already.
            const float level = envelope::AdsrEnvelope::step_legacy(envelope);
            const float amplitude = velocity * level * layer_gain;
            const float mid = (low_left + low_right) * 0.5f;
            const float side = (low_left - low_right) * 0.5f * width;
            out_left[at] += (mid + side) * amplitude * left_pan;
            out_right[at] += (mid - side) * amplitude * right_pan;
        };
        i = held.play(step, i, more, emit);
        // The locals go back into the voice before `next` runs below, because `next` works on the
        // members.
        held.store(endpoint_, cursor_, position_, current_);
        *held_envelope = envelope;
        tone_.low_left = low_left;
        tone_.low_right = low_right;
        if (envelope.stage == envelope::AdsrStage::Idle) {
            endpoint_.stop_voice(cursor_); // the release ended
            return;
        }
        // Takes the single frame the held loop could not, which may fetch a batch, wait in silence
        // or end the voice. The output index moves on in each case, and the loop condition then
        // checks the envelope again.
        if (i < frames) {
            const StereoFrame out = next(prefix, layer_gain);
            left[i] += out.left;
            right[i] += out.right;
            ++i;
        }
    }
}

void StreamedPianoVoice::set_settings(const PianoSettings& settings) noexcept {
    tone_.set_settings(settings);
    update_step();
}

void StreamedPianoVoice::reset() noexcept {
    // The stream is stopped first, while the cursor still describes it; the rewind below would
    // lose that.
    endpoint_.stop_voice(cursor_);
    tone_.envelope.reset();
    layer_ = 0;
    position_ = 0.0;
    tone_.key = 60;
    cursor_.rewind();
    cursor_.finished = true;
    current_ = {};
    tone_.pitch_offset = 0.0f;
    velocity_factor_ = 0.0f;
    tone_.low_left = tone_.low_right = 0.0f;
    update_step();
}

// ---- The main voice.

SampledPianoVoice::SampledPianoVoice(Kind kind, float sample_rate) noexcept
    : kind_(std::move(kind)),
      fade_multiplier_(std::exp(-6.9077554f / (std::max(sample_rate, 8000.0f) * 0.003f))) {}

// Picks the kind of voice from the bank, with the modelled one when there is neither a resident
// nor a streamed bank. A streamed bank must come with an endpoint, which the voice then owns.
SampledPianoVoice
SampledPianoVoice::create(float sample_rate, const PianoBank& bank, const PianoSettings& settings,
                          std::optional<piano_streaming::PianoStreamEndpoint> endpoint) {
    if (const ResidentPianoBank* resident = bank.resident()) {
        return SampledPianoVoice(ResidentPianoVoice(sample_rate, *resident, settings), sample_rate);
    }
    if (const auto* streamed = std::get_if<std::shared_ptr<const StreamedPianoBank>>(&bank.kind)) {
        base_core::check(endpoint.has_value(), "a streamed piano voice has its endpoint");
        return SampledPianoVoice(
            StreamedPianoVoice(sample_rate, *streamed, settings, std::move(*endpoint)),
            sample_rate);
    }
    return SampledPianoVoice(std::make_unique<ModelledPianoVoice>(sample_rate, settings),
                             sample_rate);
}

// Null for the two sampled kinds.
const ModelledPianoVoice* SampledPianoVoice::modelled() const noexcept {
    const auto* voice = std::get_if<std::unique_ptr<ModelledPianoVoice>>(&kind_);
    return voice != nullptr ? voice->get() : nullptr;
}

bool SampledPianoVoice::sounding() const noexcept {
    // The modelled voice is held by pointer and says `active` where the others say `sounding`, so
    // it needs its own case; the generic one serves both sampled kinds.
    return std::visit(base_core::Overloaded{
                          [](const std::unique_ptr<ModelledPianoVoice>& v) { return v->active(); },
                          [](const auto& v) { return v.sounding(); },
                      },
                      kind_);
}

bool SampledPianoVoice::releasing() const noexcept {
    return std::visit(
        base_core::Overloaded{
            [](const std::unique_ptr<ModelledPianoVoice>& v) { return v->releasing(); },
            [](const auto& v) { return v.releasing(); },
        },
        kind_);
}

void SampledPianoVoice::release() noexcept {
    std::visit(base_core::Overloaded{
                   [](std::unique_ptr<ModelledPianoVoice>& v) { v->release(); },
                   [](auto& v) { v.release(); },
               },
               kind_);
}

void SampledPianoVoice::start(uint8_t key, float pitch_offset, float velocity) noexcept {
    // A voice still fading is reset first, or the new note would inherit the fade and be cut off
    // within milliseconds.
    if (fading_) {
        reset();
    }
    std::visit(
        base_core::Overloaded{
            [&](std::unique_ptr<ModelledPianoVoice>& v) { v->start(key, pitch_offset, velocity); },
            [&](auto& v) { v.start(key, pitch_offset, velocity); },
        },
        kind_);
}

void SampledPianoVoice::render(std::span<float> left, std::span<float> right,
                               std::size_t frames) noexcept {
    // The shortest of the three lengths bounds every loop below.
    frames = std::min({frames, left.size(), right.size()});
    // The kind is chosen once a call; the frame loop runs on the kind itself.
    const auto run = [&](auto& voice, auto sounding, auto frame) {
        for (std::size_t i = 0; i < frames; ++i) {
            if (!sounding(voice)) {
                return;
            }
            const std::optional<StereoFrame> next = frame(voice);
            if (!next.has_value()) {
                return;
            }
            StereoFrame out = *next;
            if (fading_) {
                out.left *= fade_gain_;
                out.right *= fade_gain_;
                // The multiplier brings the gain to 0.001 in 3 ms, which is 144 frames at 48000
                // Hz.
                fade_gain_ *= fade_multiplier_;
                // The reset ends the fade and the voice. This frame is already in `out` and is
                // still added; the next round finds the voice silent and returns.
                if (fade_gain_ < 0.001f) {
                    reset();
                }
            }
            left[i] += out.left;
            right[i] += out.right;
        }
    };
    std::visit(base_core::Overloaded{
                   [&](std::unique_ptr<ModelledPianoVoice>& v) {
                       run(
                           *v, [](const ModelledPianoVoice& m) { return m.active(); },
                           [](ModelledPianoVoice& m) { return m.frame(); });
                   },
                   [&](StreamedPianoVoice& v) {
                       // The streamed voice's own `render` adds directly into the output, which
                       // leaves no place to apply the fade, so a fading voice goes frame by frame.
                       if (fading_) {
                           run(
                               v, [](const auto& m) { return m.sounding(); },
                               [](auto& m) { return m.frame(); });
                       } else {
                           v.render(left.first(frames), right.first(frames));
                       }
                   },
                   [&](auto& v) {
                       run(
                           v, [](const auto& m) { return m.sounding(); },
                           [](auto& m) { return m.frame(); });
                   },
               },
               kind_);
}

void SampledPianoVoice::set_parameters(const PianoSettings& settings) noexcept {
    std::visit(base_core::Overloaded{
                   [&](std::unique_ptr<ModelledPianoVoice>& v) { v->set_settings(settings); },
                   [&](auto& v) { v.set_settings(settings); },
               },
               kind_);
}

void SampledPianoVoice::reset() noexcept {
    std::visit(base_core::Overloaded{
                   [](std::unique_ptr<ModelledPianoVoice>& v) { v->reset(false); },
                   [](auto& v) { v.reset(); },
               },
               kind_);
    fading_ = false;
    fade_gain_ = 1.0f;
}

// The ordinary reset leaves a modelled voice its tuning and strike counter; this clears them too,
// so that a replay starts from the same state.
void SampledPianoVoice::reset_to_construction() noexcept {
    reset();
    if (auto* modelled = std::get_if<std::unique_ptr<ModelledPianoVoice>>(&kind_)) {
        (*modelled)->reset(true);
    }
}

// Only sets the state: the gain falls during `render`, which also resets the voice once the fade
// is done.
void SampledPianoVoice::fade_out() noexcept {
    fading_ = true;
    fade_gain_ = 1.0f;
}

// ---- Auxiliary voices.

AuxiliaryVoice::AuxiliaryVoice(float sample_rate,
                               std::shared_ptr<const std::vector<PianoAsset>> assets,
                               piano_streaming::PianoStreamEndpoint endpoint) noexcept
    : endpoint_(std::move(endpoint)), assets_(std::move(assets)),
      sample_rate_(voice_rate(sample_rate)) {}

// Starts a sample that plays to its end with a fixed gain and pitch, with no envelope or filter
// and no effect from later setting changes.
void AuxiliaryVoice::start(uint64_t asset, uint8_t key, uint8_t root, float pitch_keytrack,
                           float tune, float gain) noexcept {
    // An unknown asset, or one with fewer than two frames in memory, stops the voice, since the
    // first two frames are read from the prefix below.
    if (asset >= assets_->size() || (*assets_)[asset].prefix_frames() < 2) {
        stop();
        return;
    }
    const PianoAsset& sample = (*assets_)[asset];
    asset_ = asset;
    cursor_.rewind();
    position_ = 0.0;
    current_ = {sample.prefix->left[0], sample.prefix->right[0]};
    cursor_.cache_left = sample.prefix->left[1];
    cursor_.cache_right = sample.prefix->right[1];
    cursor_.cache_full = true;
    // Key tracking is in cents per key: 100 with key 62, root 60 and a tune of 5 gives 205 cents.
    // A tracking of 0 plays every key at the same pitch.
    float cents = base_core::finite_or(pitch_keytrack, 100.0f) *
                      (static_cast<float>(std::min<uint8_t>(key, 127)) -
                       static_cast<float>(std::min<uint8_t>(root, 127))) +
                  base_core::finite_or(tune, 0.0f);
    cents = std::isfinite(cents) ? std::max(cents, -9600.0f) : 0.0f;
    // Eight octaves is the limit either way: the lower bound is applied above, and anything over
    // it gets the matching ratio of 256.
    const double ratio = cents > 9600.0f ? 256.0 : std::exp2(double{cents} / 1200.0);
    step_ = static_cast<double>(sample.metadata.sample_rate) / sample_rate_ * ratio;
    gain_ = std::isfinite(gain) ? std::clamp(gain, 0.0f, 4.0f) : 0.0f;
    (void)endpoint_.begin_stream(cursor_, asset);
    active_ = true;
}

void AuxiliaryVoice::stop() noexcept {
    // Comes before the rewind, so that the endpoint sees the cursor of the stream it is to stop.
    endpoint_.stop_voice(cursor_);
    cursor_.rewind();
    position_ = 0.0;
    gain_ = 0.0f;
    current_ = {};
    active_ = false;
}

// False means no frame for now. If the stream has ended the voice is also stopped, and the caller
// tells the two apart by `active_`.
bool AuxiliaryVoice::advance(const instrument::SampleData& prefix,
                             piano_streaming::PianoFramesAtHand& frames_at_hand) noexcept {
    if (endpoint_.next_frame(cursor_, prefix, frames_at_hand)) {
        return true;
    }
    if (cursor_.finished) {
        stop();
    }
    return false;
}

// The frame loop with the stream's reads inlined into it: the frames at hand (the prefix and
// the batch already taken) through a HeldSource, in registers; a frame that needs more goes
// through the voice's own path, which may take a new batch or wait.
[[gnu::flatten]] void AuxiliaryVoice::render(std::span<float> left, std::span<float> right,
                                             std::size_t frames) noexcept {
    frames = std::min({frames, left.size(), right.size()});
    if (!active_) {
        return;
    }
    // The asset's prefix, looked up once a call, and the frames at hand, gathered again only
    // when the stream takes a new batch.
    const instrument::SampleData& prefix = *(*assets_)[asset_].prefix;
    piano_streaming::PianoFramesAtHand frames_at_hand = endpoint_.at_hand(cursor_, prefix);
    const float gain = gain_;
    const double step = step_;
    // Below `frames`, within both spans: the frame loop indexes them unchecked.
    float* const out_left = left.data();
    float* const out_right = right.data();
    std::size_t i = 0;
    while (i < frames && active_) {
        HeldSource held(endpoint_, frames_at_hand, cursor_, position_, current_);
        const auto more = [frames](std::size_t at) { return at < frames; };
        const auto emit = [&](StereoFrame sample, std::size_t at) {
            out_left[at] += sample.left * gain;
            out_right[at] += sample.right * gain;
        };
        i = held.play(step, i, more, emit);
        // From here on the voice's own path reads the members, so they must match what the held
        // loop has consumed.
        held.store(endpoint_, cursor_, position_, current_);
        if (i == frames) {
            return;
        }
        // The voice's own path for this frame.
        const std::size_t at = i++;
        const uint64_t target = frame_of(position_);
        bool ready = true;
        while (cursor_.frames_consumed < target) {
            if (!advance(prefix, frames_at_hand)) {
                ready = false;
                break;
            }
            current_ = {cursor_.cache_left, cursor_.cache_right};
            cursor_.take_cache();
        }
        if (!ready) {
            continue; // nothing this frame; the position waits
        }
        const auto fraction =
            static_cast<float>(position_ - frames_as_double(cursor_.frames_consumed));
        StereoFrame one = current_;
        if (fraction > CACHE_EPSILON) {
            // A wait here also leaves the position alone, so the same point of the sample is tried
            // again for the next output frame.
            if (!advance(prefix, frames_at_hand)) {
                continue;
            }
            one.left += (cursor_.cache_left - current_.left) * fraction;
            one.right += (cursor_.cache_right - current_.right) * fraction;
        }
        position_ += step;
        out_left[at] += one.left * gain;
        out_right[at] += one.right * gain;
    }
}

// Gives voice j the endpoint of slot `first_slot + j`. Slot numbers are narrowed to 8 bits, so the
// whole range has to stay below 256.
AuxiliaryVoicePool AuxiliaryVoicePool::create(float sample_rate, const StreamedPianoBank& bank,
                                              const piano_streaming::PianoStreamHandle& stream,
                                              uint64_t first_slot, uint64_t count) {
    AuxiliaryVoicePool pool;
    pool.voices_.reserve(count);
    for (uint64_t j = 0; j < count; ++j) {
        pool.voices_.emplace_back(sample_rate, bank.assets,
                                  stream.endpoint(static_cast<uint8_t>(first_slot + j)));
    }
    return pool;
}

// Prefers the first idle voice. When all are busy it takes over the one at the cursor, in turn:
// with four busy voices and the cursor at 2, voice 2 is reused and voice 3 comes next. An empty
// pool gives null, which callers must rule out before they use the result.
AuxiliaryVoice* AuxiliaryVoicePool::choose() noexcept {
    if (voices_.empty()) {
        return nullptr;
    }
    std::size_t chosen = cursor % voices_.size();
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (!voices_[i].active()) {
            chosen = i;
            break;
        }
    }
    cursor = (chosen + 1) % voices_.size();
    return &voices_[chosen];
}

void AuxiliaryVoicePool::stop_all() noexcept {
    for (AuxiliaryVoice& voice : voices_) {
        voice.stop();
    }
    // Back to the start, so the order in which busy voices are taken over does not depend on what
    // was played before.
    cursor = 0;
}

void AuxiliaryVoicePool::render(std::span<float> left, std::span<float> right,
                                std::size_t frames) noexcept {
    for (AuxiliaryVoice& voice : voices_) {
        voice.render(left, right, frames);
    }
}

uint64_t AuxiliaryVoicePool::active_count() const noexcept {
    return static_cast<uint64_t>(std::count_if(voices_.begin(), voices_.end(),
                                               [](const AuxiliaryVoice& v) { return v.active(); }));
}

} // namespace synth_core::instruments::piano
