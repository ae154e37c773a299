#pragma once

#include <array>
#include <span>
#include <vector>

namespace omr_core::lumerra::context {

// Appends the thirteen geometry features of each record, in order, to a flat buffer.
template <typename Record>
void pack_features(std::span<const Record* const> records, std::vector<float>& out) {
    static_assert(std::tuple_size_v<decltype(Record::geometry)> == 13,
                  "a token record carries thirteen geometry features");
    out.reserve(out.size() + 13 * records.size());
    for (const Record* record : records) {
        out.insert(out.end(), record->geometry.begin(), record->geometry.end());
    }
}

} // namespace omr_core::lumerra::context
