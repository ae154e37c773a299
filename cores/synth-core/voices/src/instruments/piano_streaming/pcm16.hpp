#pragma once

#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include "base_core/lane_math.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

// 16-bit samples as the streamed piano reads them: the decoder's packets and the tail frames
// an offline render keeps.
namespace synth_core::instruments::piano_streaming {

// A 16-bit sample x reads as the float x / 32768, as libsndfile reads it: exact (a power of
// two), and that float times PCM16_UNSCALE is x again.
inline constexpr float PCM16_SCALE = 1.0f / 32768.0f;
inline constexpr float PCM16_UNSCALE = 32768.0f;

inline float pcm16_sample(int16_t x) noexcept {
    return static_cast<float>(x) * PCM16_SCALE;
}

// `n` interleaved stereo frames of 16-bit samples into float frames, two frames at a time
// (a stereo frame is its two samples side by side, and each lane converts and scales as
// pcm16_sample does).
inline void pcm16_stereo_to_frames(const int16_t* samples, piano::StereoFrame* to,
                                   uint64_t n) noexcept {
    using Pcm4 = int16_t __attribute__((vector_size(8)));
    static_assert(sizeof(piano::StereoFrame) == 2 * sizeof(float) &&
                  std::is_trivially_copyable_v<piano::StereoFrame>);
    uint64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Pcm4 stored;
        std::memcpy(&stored, samples + 2 * i, sizeof stored);
        const base_core::lane_math::F4 scaled =
            __builtin_convertvector(__builtin_convertvector(stored, base_core::lane_math::I4),
                                    base_core::lane_math::F4) *
            PCM16_SCALE;
        std::memcpy(static_cast<void*>(to + i), &scaled, sizeof scaled);
    }
    for (; i < n; ++i) {
        to[i] = {pcm16_sample(samples[2 * i]), pcm16_sample(samples[2 * i + 1])};
    }
}

} // namespace synth_core::instruments::piano_streaming
