#pragma once

#include "filter_core/silence/silence.hpp"

#include "base_core/check.hpp"

#include <cstdint>
#include <memory>

// One channel of sample history: a fixed ring of binary32 samples that keeps count of the
// samples that still sound, so a silence test never scans it.
namespace fx_core::history {

class HistoryRing {
public:
    HistoryRing() = default;

    // `length` zero samples; a length of 0 is a broken invariant.
    static HistoryRing create(uint64_t length);

    uint64_t length() const noexcept { return length_; }

    // How many samples are not silent by filter_core::silence (NaN counts), exact after
    // every write.
    uint64_t nonzero_count() const noexcept { return nonzero_count_; }
    bool is_silent() const noexcept { return nonzero_count_ == 0; }

    float read(uint64_t index) const noexcept {
        base_core::check(index < length_, "history ring index within its ring");
        return samples_[index];
    }

    void write(uint64_t index, float value) noexcept {
        base_core::check(index < length_, "history ring index within its ring");
        using filter_core::silence::is_silent_value;
        nonzero_count_ = nonzero_count_ + (is_silent_value(value) ? 0 : 1) -
                         (is_silent_value(samples_[index]) ? 0 : 1);
        samples_[index] = value;
    }

    // Every sample 0 and the count 0.
    void clear() noexcept;

    // Block kernels work on the samples in place. `open_range` takes the sounding samples
    // among the `count` positions from `at` on (wrapping; the whole ring at most) out of the
    // count and gives the samples; the kernel then writes no position outside that range,
    // and `close_range` with the same range counts the range's samples back in.
    float* open_range(uint64_t at, uint64_t count) noexcept;
    void close_range(uint64_t at, uint64_t count) noexcept;

    // How many of the `count` positions from `at` on (wrapping; the whole ring at most) hold
    // a sample that is not silent.
    uint64_t sounding_in_range(uint64_t at, uint64_t count) const noexcept;

private:
    std::unique_ptr<float[]> samples_;
    uint64_t length_ = 0;
    uint64_t nonzero_count_ = 0;
};

} // namespace fx_core::history
