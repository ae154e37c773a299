/*
 * Works out what notation must show beyond the bare notes: accidentals, note shapes, key
 * signatures and their naturals, endings, repeats, attribute changes at bars, time digits and
 * tuplets. The functions keep no state between calls; each reads the score model and returns fresh
 * values for layout code such as engrave_bar_contents to place. Those that take a list of measures
 * treat it as the bars on display, in order, and report positions in that list rather than bar
 * numbers of the part. Several results carry flags as 0 or 1 beside a value that defaults to 0, so
 * the flag has to be read first.
 */
#include "notation_core/notation.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <tuple>

#include "notation_core/measure_access.hpp"

namespace notation_core {

namespace {

using detail::staff_of;
using score_core::model::Event;
using score_core::model::Key;
using score_core::model::Measure;

// What is known of a staff position's alteration within the bar.
struct Alteration {
    // False after a chord that held two different alterations on this position: no single value is
    // then in force, so the next note there gets a sign whatever its alteration.
    bool known = true;
    int8_t alter = 0;
};

} // namespace

// Walks the bar in time order and remembers the last alteration of each staff position, giving a
// note an entry only where its own differs. If the key gives F an alter of 1, a first F with alter
// 0 gets a sign, a second one gets none, and a later F with alter 1 gets a sign again. Notes
// without an entry need no sign. Nothing carries over from the bar before.
MeasureAccidentals measure_accidentals(const Measure& measure) {
    struct Entry {
        const Event* event;
        int32_t position;
    };
    std::vector<Entry> notes;
    for (const Event& e : measure.events) {
        if (e.is_note()) {
            notes.push_back({&e, e.note->pitch.diatonic_index()});
        }
    }
    // The scans below rely on this order: equal start and staff must be adjacent to form a chord,
    // and equal positions adjacent within it to form a run. Higher positions come first, so slots
    // are handed out from the top head down.
    std::stable_sort(notes.begin(), notes.end(), [](const Entry& a, const Entry& b) {
        const auto sa = staff_of(*a.event);
        const auto sb = staff_of(*b.event);
        if (a.event->start != b.event->start) {
            return a.event->start < b.event->start;
        }
        if (sa != sb) {
            return sa < sb;
        }
        if (a.position != b.position) {
            return a.position > b.position;
        }
        return a.event->voice < b.event->voice;
    });

    MeasureAccidentals out;
    // By (step, octave, staff).
    std::map<std::tuple<uint8_t, int8_t, uint8_t>, Alteration> state;
    const int8_t fifths = measure.attributes.key.fifths;
    std::size_t i = 0;
    while (i < notes.size()) {
        // One chord on one staff: equal start and staff.
        const Event& head = *notes[i].event;
        std::size_t group_end = i;
        while (group_end < notes.size() && notes[group_end].event->start == head.start &&
               staff_of(*notes[group_end].event) == staff_of(head)) {
            ++group_end;
        }
        uint8_t slot = 0;
        const auto next_slot = [&slot] {
            const uint8_t s = slot;
            // Stops at 255 instead of wrapping to 0, which would put a late sign back in the first
            // slot.
            if (slot < 255) {
                ++slot;
            }
            return s;
        };
        std::size_t run = i;
        while (run < group_end) {
            std::size_t run_end = run;
            while (run_end < group_end && notes[run_end].position == notes[run].position) {
                ++run_end;
            }
            const Event& first = *notes[run].event;
            const auto& pitch = first.note->pitch;
            // The voice is left out of the key, so voices on one staff share their accidentals,
            // while another octave or staff keeps its own state.
            const auto key = std::make_tuple(pitch.step, pitch.octave, staff_of(first));
            Alteration current;
            if (const auto found = state.find(key); found != state.end()) {
                current = found->second;
            } else {
                // The first note on this position in the bar is measured against the key
                // signature.
                current = {true, Key::alter_for_step(fifths, pitch.step)};
            }
            const int8_t a = pitch.alter;
            const bool same = std::all_of(
                notes.begin() + static_cast<long>(run), notes.begin() + static_cast<long>(run_end),
                [a](const Entry& n) { return n.event->note->pitch.alter == a; });
            if (same) {
                if (!current.known || current.alter != a) {
                    // A unison with one alteration gets one sign, attached to the first note of
                    // the run, which is the one of the lowest numbered voice. The other notes of
                    // the run get no entry.
                    out[first.stable_note_id] = {a, next_slot()};
                }
                state[key] = {true, a};
            } else {
                // Notes on one position with different alterations, such as F and F sharp
                // together, all get a sign, even one that agrees with the key, because the reader
                // could not tell them apart otherwise.
                for (std::size_t k = run; k < run_end; ++k) {
                    const Event& n = *notes[k].event;
                    out[n.stable_note_id] = {n.note->pitch.alter, next_slot()};
                }
                state[key] = {false, 0};
            }
            run = run_end;
        }
        i = group_end;
    }
    return out;
}

} // namespace notation_core

