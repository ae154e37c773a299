/*
 * Edits whole bars of a part: adds and removes them, sets key, clef, meter, tempo and barline, and
 * repairs voices and lengths. Each edit checks its indexes and values first, then takes an image
 * of the old state, changes the score and records both states as one correction. Adding and
 * removing record the part's whole bar list, because the bars behind the place shift and are
 * renumbered; the others record just the bars they touch. Key, clef and meter carry on over
 * following bars until one differs from the old setting, while tempo, barline and the voice
 * repairs stay within one bar.
 */
#include "score_core/edit/measure_edits.hpp"

#include "score_core/edit/snapshot.hpp"

#include "edit_support.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace score_core::edit::measure {

using model::Correction;
using model::CorrectionKind;
using model::CorrectionValue;
using model::Event;
using model::Measure;
using model::Score;

namespace {

using Positions = std::vector<std::pair<size_t, size_t>>;

// Stands for a clef that a bar does not list, both when clefs are compared and when a short list
// is filled up.
const model::Clef TREBLE{model::ClefSign::G, 2, 0};

// The id of the bar's first event, note or rest; 0 for an empty bar.
uint64_t anchor_id(const Measure& bar) {
    return bar.events.empty() ? 0 : bar.events.front().stable_note_id;
}

// The bar and each following bar of its part for which `shares` holds, up to the first
// that does not.
template <typename Shares>
Positions run_from(const Score& score, size_t part, size_t measure, Shares shares) {
    // The starting bar goes in untested, so the list is never empty and change_bars can read its
    // front.
    Positions positions{{part, measure}};
    const std::vector<Measure>& bars = score.parts[part].bars;
    for (size_t next = measure + 1; next < bars.size() && shares(bars[next]); ++next) {
        positions.emplace_back(part, next);
    }
    return positions;
}

// Images the positions, changes each bar and records the change under the bar's anchor.
template <typename Change>
Recorded change_bars(Score& score, const Positions& positions, CorrectionKind kind, Change change) {
    const auto [part, measure] = positions.front();
    // Anchor and image are both taken before the loop below, since afterwards the bars no longer
    // show their old state. The positions must name existing bars: nothing here checks them.
    const uint64_t anchor = anchor_id(score.parts[part].bars[measure]);
    auto before = snapshot::capture_value(score, positions);
    for (const auto& [p, m] : positions) {
        change(score.parts[p].bars[m]);
    }
    return record_bar_change(score, anchor, kind, std::move(before), positions, std::nullopt);
}

model::Clef clef_at(const Measure& bar, size_t position) {
    const auto& clefs = bar.attributes.clefs;
    return position < clefs.size() ? clefs[position] : TREBLE;
}

// Records the change of a part's whole bar list.
Correction record_part_change(Score& score, CorrectionValue::PartMeasures before,
                              uint64_t next_note_id, uint64_t note_id, CorrectionKind kind) {
    Correction recorded;
    // The part index is read before `before` is moved from. The after side copies the bars as they
    // stand now, so callers must have finished inserting, erasing and renumbering by this point.
    const uint64_t part = before.part_index;
    recorded.before.value = std::move(before);
    recorded.after.value =
        CorrectionValue::PartMeasures{part, score.parts[part].bars, next_note_id};
    recorded.note_id = note_id;
    recorded.kind = kind;
    score.push_correction(recorded);
    return recorded;
}

} // namespace

// Moves overlapping events of a staff into higher voices, up to voice 4. Only the voice field
// changes; the order of the bar's event list stays, since the sort works on indexes. Events are
// placed one by one, lowest voice first, and each takes the first voice from its own upwards where
// it meets no conflict. An event that finds voices up to 3 taken lands in voice 4 even if it
// overlaps there, and a voice above 4 is kept.
void assign_free_voices(Measure& bar) {
    std::vector<size_t> order(bar.events.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Event& x = bar.events[a];
        const Event& y = bar.events[b];
        return std::tie(x.staff, x.voice, x.start, x.stable_note_id) <
               std::tie(y.staff, y.voice, y.start, y.stable_note_id);
    });
    // Spans already placed, by staff and voice. Moved events count too, so they can push on events
    // of the next voice. Take voice 1 with spans 0-4 and 2-4 and voice 2 with 0-4: the 2-4 event
    // moves to voice 2, and the 0-4 event already written there then conflicts with it and goes to
    // voice 3.
    std::map<std::pair<uint8_t, uint16_t>, std::vector<std::pair<uint32_t, uint32_t>>> placed;
    for (const size_t index : order) {
        Event& event = bar.events[index];
        const uint32_t start = event.start;
        const uint32_t end = event.end();
        // Events that start together are one chord and never conflict.
        const auto conflicts = [&](uint16_t voice) {
            const auto found = placed.find({event.staff, voice});
            if (found == placed.end()) {
                return false;
            }
            return std::any_of(found->second.begin(), found->second.end(), [&](const auto& span) {
                // The ends are exclusive: a span 0-4 does not conflict with an event that starts
                // at 4.
                return span.first < end && start != span.first && start < span.second;
            });
        };
        uint16_t voice = event.voice;
        while (voice < 4 && conflicts(voice)) {
            ++voice;
        }
        placed[{event.staff, voice}].emplace_back(start, end);
        event.voice = voice;
    }
}

