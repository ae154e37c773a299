/*
 * Answers queries about a page from two maps, one of token readings by peak rank and one of
 * measure readings by system, measure and staff. Key and time queries give a value when the staves
 * of the measure agree with enough confidence, while a clef query may lean on the next measure of
 * the same staff. The opening time signature is ranked instead, from probabilities summed over the
 * staves of the first measure, and both opening queries start from that ranking. The queries are
 * const and leave the maps unchanged.
 */
#include "omr_core/engine/lumerra/context/readings.hpp"

#include "omr_core/engine/lumerra/order/orders.hpp"

#include <algorithm>
#include <utility>

namespace omr_core::lumerra::context {
namespace {

// A staff with no other in its measure to back it up must be surer than staves that confirm one
// another: 0.90 alone gives no value, but 0.90 and 0.88 on two staves reading alike do.
constexpr float LONE_STAFF = 0.97f;
constexpr float EVERY_STAFF = 0.86f;
constexpr float SURE_CLEF = 0.86f;
constexpr float CONFIRMED_CLEF = 0.65f;
constexpr float OPENING_SHARE = 0.12f;

// A value every staff of the measure reads alike. `part` gives a reading's value (optional)
// and its confidence.
template <typename Part>
auto agreed(const std::map<MeasureKey, MeasureReading>& measures, uint64_t system, uint64_t measure,
            Part part) -> decltype(part(std::declval<const MeasureReading&>()).first) {
    // Staff 0 is the lowest key a measure can have, so this finds its first staff even when staff
    // 0 itself has no reading. The walk relies on the map ordering keys by system, then measure,
    // then staff.
    auto at = measures.lower_bound(MeasureKey{system, measure, 0});
    const auto in_measure = [&](auto it) {
        return it != measures.end() && it->first.system == system && it->first.measure == measure;
    };
    if (!in_measure(at)) {
        return std::nullopt;
    }
    const auto [first, first_confidence] = part(at->second);
    if (!first) {
        return std::nullopt;
    }
    ++at;
    if (!in_measure(at)) {
        return first_confidence >= LONE_STAFF ? first : std::nullopt;
    }
    // Written as a negated >= so that a confidence that is not a number fails too.
    if (!(first_confidence >= EVERY_STAFF)) {
        return std::nullopt;
    }
    // One staff without a value, with another value or below the threshold undoes the agreement:
    // 0.99 and 0.85 give nothing even when both read the same.
    for (; in_measure(at); ++at) {
        const auto [value, confidence] = part(at->second);
        if (!value || *value != *first || !(confidence >= EVERY_STAFF)) {
            return std::nullopt;
        }
    }
    return first;
}

} // namespace

TokenReading ContextReadings::token(uint64_t peak_rank) const {
    const auto found = tokens.find(peak_rank);
    return found == tokens.end() ? TokenReading{} : found->second;
}

std::optional<int8_t> ContextReadings::measure_key(uint64_t system, uint64_t measure) const {
    return agreed(measures, system, measure, [](const MeasureReading& reading) {
        return std::pair(reading.key, reading.key_confidence);
    });
}

std::optional<model::TimeSignature> ContextReadings::measure_time(uint64_t system,
                                                                  uint64_t measure) const {
    return agreed(measures, system, measure, [](const MeasureReading& reading) {
        return std::pair(reading.time, reading.time_confidence);
    });
}

std::optional<model::Clef> ContextReadings::staff_clef(uint64_t system, uint64_t measure,
                                                       uint64_t staff) const {
    const auto found = measures.find(MeasureKey{system, measure, staff});
    if (found == measures.end() || !found->second.clef) {
        return std::nullopt;
    }
    const MeasureReading& reading = found->second;
    // A sure clef stands alone. One from 0.65 up to 0.86 needs the same clef at 0.65 or more in
    // the next measure, so 0.70 followed by 0.66 is accepted.
    if (reading.clef_confidence >= SURE_CLEF) {
        return reading.clef;
    }
    if (!(reading.clef_confidence >= CONFIRMED_CLEF)) {
        return std::nullopt;
    }
    // The lookup keeps the system and staff, so a reading without a following measure there stays
    // unconfirmed. An empty clef in that measure cannot match, since this one is known to hold a
    // value.
    const auto next = measures.find(MeasureKey{system, measure + 1, staff});
    if (next != measures.end() && next->second.clef == reading.clef &&
        next->second.clef_confidence >= CONFIRMED_CLEF) {
        return reading.clef;
    }
    return std::nullopt;
}

namespace {

// The time signature classes with the page's first measure's summed probability of each,
// likeliest first, and the sum over them all.
struct OpeningTimes {
    std::vector<std::pair<float, model::TimeSignature>> ranked;
    float total = 0.0f;
};

OpeningTimes ranked_opening_times(const std::map<MeasureKey, MeasureReading>& measures) {
    // With no reading for the first measure the sums stay 0, and the classes come out in table
    // order with a total of 0.
    std::array<float, TIME_CLASS_COUNT> sums{};
    for (auto at = measures.lower_bound(MeasureKey{0, 0, 0});
         at != measures.end() && at->first.system == 0 && at->first.measure == 0; ++at) {
        for (size_t k = 0; k < TIME_CLASS_COUNT; ++k) {
            sums[k] += at->second.time_distribution[k];
        }
    }
    OpeningTimes times;
    for (size_t k = 0; k < TIME_CLASS_COUNT; ++k) {
        const model::TimeSignature time = TIME_SIGNATURE_CLASSES[k];
        // Classes with a zero beat count or beat type are no usable time signature; their
        // probability is left out of the total as well, so shares are relative to the real
        // signatures.
        if (time.beats != 0 && time.beat_type != 0) {
            times.ranked.emplace_back(sums[k], time);
            times.total += sums[k];
        }
    }
    // The swapped arguments sort downwards, and the stable sort keeps equal sums in class order,
    // which makes the ranking repeatable.
    std::stable_sort(times.ranked.begin(), times.ranked.end(), [](const auto& a, const auto& b) {
        return order::total_less(b.first, a.first);
    });
    return times;
}

} // namespace

std::vector<model::TimeSignature> ContextReadings::opening_time_candidates() const {
    OpeningTimes times = ranked_opening_times(measures);
    std::vector<std::pair<float, model::TimeSignature>>& pairs = times.ranked;
    // With a total of 2.0 a class needs a sum of at least 0.24 to stay. The test above 0 matters
    // when the total is 0, where each class would otherwise meet the share.
    std::erase_if(pairs, [total = times.total](const auto& pair) {
        return !(pair.first > 0.0f && pair.first >= OPENING_SHARE * total);
    });
    std::vector<model::TimeSignature> candidates;
    candidates.reserve(pairs.size());
    for (const auto& pair : pairs) {
        candidates.push_back(pair.second);
    }
    return candidates;
}

std::vector<model::TimeSignature> ContextReadings::opening_time_ranking() const {
    std::vector<model::TimeSignature> ranking;
    // Unlike the candidates, the ranking keeps unlikely classes, so it is filled even when the
    // first measure has no readings.
    for (const auto& pair : ranked_opening_times(measures).ranked) {
        ranking.push_back(pair.second);
    }
    return ranking;
}

} // namespace omr_core::lumerra::context
