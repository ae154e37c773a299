/*
 * Restores a chord note that the first reading lost, using a second reading of the same measure. A
 * gap is a single note standing between two equally long two-note chords of the same interval, in
 * one staff and voice. The repair looks up the same place in the second reading, and if it finds a
 * chord of that interval containing the single note, copies the other note over. Groups and gaps
 * hold pointers into the event vectors, which therefore must not grow while they are in use.
 */
#include "omr_core/engine/lumerra/chord_gaps/chord_gaps.hpp"

#include "omr_core/engine/lumerra/meter/fit_checks.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

namespace omr_core::lumerra::chord_gaps {
namespace {

// Staff number, voice, start.
using GroupKey = std::tuple<uint8_t, uint16_t, uint32_t>;
using Groups = std::map<GroupKey, std::vector<const ReadEvent*>>;

GroupKey key_of(const ReadEvent& event) {
    return {event.staff_number, event.voice, event.start};
}

Groups group_events(const std::vector<ReadEvent>& events) {
    Groups groups;
    for (const ReadEvent& event : events) {
        groups[key_of(event)].push_back(&event);
    }
    return groups;
}

// The interval of a two-note chord of `duration` at `key`, if the group is one.
std::optional<uint32_t> chord_interval(const Groups& groups, const GroupKey& key,
                                       uint32_t duration) {
    const auto it = groups.find(key);
    // Larger chords are refused too, as the interval is defined for exactly two notes.
    if (it == groups.end() || it->second.size() != 2) {
        return std::nullopt;
    }
    const ReadEvent& a = *it->second[0];
    const ReadEvent& b = *it->second[1];
    const auto plain_note = [duration](const ReadEvent& e) {
        return !e.is_rest() && e.duration == duration && e.pitch.step <= 6;
    };
    if (!plain_note(a) || !plain_note(b) || a.pitch == b.pitch) {
        return std::nullopt;
    }
    // Counted in diatonic steps without direction. Two different pitches can share an index, which
    // gives 0; find() rejects that.
    const int32_t steps = a.pitch.diatonic_index() - b.pitch.diatonic_index();
    return static_cast<uint32_t>(steps < 0 ? -steps : steps);
}

float centre_x(const model::SourceRegion& region) {
    return region.x + region.width / 2.0f;
}

} // namespace

std::vector<ChordGap> find(const std::vector<ReadEvent>& events) {
    const Groups groups = group_events(events);
    std::vector<ChordGap> gaps;
    for (const auto& [key, members] : groups) {
        if (members.size() != 1 || members[0]->is_rest() || !members[0]->region) {
            continue;
        }
        const ReadEvent& single = *members[0];
        const auto [staff, voice, start] = key;
        const uint32_t c = single.duration;
        // Keeps start - c and start + c inside 32 bits.
        if (start < c || c > std::numeric_limits<uint32_t>::max() - start) {
            continue;
        }
        // The neighbours must touch the single note and last as long: a note at 480 lasting 240
        // needs chords at 240 and 720.
        const std::optional<uint32_t> before = chord_interval(groups, {staff, voice, start - c}, c);
        if (!before || *before == 0) {
            continue;
        }
        const std::optional<uint32_t> after = chord_interval(groups, {staff, voice, start + c}, c);
        if (after && *after == *before) {
            gaps.push_back(ChordGap{&single, *before});
        }
    }
    return gaps;
}

bool repair(std::vector<ReadEvent>& events, const std::vector<ReadEvent>& second_events) {
    const std::vector<ChordGap> gaps = find(events);
    if (gaps.empty()) {
        return false;
    }
    const Groups second = group_events(second_events);
    std::vector<ReadEvent> additions;
    // Tests the additions as well as the events, so two gaps cannot bring in the same printed note
    // twice.
    const auto taken = [&](const ReadEvent& candidate) {
        const auto covers = [&](const ReadEvent& e) {
            return e.region && e.region->page == candidate.region->page &&
                   region_match(*e.region, *candidate.region);
        };
        return std::ranges::any_of(events, covers) || std::ranges::any_of(additions, covers);
    };
    for (const ChordGap& gap : gaps) {
        const ReadEvent& single = *gap.note;
        const GroupKey key = key_of(single);
        const std::optional<uint32_t> interval = chord_interval(second, key, single.duration);
        if (!interval || *interval != gap.interval) {
            continue;
        }
        const std::vector<const ReadEvent*>& pair = second.at(key);
        const ReadEvent* candidate = nullptr;
        // One note of the pair has to be the single note itself; the other is then the missing
        // one.
        if (meter::same_event(*pair[0], single)) {
            candidate = pair[1];
        } else if (meter::same_event(*pair[1], single)) {
            candidate = pair[0];
        } else {
            continue;
        }
        // Both notes need a region on the same page for the position test, and a NaN confidence
        // fails here.
        if (!single.region || !candidate->region ||
            single.region->page != candidate->region->page || !(candidate->confidence >= 0.75f)) {
            continue;
        }
        // Chord notes stand nearly above each other: with widths 20 and 24 the centres must be
        // less than 10 apart.
        const float offset = std::fabs(centre_x(*single.region) - centre_x(*candidate->region));
        if (!(offset < 0.5f * std::min(single.region->width, candidate->region->width))) {
            continue;
        }
        if (taken(*candidate)) {
            continue;
        }
        additions.push_back(*candidate);
    }
    if (additions.empty()) {
        return false;
    }
    // Inserted after the loop because growing `events` may move its storage, which the gaps still
    // point into. Sorting then puts the appended notes in measure order.
    events.insert(events.end(), additions.begin(), additions.end());
    order::sort_measure_events(events);
    return true;
}

} // namespace omr_core::lumerra::chord_gaps
