#include "fx_core/history/history_ring.hpp"

#include <algorithm>

namespace fx_core::history {

HistoryRing HistoryRing::create(uint64_t length) {
    base_core::check(length > 0, "history rings hold at least one sample");
    HistoryRing ring;
    ring.samples_ = std::make_unique<float[]>(length);
    ring.length_ = length;
    return ring;
}

void HistoryRing::clear() noexcept {
    std::fill_n(samples_.get(), length_, 0.0f);
    nonzero_count_ = 0;
}

} // namespace fx_core::history