// Numbers the bars 1, 2, 3 and so on after a list change. The counter stays at 1 until the first
// bar that is not implicit, so several implicit bars in front are all skipped, whereas an implicit
// bar further on is numbered like the rest: implicit, plain, implicit becomes own number, 1, 2.
void renumber_bars(model::Part& part) {
    uint64_t counter = 1;
    for (Measure& bar : part.bars) {
        if (bar.implicit && counter == 1) {
            continue; // a leading pickup keeps its own number
        }
        bar.number_text = std::to_string(counter);
        ++counter;
    }
}

// Inserts a bar of rests behind the given one, with that bar's attributes. An index past the end
// counts as the last bar, so it appends. The ids for one rest per staff are checked before the
// first change, so running out of them leaves the score as it was.
Recorded add_bar(Score& score, uint64_t part_index, uint64_t measure_index) {
    if (part_index >= score.parts.size() || score.parts[part_index].bars.empty()) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    model::Part& part = score.parts[part_index];
    const size_t source = std::min<uint64_t>(measure_index, part.bars.size() - 1);
    Measure added = Measure::make("", part.bars[source].attributes);
    const uint8_t staves = Measure::staff_count(added.attributes);
    const auto fresh = support::peek_fresh_ids(score, staves);
    if (!fresh) {
        return std::unexpected(fresh.error());
    }

    // Image of the bars and the id counter, taken before the loop takes any id; the record's after
    // side reads the counter again once the loop is done.
    CorrectionValue::PartMeasures before{part_index, part.bars, score.next_stable_note_id};
    const uint32_t length = support::bar_length(added);
    uint64_t first_id = 0;
    for (uint8_t staff = 1; staff <= staves; ++staff) {
        // The new bar is not in the part yet, so its own rests are not counted.
        const uint64_t id = take_note_id(score);
        // The correction is filed under the rest of staff 1.
        first_id = staff == 1 ? id : first_id;
        added.events.push_back(Event::make_rest(id, 0, length, 1, staff));
    }
    // Inserted at source + 1: with three bars and index 1 the new bar becomes index 2 and the old
    // third bar index 3. Renumbering has to follow, as the new bar has an empty number text and
    // the later ones have shifted.
    part.bars.insert(part.bars.begin() + static_cast<std::ptrdiff_t>(source) + 1, std::move(added));
    renumber_bars(part);
    return record_part_change(score, std::move(before), score.next_stable_note_id, first_id,
                              CorrectionKind{CorrectionKind::BarSettings});
}

// Takes one bar out of the part and renumbers the rest. A part keeps at least one bar, and an
// index out of range is refused with the same error. No id is handed out, so both sides of the
// record carry the same id counter.
Recorded remove_bar(Score& score, uint64_t part_index, uint64_t measure_index) {
    if (part_index >= score.parts.size()) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    model::Part& part = score.parts[part_index];
    if (part.bars.size() <= 1 || measure_index >= part.bars.size()) {
        return std::unexpected(CorrectionError::refused("cannot remove the only remaining bar"));
    }
    const uint64_t next_note_id = score.next_stable_note_id;
    CorrectionValue::PartMeasures before{part_index, part.bars, next_note_id};
    part.bars.erase(part.bars.begin() + static_cast<std::ptrdiff_t>(measure_index));
    renumber_bars(part);
    // The bar that moved into the gap, or the new last bar when the last one went: of three bars,
    // removing index 2 leaves two and picks min(2, 1) = 1. The record is filed under that bar's
    // first note; rests do not count here, and without a note it is 0.
    const Measure& standing = part.bars[std::min<uint64_t>(measure_index, part.bars.size() - 1)];
    const auto first_note = std::find_if(standing.events.begin(), standing.events.end(),
                                         [](const Event& event) { return event.is_note(); });
    const uint64_t note_id = first_note == standing.events.end() ? 0 : first_note->stable_note_id;
    return record_part_change(score, std::move(before), next_note_id, note_id,
                              CorrectionKind{CorrectionKind::Removed});
}

