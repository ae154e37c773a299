/*
 * Delays stereo frames through a ring buffer, one frame in and one out per call. A whole delay
 * equals the ring's length and returns the frame about to be overwritten; a fractional one sums 64
 * older frames weighted by a kernel designed at creation.
 */
#include "synth_core/signal/latency/delay.hpp"

#include "dsp_core/delay/fractional.hpp"

#include "base_core/check.hpp"

namespace synth_core::latency {

namespace {

bool sounds(StereoFrame frame) noexcept {
    return frame.left != 0.0f || frame.right != 0.0f;
}

} // namespace

DelayLine DelayLine::create(bool fractional, float fraction, uint64_t length,
                            uint64_t read_offset) {
    base_core::check(length > 0, "a delay line holds at least one frame");
    DelayLine line;
    line.ring_.assign(length, StereoFrame{});
    line.length_ = length;
    line.read_offset_ = read_offset;
    line.fractional_ = fractional;
    if (fractional) {
        // The oldest tap reads read_offset + 63 frames back; in a shorter ring it would wrap onto
        // newer frames.
        base_core::check(read_offset <= length && length - read_offset >= 64,
                         "a fractional delay line holds its kernel's frames");
        line.taps_ = dsp_core::delay::fractional::design_kernel(fraction);
    }
    return line;
}

StereoFrame DelayLine::process(StereoFrame input) noexcept {
    const uint64_t w = write_index_;
    // Must be read before the input replaces it: this is the frame written length_ calls ago, and
    // the whole output of an unfractional delay.
    const StereoFrame old = ring_[w];
    ring_[w] = input;
    // A running count of the ring's nonzero frames, kept up without scanning the ring.
    nonzero_frames_ = nonzero_frames_ + (sounds(input) ? 1 : 0) - (sounds(old) ? 1 : 0);
    StereoFrame output = old;
    if (fractional_) {
        // The frame written read_offset frames ago, then the 63 before it.
        const uint64_t r = (length_ + w - read_offset_) % length_;
        double left = 0.0;
        double right = 0.0;
        // Summed in double and rounded to float once, after the last tap.
        for (uint64_t k = 0; k < 64; ++k) {
            const StereoFrame& frame = ring_[r >= k ? r - k : r + length_ - k];
            left += static_cast<double>(taps_[k]) * frame.left;
            right += static_cast<double>(taps_[k]) * frame.right;
        }
        output = {static_cast<float>(left), static_cast<float>(right)};
    }
    write_index_ = w + 1 == length_ ? 0 : w + 1;
    return output;
}

} // namespace synth_core::latency