namespace notation_core::notation {

namespace {

using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::EndingLocation;
using score_core::model::EndingType;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::model::TimeSignature;

using detail::measure_at;
using detail::staff_clef;

// Treble clef places in the order the signs are written, with steps counted from A as 0: F5, C5,
// G5, D5, A4, E5, B4. The order matters, since a key takes the first entries of the table.
constexpr std::array<StaffPosition, 7> SHARP_POSITIONS{
    {{5, 5}, {2, 5}, {6, 5}, {3, 5}, {0, 4}, {4, 5}, {1, 4}}};
constexpr std::array<StaffPosition, 7> FLAT_POSITIONS{
    {{1, 4}, {4, 5}, {0, 4}, {3, 5}, {6, 4}, {2, 5}, {5, 4}}};

} // namespace

// The value recorded for this note wins; only without a recorded type is one looked up through
// written_value. The dots come from the same source as the type, so the two are not mixed. An
// empty result means neither source has a type.
std::optional<WrittenType> written_type(const Measure& measure, uint64_t id, uint32_t duration) {
    if (const auto* record = measure.notations_of(id, duration); record && record->written_type) {
        return WrittenType{*record->written_type, record->dots};
    }
    if (const auto value = measure.written_value(id, duration)) {
        return WrittenType{value->type, value->dots};
    }
    return std::nullopt;
}

uint32_t NoteGlyphKind::packed() const {
    // One byte per field, the head in the lowest. A dotted eighth {0, 1, 1, 1} becomes 0x01010100.
    // The helpers in bar_contents.cpp shift by 8, 16 and 24 to read it back, so the layout must
    // change in both places.
    return uint32_t{open_head} | uint32_t{stem} << 8 | uint32_t{flags} << 16 | uint32_t{dots} << 24;
}

NoteGlyphKind note_glyph_kind(std::optional<std::string_view> type, uint8_t dots) {
    if (!type) {
        // A note without a known type is drawn as a plain quarter, and its dots are dropped.
        return {0, 1, 0, 0};
    }
    const std::string_view t = *type;
    if (t == "whole") {
        return {1, 0, 0, dots};
    }
    if (t == "half") {
        return {1, 1, 0, dots};
    }
    if (t == "quarter") {
        return {0, 1, 0, dots};
    }
    if (t == "eighth") {
        return {0, 1, 1, dots};
    }
    if (t == "16th") {
        return {0, 1, 2, dots};
    }
    if (t == "32nd") {
        return {0, 1, 3, dots};
    }
    return {0, 1, 4, dots};
}

// The index counts from 0 for a whole note to 6 for a 64th. A missing or unlisted type gives 7,
// which engrave_bar_contents uses to leave out a rest, so a new name in the list would need that
// limit moved too.
NoteValueIndex note_value_index(std::optional<std::string_view> type, uint8_t dots) {
    static constexpr std::array<std::string_view, 7> NAMES{"whole", "half", "quarter", "eighth",
                                                           "16th",  "32nd", "64th"};
    if (!type) {
        return {7, dots};
    }
    for (uint8_t i = 0; i < NAMES.size(); ++i) {
        if (NAMES[i] == *type) {
            return {i, dots};
        }
    }
    return {7, dots};
}

std::vector<StaffPosition> key_signature_positions(int8_t fifths, ClefSign clef) {
    // Widening to int before abs keeps the lowest int8_t value in range, and the cap at 7 keeps
    // the loop inside the tables. With 0 fifths the flat table is chosen, but nothing is read from
    // it.
    const int count = std::min(std::abs(int{fifths}), 7);
    const auto& table = fifths > 0 ? SHARP_POSITIONS : FLAT_POSITIONS;
    // The treble places are moved down whole octaves to suit the clef: two sharps give F5 and C5
    // in treble, F3 and C3 with an F clef, and F4 and C4 with a C clef.
    const uint8_t lower = clef == ClefSign::F ? 2 : (clef == ClefSign::C ? 1 : 0);
    std::vector<StaffPosition> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out.push_back({table[i].step, static_cast<uint8_t>(table[i].octave - lower)});
    }
    return out;
}

