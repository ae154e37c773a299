/*
 * Searches and counts over the tree of parts, bars and events that makes up a score, and keeps its
 * lists of corrections and notices. The lookups by id share one linear walk, which yields indices
 * that they turn into a pointer or a bar number. The functions for the largest id walk the same
 * tree and carry a running maximum from bar to bar.
 */
#include "score_core/model/score.hpp"

#include <algorithm>

namespace score_core::model {

// Only the two states trade places and the other fields are copied, so inverting twice gives back
// the original.
Correction Correction::inverse() const {
    Correction inverted = *this;
    std::swap(inverted.before, inverted.after);
    return inverted;
}

Part Part::make(std::string id, std::string name) {
    Part part;
    part.id = std::move(id);
    part.name = std::move(name);
    return part;
}

// Each call walks from the start, and the first event with the id wins if it occurs twice. Events
// that are not notes are found too.
std::optional<EventPosition> Score::find_event_position(uint64_t id) const {
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::vector<Measure>& bars = parts[p].bars;
        for (size_t m = 0; m < bars.size(); ++m) {
            const std::vector<Event>& events = bars[m].events;
            for (size_t e = 0; e < events.size(); ++e) {
                if (events[e].stable_note_id == id) {
                    return EventPosition{p, m, e};
                }
            }
        }
    }
    return std::nullopt;
}

const Event* Score::find_note(uint64_t id) const {
    const auto position = find_event_position(id);
    if (!position) {
        return nullptr;
    }
    const Event& event = parts[position->part].bars[position->measure].events[position->event];
    // An id that belongs to something other than a note gives null, like an unknown id. The
    // pointer refers into the score's own vectors, so it must not be kept across changes to them.
    return event.is_note() ? &event : nullptr;
}

const Measure* Score::find_measure_of_note(uint64_t id) const {
    const auto position = find_event_position(id);
    // The event need not be a note here, unlike in find_note.
    return position ? &parts[position->part].bars[position->measure] : nullptr;
}

std::optional<size_t> Score::measure_index_of_note(uint64_t id) const {
    const auto position = find_event_position(id);
    // The index counts within the part that holds the event, and the part itself is not reported.
    return position ? std::optional<size_t>(position->measure) : std::nullopt;
}

size_t Score::note_count() const {
    size_t count = 0;
    for (const Part& part : parts) {
        for (const Measure& measure : part.bars) {
            count += static_cast<size_t>(
                std::count_if(measure.events.begin(), measure.events.end(),
                              [](const Event& event) { return event.is_note(); }));
        }
    }
    return count;
}

void Score::push_correction(Correction correction) {
    applied_corrections.push_back(std::move(correction));
}

void Score::push_notice(ScoreNotice notice) {
    notices.push_back(std::move(notice));
}

// An empty span returns the seed unchanged; a seed of 5 with ids 3 and 9 gives 9.
uint64_t fold_max_event_id(uint64_t seed, std::span<const Event> events) {
    for (const Event& event : events) {
        seed = std::max(seed, event.stable_note_id);
    }
    return seed;
}

uint64_t fold_max_event_id(uint64_t seed, const Score& score) {
    for (const Part& part : score.parts) {
        for (const Measure& measure : part.bars) {
            seed = fold_max_event_id(seed, measure.events);
        }
    }
    return seed;
}

std::optional<uint64_t> largest_event_id(const Score& score) {
    for (const Part& part : score.parts) {
        for (const Measure& measure : part.bars) {
            if (!measure.events.empty()) {
                // Seeding with an id that exists, instead of 0, lets an empty score give no value
                // while a score whose largest id is 0 still gives 0.
                return fold_max_event_id(measure.events.front().stable_note_id, score);
            }
        }
    }
    return std::nullopt;
}

} // namespace score_core::model
