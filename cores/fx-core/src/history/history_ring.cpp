#include "fx_core/history/history_ring.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fx_core::history {

HistoryRing HistoryRing::create(uint64_t length) {
    base_core::check(length > 0, "history rings hold at least one sample");
    HistoryRing ring;
    ring.samples_ = std::make_unique<float[]>(length);
    ring.length_ = length;
    return ring;
}

namespace history_ring_detail {

using Lanes = float __attribute__((vector_size(16)));
using LaneMasks = int32_t __attribute__((vector_size(16)));

// The samples of a span that are silent by filter_core::silence (|x| below the smallest
// normal; NaN is never silent), four at a time.
uint64_t silent_in(const float* samples, uint64_t count) noexcept {
    constexpr float SMALLEST_NORMAL = std::numeric_limits<float>::min();
    const Lanes limit{SMALLEST_NORMAL, SMALLEST_NORMAL, SMALLEST_NORMAL, SMALLEST_NORMAL};
    const LaneMasks magnitude_bits{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    uint64_t silent = 0;
    uint64_t i = 0;
    while (i + 4 <= count) {
        // Lane sums stay far from overflow: at most 2^20 per lane between flushes.
        const uint64_t stop = std::min(count - count % 4, i + (uint64_t{1} << 22));
        LaneMasks sum{};
        for (; i < stop; i += 4) {
            LaneMasks bits;
            std::memcpy(&bits, samples + i, sizeof bits);
            Lanes magnitude;
            const LaneMasks cleared = bits & magnitude_bits;
            std::memcpy(&magnitude, &cleared, sizeof magnitude);
            sum -= magnitude < limit; // a true lane is -1
        }
        silent += static_cast<uint64_t>(sum[0]) + static_cast<uint64_t>(sum[1]) +
                  static_cast<uint64_t>(sum[2]) + static_cast<uint64_t>(sum[3]);
    }
    for (; i < count; ++i) {
        silent += filter_core::silence::is_silent_value(samples[i]) ? 1 : 0;
    }
    return silent;
}

} // namespace history_ring_detail

uint64_t HistoryRing::sounding_in_range(uint64_t at, uint64_t count) const noexcept {
    base_core::check(at < length_, "history ring index within its ring");
    count = std::min(count, length_);
    const uint64_t first = std::min(count, length_ - at);
    const uint64_t silent = history_ring_detail::silent_in(samples_.get() + at, first) +
                            history_ring_detail::silent_in(samples_.get(), count - first);
    return count - silent;
}

float* HistoryRing::open_range(uint64_t at, uint64_t count) noexcept {
    // A ring all silent or all sounding holds the range's count without a look.
    if (nonzero_count_ == 0) {
        return samples_.get();
    }
    if (nonzero_count_ == length_) {
        nonzero_count_ -= std::min(count, length_);
        return samples_.get();
    }
    nonzero_count_ -= sounding_in_range(at, count);
    return samples_.get();
}

void HistoryRing::close_range(uint64_t at, uint64_t count) noexcept {
    nonzero_count_ += sounding_in_range(at, count);
}

void HistoryRing::clear() noexcept {
    std::fill_n(samples_.get(), length_, 0.0f);
    nonzero_count_ = 0;
}

} // namespace fx_core::history
