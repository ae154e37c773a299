/*
 * Stores wavetable levels and reads one interpolated sample by phase, position and frequency.
 * create checks the shape that the readers depend on: at least one level, at least one frame in
 * each, and power-of-two frame lengths. read picks a level by frequency and blends it with the
 * next, read_level blends two neighbouring frames, and catmull_rom interpolates inside one frame.
 */
#include "synth_core/proven/wavetable/bank/wavetable_bank.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::wavetable {

std::string_view message(WavetableBankError error) noexcept {
    switch (error) {
    case WavetableBankError::NoLevels:
        return "a wavetable needs at least one level";
    case WavetableBankError::NoFrames:
        return "every wavetable level needs at least one frame";
    case WavetableBankError::FrameLength:
        return "every wavetable frame needs a power-of-two number of samples";
    case WavetableBankError::UnequalFrames:
        return "the frames of one wavetable level must have one length";
    }
    return "wavetable error";
}

// Lengths must agree within a level but may differ between levels. read takes the first level that
// fits, so levels should come with falling harmonic_limit.
std::expected<WavetableBank, WavetableBankError>
WavetableBank::create(std::vector<WavetableBankLevel> levels) {
    if (levels.empty()) {
        return std::unexpected(WavetableBankError::NoLevels);
    }
    for (const WavetableBankLevel& level : levels) {
        if (level.frames.empty()) {
            return std::unexpected(WavetableBankError::NoFrames);
        }
        for (const std::vector<float>& frame : level.frames) {
            if (frame.empty() || !std::has_single_bit(frame.size())) {
                return std::unexpected(WavetableBankError::FrameLength);
            }
            if (frame.size() != level.frames.front().size()) {
                return std::unexpected(WavetableBankError::UnequalFrames);
            }
        }
    }
    WavetableBank bank;
    bank.levels_ = std::move(levels);
    return bank;
}

namespace {

// The mask wraps neighbours around the frame, including i - 1 at i = 0. With 4 samples and phase
// 0.625, x is 2.5, so u is 0.5 and samples 1, 2, 3 and 0 are used.
float catmull_rom(const std::vector<float>& frame, double phase) noexcept {
    const std::size_t n = frame.size();
    const std::size_t mask = n - 1;
    const double x = phase * static_cast<double>(n);
    const double j = std::floor(x);
    const auto u = static_cast<float>(x - j);
    const auto i = static_cast<std::size_t>(static_cast<int64_t>(j));
    const float ym = frame[(i - 1) & mask];
    const float y0 = frame[i & mask];
    const float y1 = frame[(i + 1) & mask];
    const float y2 = frame[(i + 2) & mask];
    // The cubic in nested form; it gives y0 at u = 0 and y1 at u = 1.
    return y0 +
           u / 2.0f *
               (y1 - ym +
                u * (2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2 + u * (3.0f * (y0 - y1) + y2 - ym)));
}

} // namespace

float WavetableBank::read_level(std::size_t level, double phase, float position) const noexcept {
    base_core::check(level < levels_.size(), "wavetable level beyond the bank");
    const auto& frames = levels_[level].frames;
    const std::size_t count = frames.size();
    const float clamped = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
    // Three frames at position 0.75 give p = 1.5, an even mix of frames 1 and 2. At position 1
    // both indexes are the last frame.
    const float p = clamped * static_cast<float>(count - 1);
    const float k = std::floor(p);
    const auto first = static_cast<std::size_t>(k);
    const std::size_t second = std::min(first + 1, count - 1);
    double phi = std::fmod(phase, 1.0);
    if (phi < 0.0) {
        phi += 1.0;
    }
    if (!(phi >= 0.0 && phi < 1.0)) {
        phi = 0.0; // a non-finite phase, or -tiny + 1 rounding to 1
    }
    const float r0 = catmull_rom(frames[first], phi);
    const float r1 = catmull_rom(frames[second], phi);
    return r0 + (r1 - r0) * (p - k);
}

float WavetableBank::read(double phase, float position, float frequency,
                          float sample_rate) const noexcept {
    const float e = 0.45f * sample_rate;
    const float c = std::fabs(frequency);
    const std::size_t last = levels_.size() - 1;
    std::size_t i = last;
    // Takes the first level whose highest harmonic stays within 0.45 of the sample rate; when none
    // fits, or the frequency is NaN, the last level remains.
    for (std::size_t m = 0; m < levels_.size(); ++m) {
        if (static_cast<float>(levels_[m].harmonic_limit) * c <= e) {
            i = m;
            break;
        }
    }
    const float r_i = read_level(i, phase, position);
    if (i == last) {
        return r_i;
    }
    const float r_next = read_level(i + 1, phase, position);
    // The blend runs from the previous level's limit to this one's, so the output does not jump
    // where the level changes. At 48000 with limits 3 and 1, level 0 fades from 3600 to 7200, and
    // 5400 gives t = 0.5.
    const float edge = e / static_cast<float>(levels_[i].harmonic_limit);
    const float m = i > 0 ? e / static_cast<float>(levels_[i - 1].harmonic_limit) : edge / 2.0f;
    float t = (c - m) / (edge - m);
    // A zero sample rate with zero frequency makes this 0 / 0; the NaN then selects r_i alone.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return r_i + (r_next - r_i) * t;
}

} // namespace synth_core::wavetable
