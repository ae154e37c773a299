/*
 * Measures how well the voices of a measure fill it, and copies notes with two stems into the
 * voices that are silent at their start. Both work on start, duration and voice in ticks.
 */
#include "omr_core/engine/lumerra/voices/voice_fitting.hpp"

#include "base_core/arith.hpp"
#include "score_core/model/pitch.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace omr_core::lumerra::voices {
namespace {

constexpr float TWO_STEMS = 0.75f;

uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

// Sums each voice's distance from the measure length and adds four times that of the longest
// voice. With length 1920, ends of 1920 and 960 cost 960, while two ends of 960 cost 1920 + 3840 =
// 5760. No events cost 7680.
uint32_t measure_fill_cost(std::span<const ReadEvent> events, uint32_t measure_length) {
    std::map<uint16_t, uint32_t> voice_ends;
    for (const ReadEvent& event : events) {
        uint32_t& end = voice_ends[event.voice];
        end = std::max(end, event.end());
    }
    uint32_t longest = 0;
    uint32_t cost = 0;
    for (const auto& [voice, end] : voice_ends) {
        longest = std::max(longest, end);
        cost += distance(measure_length, end);
    }
    return cost + 4u * distance(measure_length, longest);
}

void share_two_stem_notes(std::vector<ReadEvent>& events,
                          std::span<const std::array<float, 3>> stems, uint32_t measure_length) {
    std::set<uint16_t> voices;
    for (const ReadEvent& event : events) {
        voices.insert(event.voice);
    }
    if (events.size() < 2 || voices.size() < 2) {
        return;
    }
    // Stems match events by index; events beyond the shorter list are not copied.
    const size_t considered = std::min(events.size(), stems.size());
    // Held back until the loop ends, so a later note sees the earlier copies while the events
    // themselves stay unchanged.
    std::vector<ReadEvent> copies;
    // Every event of the list as it was, then the copies made so far.
    const auto each_event = [&](auto visit) {
        for (size_t i = 0; i < events.size(); ++i) {
            visit(events[i]);
        }
        for (const ReadEvent& copy : copies) {
            visit(copy);
        }
    };
    for (size_t k = 0; k < considered; ++k) {
        const ReadEvent note = events[k];
        // Written as a negated >= so that a NaN skips the note.
        if (!(stems[k][2] >= TWO_STEMS) || note.is_rest()) {
            continue;
        }
        const uint32_t t = note.start;
        for (const uint16_t voice : voices) {
            if (voice == note.voice) {
                continue;
            }
            bool sounding = false;
            std::optional<uint32_t> next;
            each_event([&](const ReadEvent& e) {
                if (e.voice != voice) {
                    return;
                }
                sounding = sounding || (e.start <= t && t < e.end());
                if (e.start > t && (!next || e.start < *next)) {
                    next = e.start;
                }
            });
            if (sounding) {
                continue;
            }
            std::optional<uint32_t> gap;
            if (next) {
                gap = *next - t;
            } else if (measure_length > t) {
                gap = measure_length - t;
            }
            // The copy is lengthened to fill the gap when that gap is a writable note value: a 480
            // note at 0 with the voice's next event at 960 can become 960 long.
            uint32_t duration = note.duration;
            if (gap && *gap >= note.duration &&
                score_core::model::NoteValue::from_divisions(*gap, TICKS_PER_QUARTER)) {
                duration = *gap;
            }
            // A copy that would pass the measure's end is dropped; the saturating sum can't wrap
            // round to a small number.
            if (base_core::saturating_add(t, duration) > measure_length) {
                continue;
            }
            ReadEvent copy = note;
            copy.voice = voice;
            copy.duration = duration;
            copies.push_back(copy);
        }
    }
    events.insert(events.end(), copies.begin(), copies.end());
}

} // namespace omr_core::lumerra::voices