// Keeps the old signs whose place the new key does not use, in their old order. Going from three
// sharps to one leaves C and G. Both lists are built for the same clef, as octaves would not match
// otherwise.
std::vector<StaffPosition> cancelling_naturals(int8_t previous_fifths, int8_t fifths,
                                               ClefSign clef) {
    const auto before = key_signature_positions(previous_fifths, clef);
    const auto after = key_signature_positions(fifths, clef);
    std::vector<StaffPosition> out;
    for (const StaffPosition& p : before) {
        if (std::find(after.begin(), after.end(), p) == after.end()) {
            out.push_back(p);
        }
    }
    return out;
}

std::vector<Ending> collect_endings(const Part* part) {
    std::vector<Ending> endings;
    if (part == nullptr) {
        return endings;
    }
    // An entry stays after its ending has closed, so a further mark with the same number that is
    // not a start moves the end of that same ending. A new start points the number at a new
    // ending.
    std::map<uint8_t, std::size_t> open; // ending number -> index of the ending
    for (std::size_t e = 0; e < part->bars.size(); ++e) {
        for (const auto& mark : part->bars[e].endings) {
            const uint8_t key = mark.numbers.empty() ? 1 : mark.numbers.front();
            if (mark.type == EndingType::Start) {
                open[key] = endings.size();
                endings.push_back({mark.numbers, e, e});
                continue;
            }
            auto found = open.find(key);
            if (found == open.end()) {
                // A closing mark with no start before it still yields an ending, beginning in its
                // own bar.
                found = open.emplace(key, endings.size()).first;
                endings.push_back({mark.numbers, e, e});
            }
            Ending& ending = endings[found->second];
            uint64_t last = e;
            // A mark on the left barline closes the ending before this bar: a start in bar 3 and a
            // left mark in bar 5 cover bars 3 to 4. The test against 0 keeps the unsigned index
            // from wrapping.
            if (mark.location == EndingLocation::Left && last > 0) {
                --last;
            }
            // An ending covers at least its first bar, even when the left mark stands in the bar
            // where it started.
            ending.last = std::max(last, ending.first);
        }
    }
    return endings;
}

// Cuts each ending into the stretches visible in the displayed bars. For an ending over bars 3 to
// 5 and displayed bars 4, 5, 6, the span runs from position 0 to 1, open at the start and closed
// at the end. A null part is never dereferenced here, because it yields no endings to loop over.
std::vector<EndingSpan> ending_spans(const Part* part, std::span<const uint64_t> measures) {
    std::vector<EndingSpan> spans;
    for (const Ending& ending : collect_endings(part)) {
        std::optional<std::size_t> run_start;
        const auto close = [&](std::size_t last_bar) {
            const uint64_t first_measure = measures[*run_start];
            const uint64_t last_measure = measures[last_bar];
            EndingSpan span;
            span.first_bar = *run_start;
            span.last_bar = last_bar;
            span.open_start = first_measure > ending.first ? 1 : 0;
            // The label goes only on the piece that shows the true start; a continuation stays
            // unlabelled.
            if (span.open_start == 0) {
                span.label = ending.numbers;
            }
            span.open_end = ending.last > last_measure ? 1 : 0;
            spans.push_back(std::move(span));
            run_start.reset();
        };
        for (std::size_t i = 0; i < measures.size(); ++i) {
            const uint64_t m = measures[i];
            const bool inside = m >= ending.first && m <= ending.last && m < part->bars.size();
            // A bar number that does not rise means the display has jumped back or repeated a bar,
            // so the bracket is broken there. A run can only have started at an earlier position,
            // which makes i - 1 valid.
            if (run_start && (!inside || m <= measures[i - 1])) {
                close(i - 1);
            }
            if (inside && !run_start) {
                run_start = i;
            }
        }
        if (run_start) {
            close(measures.size() - 1);
        }
    }
    return spans;
}

std::vector<RepeatSign> repeat_signs(const Part* part, std::span<const uint64_t> measures) {
    std::vector<RepeatSign> signs;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        const Measure* m = measure_at(part, measures[i]);
        if (m == nullptr) {
            continue;
        }
        if (m->forward_repeat) {
            signs.push_back({i, RepeatKind::ForwardLeft, 0, 0});
        }
        const uint8_t backward = m->backward_repeat.has_value() ? 1 : 0;
        const uint8_t times = m->backward_repeat.value_or(0);
        // A bar that ends one repeat while another begins after it gets a single combined sign,
        // with the backward half given by the flag and its count, instead of two signs on the same
        // barline.
        if (m->forward_repeat_after) {
            signs.push_back({i, RepeatKind::ForwardRight, backward, times});
        } else if (backward != 0) {
            signs.push_back({i, RepeatKind::Backward, backward, times});
        }
    }
    return signs;
}