Recorded set_key(Score& score, uint64_t part_index, uint64_t measure_index, int8_t fifths) {
    const Measure* bar = support::find_bar(score, part_index, measure_index);
    if (bar == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // The new key is written as major whatever mode the bar had, with fifths held to -7 .. 7, so 9
    // becomes 7. The comparison below works on the clamped value.
    const model::Key key{model::KeyMode::Major, std::clamp<int8_t>(fifths, -7, 7)};
    const model::Key old_key = bar->attributes.key;
    if (old_key == key) {
        return std::unexpected(CorrectionError::no_change());
    }
    // With fifths 2, 2, -1, 2 and an edit at the first bar, the first two change; the -1 ends the
    // run, so the last bar keeps its key. Just the key attribute is written: the notes keep their
    // pitches and alterations.
    const Positions positions = run_from(score, part_index, measure_index, [&](const Measure& m) {
        return m.attributes.key == old_key;
    });
    return change_bars(score, positions, CorrectionKind{CorrectionKind::BarSettings},
                       [&](Measure& m) { m.attributes.key = key; });
}

Recorded set_clef(Score& score, uint64_t part_index, uint64_t measure_index, uint8_t staff,
                  const model::Clef& clef) {
    const Measure* bar = support::find_bar(score, part_index, measure_index);
    if (bar == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // A sign that is none of the known ones is no clef to set.
    if (!model::clef_sign_from_byte(static_cast<uint8_t>(clef.sign))) {
        return std::unexpected(CorrectionError::no_change());
    }
    // Staves count from 1 and the clef list from 0; staff 0 is taken as staff 1.
    const size_t position = staff == 0 ? 0 : size_t{staff} - 1;
    const model::Clef old_clef = clef_at(*bar, position);
    if (old_clef == clef) {
        return std::unexpected(CorrectionError::no_change());
    }
    // Bars that list no clef for this staff read as treble, so they belong to a run whose old clef
    // is treble.
    const Positions positions = run_from(score, part_index, measure_index, [&](const Measure& m) {
        return clef_at(m, position) == old_clef;
    });
    return change_bars(score, positions, CorrectionKind{CorrectionKind::BarSettings},
                       [&](Measure& m) {
                           auto& clefs = m.attributes.clefs;
                           // The gap is filled with the same treble that clef_at reports for
                           // missing entries, so other staves read as before. Setting staff 3 in a
                           // bar with one clef grows the list to three, with treble for staff 2.
                           if (clefs.size() <= position) {
                               clefs.resize(position + 1, TREBLE);
                           }
                           clefs[position] = clef;
                       });
}

Recorded set_meter(Score& score, uint64_t part_index, uint64_t measure_index, uint8_t beats,
                   uint8_t beat_type) {
    const Measure* bar = support::find_bar(score, part_index, measure_index);
    if (bar == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // A zero is raised to 1 on either side before the comparison, so 0/4 is taken as 1/4.
    const uint8_t new_beats = std::max<uint8_t>(beats, 1);
    const uint8_t new_beat_type = std::max<uint8_t>(beat_type, 1);
    const uint8_t old_beats = bar->attributes.beats;
    const uint8_t old_beat_type = bar->attributes.beat_type;
    if (old_beats == new_beats && old_beat_type == new_beat_type) {
        return std::unexpected(CorrectionError::same_length());
    }
    const Positions positions = run_from(score, part_index, measure_index, [&](const Measure& m) {
        return m.attributes.beats == old_beats && m.attributes.beat_type == old_beat_type;
    });
    // Events keep their start and duration. After a change to a shorter meter some may reach past
    // the bar's end, which fix_bar cuts back.
    return change_bars(score, positions, CorrectionKind{CorrectionKind::BarSettings},
                       [&](Measure& m) {
                           m.attributes.beats = new_beats;
                           m.attributes.beat_type = new_beat_type;
                       });
}

Recorded set_tempo(Score& score, uint64_t part_index, uint64_t measure_index, bool set, float bpm) {
    if (support::find_bar(score, part_index, measure_index) == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // Stays empty, which clears the mark, when `set` is false or the value is zero, negative,
    // infinite or NaN. The finite test matters because clamp would let NaN through. Other values
    // are held to 30 .. 300: 12 becomes 30 and 400 becomes 300.
    std::optional<float> mark;
    if (set && std::isfinite(bpm) && bpm > 0.0f) {
        mark = std::clamp(bpm, 30.0f, 300.0f);
    }
    return change_bars(score, {{part_index, measure_index}},
                       CorrectionKind{CorrectionKind::BarSettings}, [&](Measure& m) {
                           m.tempo_mark = mark;
                           // The bar's tempo directions go in both cases, whether a mark is set or
                           // cleared.
                           m.tempo_directions.clear();
                       });
}

Recorded set_barline(Score& score, uint64_t part_index, uint64_t measure_index,
                     uint8_t barline_type) {
    if (support::find_bar(score, part_index, measure_index) == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // Tested on the raw byte, before it is cast to the enum.
    if (barline_type > static_cast<uint8_t>(BarlineType::Final)) {
        return std::unexpected(CorrectionError::no_change());
    }
    const auto type = static_cast<BarlineType>(barline_type);
    const bool forward = type == BarlineType::StartRepeat || type == BarlineType::BothRepeats;
    const bool backward = type == BarlineType::EndRepeat || type == BarlineType::BothRepeats;
    const model::BarStyle style = type == BarlineType::Double  ? model::BarStyle::LightLight
                                  : type == BarlineType::Final ? model::BarStyle::LightHeavy
                                                               : model::BarStyle::Regular;
    // The three fields are written together, so nothing of the former barline is left: going from
    // BothRepeats to Final clears both repeats and sets the light-heavy style. Repeat barlines
    // keep the regular style.
    return change_bars(score, {{part_index, measure_index}},
                       CorrectionKind{CorrectionKind::Barline}, [&](Measure& m) {
                           m.forward_repeat = forward;
                           m.backward_repeat = backward ? std::optional<uint8_t>(2) : std::nullopt;
                           m.right_bar_style = style;
                       });
}

Recorded separate_voices(Score& score, uint64_t part_index, uint64_t measure_index) {
    if (support::find_bar(score, part_index, measure_index) == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    // The change is recorded even when no event had to move.
    return change_bars(score, {{part_index, measure_index}},
                       CorrectionKind{CorrectionKind::VoiceRepair}, assign_free_voices);
}

// Makes the bar's events fit its meter: separates voices, drops what starts past the end, shortens
// what reaches over it and fills each remaining voice up to the end with a rest. Gaps before or
// between events are left alone. An empty bar gets one rest of full length in voice 1 of staff 1.
Recorded fix_bar(Score& score, uint64_t part_index, uint64_t measure_index) {
    const Measure* bar = support::find_bar(score, part_index, measure_index);
    if (bar == nullptr) {
        return std::unexpected(CorrectionError::note_not_found(0));
    }
    const uint32_t length = support::bar_length(*bar);

    // Worked out on a copy first, so that the ids it needs are known before any change.
    Measure fixed = *bar;
    std::vector<Event> rests;
    if (fixed.events.empty()) {
        rests.push_back(Event::make_rest(0, 0, length, 1, 1));
    } else {
        assign_free_voices(fixed);
        // Must come before the shortening below: with an event that starts at or after `length`,
        // the subtraction `length - event.start` would give 0 or wrap around.
        std::erase_if(fixed.events, [&](const Event& event) { return event.start >= length; });
        std::map<std::pair<uint8_t, uint16_t>, uint32_t> voice_ends;
        for (Event& event : fixed.events) {
            if (event.end() > length) {
                event.duration = length - event.start;
            }
            // A new entry starts at 0 and ends up as the latest end in that voice. In a bar of 16,
            // an event 14-18 is cut to 2 and its voice ends at 16, while a voice ending at 12 gets
            // a rest of 4.
            uint32_t& end = voice_ends[{event.staff, event.voice}];
            end = std::max(end, event.end());
        }
        for (const auto& [staff_voice, end] : voice_ends) {
            if (end < length) {
                rests.push_back(
                    Event::make_rest(0, end, length - end, staff_voice.second, staff_voice.first));
            }
        }
    }
    // One id is taken even when no rest is needed.
    const auto first_id =
        support::peek_fresh_ids(score, std::max<uint64_t>(rests.size(), uint64_t{1}));
    if (!first_id) {
        return std::unexpected(first_id.error());
    }
    // The rests were built with id 0 and get their real ids here, once it is known that all of
    // them fit.
    uint64_t id = *first_id;
    for (Event& rest : rests) {
        rest.stable_note_id = id++;
        fixed.events.push_back(std::move(rest));
    }

    const Positions positions{{part_index, measure_index}};
    // Read while `bar` still shows the old events, since the assignment below replaces the
    // contents it points to.
    const uint64_t anchor = anchor_id(*bar);
    auto before = snapshot::capture_value(score, positions);
    // With first id 50 and two rests the ids are 50 and 51 and the counter goes to 52; with no
    // rest it goes to 51.
    score.next_stable_note_id = std::max(*first_id + 1, id);
    score.parts[part_index].bars[measure_index] = std::move(fixed);
    return record_bar_change(score, anchor, CorrectionKind{CorrectionKind::VoiceRepair},
                             std::move(before), positions, std::nullopt);
}

} // namespace score_core::edit::measure
