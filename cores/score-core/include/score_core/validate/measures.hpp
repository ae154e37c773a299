#pragma once

#include "score_core/model/notice.hpp"

#include <cstdint>
#include <vector>

namespace score_core::model {
struct Score;
} // namespace score_core::model

// The bar-by-bar health check of a score.
namespace score_core::validate::measures {

// Findings about bars without content, bars longer or shorter than their meter, voices with
// two notes sounding at once, objects without duration and notes outside the MIDI range, part
// by part and bar by bar.
std::vector<model::ScoreNotice> validate(const model::Score& score);

struct Rescaled {
    uint64_t quotient = 0;
    uint64_t remainder = 0;

    bool operator==(const Rescaled&) const = default;
};

// value x to / from, rounded half up: (value x to + from / 2) / from, where a `from` of 0
// or 1 counts as 1.
Rescaled rescale_duration(uint32_t value, uint16_t from, uint32_t to);

} // namespace score_core::validate::measures