// Emits a mark for a staff only in bars where something has to be drawn on it. The first bar found
// shows clef and key on every staff; later bars show only changes.
std::vector<BarAttributeMark>
bar_attribute_marks(const Part* part, std::span<const uint64_t> measures, uint8_t staves) {
    std::vector<BarAttributeMark> marks;
    if (part == nullptr || measures.empty()) {
        return marks;
    }
    std::vector<std::optional<Clef>> drawn(staves);
    std::optional<int8_t> previous_fifths;
    std::optional<TimeSignature> previous_time;
    // The time signature alone is compared with the bar before the displayed range, so a range
    // starting mid-piece does not repeat an unchanged meter. The key and clefs start out unknown
    // and are therefore drawn again.
    if (measures.front() >= 1) {
        if (const Measure* before = measure_at(part, measures.front() - 1)) {
            previous_time = TimeSignature{before->attributes.beats, before->attributes.beat_type};
        }
    }
    TimeSignature latest_time;
    for (std::size_t i = 0; i < measures.size(); ++i) {
        const Measure* m = measure_at(part, measures[i]);
        if (m == nullptr) {
            continue;
        }
        const bool first = !previous_fifths.has_value();
        const int8_t fifths = m->attributes.key.fifths;
        const TimeSignature time{m->attributes.beats, m->attributes.beat_type};
        const bool key_changed = first || *previous_fifths != fifths;
        const bool time_changed = !previous_time || *previous_time != time;
        if (time_changed) {
            latest_time = time;
        }
        for (uint8_t s = 1; s <= staves; ++s) {
            const Clef clef = staff_clef(*m, s);
            auto& last = drawn[s - 1];
            const bool clef_changed = !last || *last != clef;
            last = clef;
            // A time change alone raises a mark on the first staff only, so there is one per bar
            // rather than one per staff.
            const bool time_here = s == 1 && time_changed;
            if (!(first || clef_changed || key_changed || time_here)) {
                continue;
            }
            BarAttributeMark mark;
            mark.bar = i;
            mark.staff = s;
            if (clef_changed) {
                mark.clef = clef;
            }
            mark.key = key_changed ? 1 : 0;
            mark.fifths = fifths;
            // Naturals need an earlier displayed key to cancel, so the first bar never asks for
            // them.
            mark.cancel = key_changed && !first ? 1 : 0;
            mark.previous_fifths = previous_fifths.value_or(0);
            mark.time = time_here ? 1 : 0;
            mark.beats = latest_time.beats;
            mark.beat_type = latest_time.beat_type;
            marks.push_back(mark);
        }
        // Updated after the staff loop, so that every staff of this bar is compared with the same
        // earlier key.
        previous_fifths = fifths;
        previous_time = time;
    }
    return marks;
}

std::string time_signature_glyphs(uint8_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (const char d : digits) {
        // U+E080 + digit, UTF-8: EE 82 80+d.
        out += static_cast<char>(0xEE);
        out += static_cast<char>(0x82);
        // The last byte stays between 0x80 and 0x89, so no carry into the second byte is needed.
        // The number 12 gives EE 82 81 EE 82 82.
        out += static_cast<char>(0x80 + (d - '0'));
    }
    return out;
}

std::vector<TupletGroup> tuplet_groups(const Measure& measure) {
    std::vector<TupletGroup> groups;
    for (const auto& span : measure.tuplet_spans()) {
        TupletGroup g;
        // The flag keeps a missing number apart from a stored 0, since both leave 0 in the value.
        g.show_number = span.actual.has_value() ? 1 : 0;
        g.actual = span.actual.value_or(0);
        g.has_normal = span.normal.has_value() ? 1 : 0;
        g.normal = span.normal.value_or(0);
        g.start = span.start;
        g.end = span.end;
        g.bracket = span.mark.bracket ? 1 : 0;
        g.placement = span.mark.placement;
        g.show_kind = span.mark.show_number;
        g.voice = span.voice;
        g.staff = span.staff;
        g.nesting = span.mark.number;
        groups.push_back(g);
    }
    return groups;
}

} // namespace notation_core::notation
