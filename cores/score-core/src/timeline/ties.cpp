/*
 * Finds which notes of a part are tied together and joins them into single longer notes.
 * resolve_ties files each tie start under the place where its note ends and each tie stop under
 * the place where its note begins; ends under the same key can be paired, first within a staff and
 * then across staves. merge_tied_notes takes such pairs with the timed notes and extends the first
 * note over the second. The two steps share no state: both know a note by its played bar position
 * and id.
 */
#include "score_core/timeline/ties.hpp"

#include "score_core/model/score.hpp"

#include "base_core/check.hpp"

#include <map>
#include <tuple>
#include <unordered_map>

namespace score_core::timeline::ties {
namespace {

// __extension__ keeps pedantic builds from warning about this non-standard type.
__extension__ typedef unsigned __int128 u128;

// Where a tie start meets its stop: the played bar, the position in that bar's divisions,
// the voice and the sounding key.
using GroupKey = std::tuple<uint64_t, uint32_t, uint16_t, int16_t>;

struct Group {
    std::vector<GroupEnd> starts;
    std::vector<GroupEnd> stops;
};

// The sounding key before any range test, in 16-bit arithmetic as the tie test compares it.
int16_t sounding_key(const model::Pitch& pitch, const model::Attributes& attributes) {
    const int semitone = pitch.step < model::STEP_SEMITONES.size()
                             ? model::STEP_SEMITONES[pitch.step]
                             : 0; // a letter outside the seven steps never sounds
    // Octave 4 with semitone 0 and nothing altered or transposed gives 4 * 12 + 12 = 60.
    return static_cast<int16_t>((pitch.octave + attributes.transpose_octave_change) * 12 +
                                pitch.alter + attributes.transpose_chromatic + 12 + semitone);
}

struct NoteKey {
    uint64_t bar_position = 0;
    uint64_t note_id = 0;

    bool operator==(const NoteKey&) const = default;
};

struct NoteKeyHash {
    size_t operator()(const NoteKey& key) const noexcept {
        // 64-bit mix of both halves; bar positions and ids are both small counts.
        uint64_t h = key.note_id * 0x9E3779B97F4A7C15ull;
        h ^= key.bar_position + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

} // namespace

std::vector<TiePair> resolve_ties(const model::Part& part, std::span<const BarSpan> spans) {
    std::map<GroupKey, Group> groups;
    for (size_t i = 0; i < spans.size(); ++i) {
        const BarSpan& span = spans[i];
        if (span.measure_index >= part.bars.size()) {
            continue;
        }
        // A tie may run on into the next played bar only if that bar starts at the tick where this
        // one ends.
        const bool last = i + 1 == spans.size() || spans[i + 1].start_tick != span.end_tick;
        const model::Measure& bar = part.bars[span.measure_index];
        const uint64_t divisions = bar.attributes.divisions == 0 ? 1 : bar.attributes.divisions;

        for (const model::Event& event : bar.events) {
            if (!event.is_note() || event.end() <= event.start || event.staff == 0) {
                continue;
            }
            const model::NoteData& note = *event.note;
            if (!note.tie_start && !note.tie_stop) {
                continue;
            }
            const int16_t key = sounding_key(note.pitch, bar.attributes);
            const GroupEnd end{i, event.stable_note_id, event.staff};
            // A note in the middle of a chain has both flags and is filed twice, as a stop at its
            // start and as a start at its end.
            if (note.tie_stop) {
                groups[GroupKey{i, event.start, event.voice, key}].stops.push_back(end);
            }
            if (note.tie_start) {
                // Cross-multiplied in 128 bits to compare e / divisions with the bar length
                // exactly: 4 divisions and a length of 3/1 match an end of 12.
                const uint32_t e = event.end();
                // A note that runs to the very end of its played bar meets the next bar's start.
                const bool reaches_bar_end =
                    span.length.denominator != 0 && !last &&
                    u128{divisions} * span.length.numerator == u128{e} * span.length.denominator;
                const GroupKey meeting = reaches_bar_end ? GroupKey{i + 1, 0, event.voice, key}
                                                         : GroupKey{i, e, event.voice, key};
                groups[meeting].starts.push_back(end);
            }
        }
    }

    std::vector<TiePair> pairs;
    for (auto& [key, group] : groups) {
        pair_by_staff(group.starts, group.stops, pairs);
        // A single tie left over changes staff.
        if (group.starts.size() == 1 && group.stops.size() == 1) {
            pairs.push_back(TiePair{{group.starts[0].bar_position, group.starts[0].note_id},
                                    {group.stops[0].bar_position, group.stops[0].note_id}});
        }
    }
    return pairs;
}

// Within a staff, the first listed start takes the first listed stop. Both lists are left holding
// what found no partner, which resolve_ties then looks at.
void pair_by_staff(std::vector<GroupEnd>& starts, std::vector<GroupEnd>& stops,
                   std::vector<TiePair>& pairs) {
    std::vector<GroupEnd> unpaired;
    for (const GroupEnd& start : starts) {
        bool paired = false;
        for (auto stop = stops.begin(); stop != stops.end(); ++stop) {
            if (stop->staff == start.staff) {
                pairs.push_back(TiePair{{start.bar_position, start.note_id},
                                        {stop->bar_position, stop->note_id}});
                stops.erase(stop);
                paired = true;
                break;
            }
        }
        if (!paired) {
            unpaired.push_back(start);
        }
    }
    starts = std::move(unpaired);
}

void merge_tied_notes(std::vector<TimedNote>& notes, std::span<const TiePair> pairs) {
    std::unordered_map<NoteKey, size_t, NoteKeyHash> places;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].tie_start || notes[i].tie_stop) {
            // emplace keeps the first index if two notes share a bar position and id.
            places.emplace(NoteKey{notes[i].bar_position, notes[i].note_id}, i);
        }
    }
    if (places.empty()) {
        return;
    }

    std::vector<bool> absorbed(notes.size(), false);
    for (const TiePair& pair : pairs) {
        const auto start = places.find(NoteKey{pair.start.bar_position, pair.start.note_id});
        const auto stop = places.find(NoteKey{pair.stop.bar_position, pair.stop.note_id});
        if (start == places.end() || stop == places.end()) {
            continue;
        }
        const size_t l = start->second;
        const size_t k = stop->second;
        // Only notes that touch are joined; a pair with a gap or overlap between them stays as two
        // notes.
        if (l == k || absorbed[k] || notes[l].end_tick != notes[k].start_tick) {
            continue;
        }
        notes[l].end_tick = notes[k].end_tick;
        // The merged note stays open for a further tie only if the absorbed note was.
        notes[l].tie_start = notes[k].tie_start;
        // Points the absorbed note's key at the note that took it in, so a chain folds into its
        // first note: 0 to 4, 4 to 8 and 8 to 12 end as one note from 0 to 12.
        stop->second = l;
        absorbed[k] = true;
    }

    base_core::check(absorbed.size() == notes.size(), "one flag per note");
    size_t kept = 0;
    // Closes the gaps in place, keeping the order of the notes that remain.
    for (size_t i = 0; i < notes.size(); ++i) {
        if (!absorbed[i]) {
            if (kept != i) {
                notes[kept] = std::move(notes[i]);
            }
            ++kept;
        }
    }
    notes.resize(kept);
}

} // namespace score_core::timeline::ties
