#pragma once

#include <cmath>
#include <vector>

// One second of 48 kHz interleaved stereo test signal for the audio benchmarks: two sines of
// amplitude 0.5 at different frequencies.
namespace bench_support {

inline constexpr int SECOND_FRAMES = 48000;

inline std::vector<float> make_stereo_signal(int frames = SECOND_FRAMES) {
    std::vector<float> signal(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        signal[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.0575));
        signal[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.0913));
    }
    return signal;
}

} // namespace bench_support
