#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The stereo delay line that aligns a track to the engine's output latency: a whole number
// of frames, or a fractional delay through a 64-tap kernel. Processing allocates nothing.
namespace synth_core::latency {

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StereoFrame&) const = default;
};

class DelayLine {
public:
    // A zeroed ring of `length` frames. The fractional form designs its kernel for
    // `fraction` (strictly between 0 and 1) and reads `read_offset` frames back; it needs
    // length >= read_offset + 64.
    static DelayLine create(bool fractional, float fraction, uint64_t length, uint64_t read_offset);

    // Writes one frame and returns the delayed one.
    StereoFrame process(StereoFrame input) noexcept;

    uint64_t length() const noexcept { return length_; }
    uint64_t read_offset() const noexcept { return read_offset_; }
    bool fractional() const noexcept { return fractional_; }
    // Frames of the ring with a nonzero channel: 0 when the line holds no sound.
    uint64_t nonzero_frames() const noexcept { return nonzero_frames_; }
    const std::array<float, 64>& taps() const noexcept { return taps_; }

private:
    std::vector<StereoFrame> ring_;
    uint64_t length_ = 0;
    uint64_t write_index_ = 0;
    uint64_t nonzero_frames_ = 0;
    uint64_t read_offset_ = 0;
    bool fractional_ = false;
    std::array<float, 64> taps_{};
};

} // namespace synth_core::latency
