/*
 * Writes a score as a partwise MusicXML document by appending to one growing string.
 * write_partwise emits the header and the part list, then each bar in turn: print hints,
 * attributes when they changed, tempo, notes and barlines. MusicXML has a single time cursor in a
 * bar, so the tempo and voice writers keep a position and emit forward or backup to move it; the
 * tempo writer brings it back to 0 before the notes begin. Text such as names and titles goes
 * through append_escaped, which keeps the output well-formed.
 */
#include "score_core/musicxml/writer.hpp"

#include "score_core/model/score.hpp"
#include "score_core/musicxml/note_writer.hpp"
#include "score_core/musicxml/utf8.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

namespace score_core::musicxml {
namespace {

using model::Attributes;
using model::BarStyle;
using model::Ending;
using model::Event;
using model::Measure;
using model::Part;
using model::Score;
using model::TempoDirection;

constexpr size_t INITIAL_ROOM = 4096;

// A clef sign without a MusicXML word is written as the reader would read it back: G.
std::string_view clef_word(model::ClefSign sign) {
    const std::string_view word = model::clef_sign_word(sign);
    return word.empty() ? std::string_view{"G"} : word;
}

// A bar style without a MusicXML word counts as regular, as the reader reads it.
BarStyle writable_style(BarStyle style) {
    return model::bar_style_word(style).empty() ? BarStyle::Regular : style;
}

// The ids of parts and instruments must be unique in one XML document, so candidates equal to a
// part id are skipped. With parts "I1" and "P2" the first call passes over "I1" and gives "I2",
// and the next gives "I3". The counter is shared by the calls and goes up before the test, which
// keeps the ids distinct.
std::string instrument_id(uint64_t& counter, const std::set<std::string, std::less<>>& part_ids) {
    while (true) {
        std::string id = "I";
        append_number(id, counter);
        ++counter;
        if (!part_ids.contains(id)) {
            return id;
        }
    }
}

void write_score_part(std::string& out, const Part& part, const std::string& instrument) {
    out.append("    <score-part id=\"");
    append_escaped(out, part.id);
    out.append("\">\n      <part-name>");
    append_escaped(out, part.name);
    out.append("</part-name>\n      <score-instrument id=\"").append(instrument);
    out.append("\"><instrument-name>");
    append_escaped(out, part.name);
    out.append("</instrument-name></score-instrument>\n      <midi-instrument id=\"");
    out.append(instrument).append("\"><midi-program>");
    // The model counts programs from 0 and MusicXML from 1, so 0 is written as 1 and 127 as 128;
    // larger values are held at 128.
    append_number(out, std::min<unsigned>(unsigned{part.program} + 1, 128));
    out.append("</midi-program></midi-instrument>\n    </score-part>\n");
}

// Each hint has three states: absent writes no attribute, while a present false is written as "no"
// and so differs from absent. The element is left out when both are absent.
void write_print(std::string& out, const Measure& bar) {
    if (!bar.new_system && !bar.new_page) {
        return;
    }
    out.append("      <print");
    if (bar.new_system) {
        out.append(" new-system=\"").append(*bar.new_system ? "yes" : "no").append("\"");
    }
    if (bar.new_page) {
        out.append(" new-page=\"").append(*bar.new_page ? "yes" : "no").append("\"");
    }
    out.append("/>\n");
}

void write_tempo_mark(std::string& out, float tempo) {
    if (!std::isfinite(tempo) || !(tempo > 0.0f)) {
        return;
    }
    out.append("      <direction placement=\"above\"><direction-type><metronome><beat-unit>"
               "quarter</beat-unit><per-minute>");
    // The printed mark is rounded while the sound keeps the exact value: 92.6 is shown as 93, and
    // its sound tempo is 92.6.
    out.append(format_tempo(std::round(tempo)));
    out.append("</per-minute></metronome></direction-type><sound tempo=\"");
    out.append(format_tempo(tempo));
    out.append("\"/></direction>\n");
}

// A metronome needs a direction element around it, and its sound then goes inside that element;
// without one the sound stands alone in the bar. The caller must see that one of the two is
// present, as write_direction does.
void write_one_direction(std::string& out, const TempoDirection& direction) {
    if (direction.metronome) {
        const model::Metronome& metronome = *direction.metronome;
        out.append("      <direction placement=\"")
            .append(direction.placement_below ? "below" : "above")
            .append("\"><direction-type><metronome");
        if (metronome.print_object_off) {
            out.append(" print-object=\"no\"");
        }
        if (metronome.parentheses) {
            out.append(" parentheses=\"yes\"");
        }
        out.append("><beat-unit>");
        append_escaped(out, metronome.beat_unit_text);
        out.append("</beat-unit>");
        for (uint8_t dot = 0; dot < metronome.beat_unit_dots; ++dot) {
            out.append("<beat-unit-dot/>");
        }
        out.append("<per-minute>");
        append_escaped(out, metronome.per_minute_text);
        out.append("</per-minute></metronome></direction-type>");
        if (direction.offset != 0) {
            out.append("<offset sound=\"").append(direction.offset_sound ? "yes" : "no");
            out.append("\">");
            append_number(out, direction.offset);
            out.append("</offset>");
        }
    }
    if (direction.sound_tempo) {
        std::optional<int32_t> sound_offset = direction.sound_offset;
        // A lone sound has no direction around it to carry an offset, so the direction's offset
        // moves into the sound, provided it is marked as affecting the sound. An offset of the
        // sound's own takes precedence.
        if (!sound_offset && !direction.metronome && direction.offset_sound) {
            sound_offset = direction.offset;
        }
        out.append("<sound tempo=\"").append(format_tempo(*direction.sound_tempo));
        if (sound_offset) {
            out.append("\"><offset>");
            append_number(out, *sound_offset);
            out.append("</offset></sound>");
        } else {
            out.append("\"/>");
        }
    }
    if (direction.metronome) {
        out.append("</direction>");
    }
    out.append("\n");
}

// Writes one group of staff and voice after another, each from the beginning of the bar. The same
// carried object goes to write_note for every note and is not reset between voices.
void write_voices(std::string& out, const Measure& bar) {
    // The events grouped by (staff, voice), each group in the bar's list order: one stable
    // sort, so that a bar of many voices costs no more than a bar of one.
    std::vector<const Event*> ordered;
    ordered.reserve(bar.events.size());
    for (const Event& event : bar.events) {
        ordered.push_back(&event);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Event* a, const Event* b) {
        return std::pair(a->staff, a->voice) < std::pair(b->staff, b->voice);
    });

    // The alterations a reader carries through the bar, in the order the notes are written.
    CarriedAlterations carried;
    std::vector<const Event*> members;
    for (size_t first = 0; first < ordered.size();) {
        size_t last = first;
        while (last < ordered.size() && ordered[last]->staff == ordered[first]->staff &&
               ordered[last]->voice == ordered[first]->voice) {
            ++last;
        }
        members.assign(ordered.begin() + static_cast<std::ptrdiff_t>(first),
                       ordered.begin() + static_cast<std::ptrdiff_t>(last));
        // The chord test below compares only neighbours, so it needs notes with equal starts to
        // stand next to each other.
        sort_voice_group(members);

        // Where a reader stands: after a note, at its start plus its duration; a chord
        // member moves nothing. Every note that starts elsewhere is reached by a forward or
        // a backup (rounded tuplet durations can overshoot the next note's start).
        uint32_t position = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const Event& event = *members[i];
            const bool chord_member = i > 0 && members[i - 1]->start == event.start;
            // The position follows only the first note of a chord. After a note from 0 to 4, a
            // second one at 0 is a chord member and moves nothing, one at 6 gets a forward of 2,
            // and one at 3 gets a backup of 1.
            if (!chord_member) {
                write_backup_or_forward(out, position, event.start);
                position = event.end();
            }
            write_note(out, bar, event, chord_member, carried);
        }
        // Takes the cursor back to the start of the bar for the next group. The last group gets no
        // backup, and neither does one that ended at 0, since there is nothing to go back over.
        if (last < ordered.size() && position != 0) {
            out.append("      <backup><duration>");
            append_number(out, position);
            out.append("</duration></backup>\n");
        }
        first = last;
    }
}

// On entry previous points to the attributes of the bar written last, or is null for the first bar
// of a part, so attributes appear in the first bar and then only where they differ. Because it
// holds a pointer and no copy, the bars must stay in place while a part is written.
void write_measure(std::string& out, const Measure& bar, const Attributes*& previous) {
    out.append("    <measure number=\"");
    append_escaped(out, bar.number_text);
    out.append(bar.implicit ? "\" implicit=\"yes\">\n" : "\">\n");
    write_print(out, bar);
    if (previous == nullptr || !(*previous == bar.attributes)) {
        write_attributes(out, bar.attributes);
    }
    previous = &bar.attributes;
    // The list of directions wins over the single tempo mark, which is written only when that list
    // is empty.
    if (!bar.tempo_directions.empty()) {
        write_direction(out, bar);
    } else if (bar.tempo_mark) {
        write_tempo_mark(out, *bar.tempo_mark);
    }
    write_voices(out, bar);
    write_barlines(out, bar);
    out.append("    </measure>\n");
}

} // namespace

void append_escaped(std::string& out, std::string_view text) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // XML cannot hold a control character other than tab, line feed and carriage
        // return, nor U+FFFE or U+FFFF, even as a reference: such a character is written as
        // the replacement character, so that the document stays well-formed.
        if (static_cast<unsigned char>(c) < 0x20u &&
            is_xml_forbidden(static_cast<unsigned char>(c))) {
            out.append(REPLACEMENT);
            continue;
        }
        // The mask clears the lowest bit, so BE and BF both become BE and the test matches exactly
        // U+FFFE and U+FFFF. A char may be signed, which is why the bytes are cast before
        // comparing. Stepping 2 here and 1 in the loop skips the whole three-byte sequence.
        if (static_cast<unsigned char>(c) == 0xEFu && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0xBFu &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFEu) == 0xBEu) {
            out.append(REPLACEMENT);
            i += 2;
            continue;
        }
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\'':
            out.append("&apos;");
            break;
        default:
            out.push_back(c);
        }
    }
}

// Gives the shortest digits that read back as the same float, without an exponent and independent
// of locale: 120 becomes "120" and 92.5 becomes "92.5".
std::string format_tempo(float tempo) {
    // Large enough for the longest fixed-notation float (39 integer digits) and any
    // shortest fraction.
    char digits[96];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, tempo, std::chars_format::fixed);
    return std::string(digits, result.ptr);
}

// The values are unsigned, so the smaller is subtracted from the larger: from 4 to 6 writes a
// forward of 2, from 6 to 4 a backup of 2, and equal positions write nothing.
void write_backup_or_forward(std::string& out, uint32_t from, uint32_t to) {
    if (to > from) {
        out.append("      <forward><duration>");
        append_number(out, to - from);
        out.append("</duration></forward>\n");
    } else if (to < from) {
        out.append("      <backup><duration>");
        append_number(out, from - to);
        out.append("</duration></backup>\n");
    }
}

// The order of the children is fixed by MusicXML: divisions, key, time, staves, clef, transpose.
// Moving one makes the document invalid against the schema.
void write_attributes(std::string& out, const Attributes& attributes) {
    out.append("      <attributes>\n        <divisions>");
    // Divisions say how many duration units make a quarter note, so 0 would be meaningless and is
    // written as 1.
    append_number(out, std::max<uint16_t>(attributes.divisions, 1));
    out.append("</divisions>\n        <key><fifths>");
    append_number(out, int{attributes.key.fifths});
    out.append("</fifths>");
    if (attributes.key.mode == model::KeyMode::Major) {
        out.append("<mode>major</mode>");
    } else if (attributes.key.mode == model::KeyMode::Minor) {
        out.append("<mode>minor</mode>");
    }
    out.append("</key>\n        <time><beats>");
    append_number(out, attributes.beats);
    out.append("</beats><beat-type>");
    append_number(out, attributes.beat_type);
    out.append("</beat-type></time>\n");
    const uint8_t staves = Measure::staff_count(attributes);
    if (staves > 1) {
        out.append("        <staves>");
        append_number(out, staves);
        out.append("</staves>\n");
    }
    for (size_t i = 0; i < attributes.clefs.size(); ++i) {
        const model::Clef& clef = attributes.clefs[i];
        out.append("        <clef number=\"");
        append_number(out, i + 1);
        out.append("\"><sign>").append(clef_word(clef.sign)).append("</sign><line>");
        append_number(out, clef.line);
        out.append("</line>");
        if (clef.octave_change != 0) {
            out.append("<clef-octave-change>");
            append_number(out, int{clef.octave_change});
            out.append("</clef-octave-change>");
        }
        out.append("</clef>\n");
    }
    // The chromatic element is required inside transpose, so a transposition by octaves alone
    // still writes it, as 0.
    if (attributes.transpose_chromatic != 0 || attributes.transpose_octave_change != 0) {
        out.append("        <transpose><chromatic>");
        append_number(out, int{attributes.transpose_chromatic});
        out.append("</chromatic>");
        if (attributes.transpose_octave_change != 0) {
            out.append("<octave-change>");
            append_number(out, int{attributes.transpose_octave_change});
            out.append("</octave-change>");
        }
        out.append("</transpose>\n");
    }
    out.append("      </attributes>\n");
}

// Visits the directions in list order and moves the cursor to each one. With directions at 0 and 8
// it writes the first, a forward of 8, the second and a backup of 8. Ending at 0 is required,
// because write_voices assumes that the cursor stands at the start of the bar.
void write_direction(std::string& out, const Measure& bar) {
    uint32_t position = 0;
    for (const TempoDirection& direction : bar.tempo_directions) {
        // A direction with neither a metronome nor a sound tempo has nothing to write.
        if (!direction.metronome && !direction.sound_tempo) {
            continue;
        }
        write_backup_or_forward(out, position, direction.position);
        position = direction.position;
        write_one_direction(out, direction);
    }
    write_backup_or_forward(out, position, 0);
}

// An empty list of numbers is written as "1", as the attribute needs a value; the numbers 1 and 2
// are written as "1,2".
void format_ending(std::string& out, const Ending& ending) {
    out.append("<ending number=\"");
    if (ending.numbers.empty()) {
        out.append("1");
    }
    for (size_t i = 0; i < ending.numbers.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        append_number(out, ending.numbers[i]);
    }
    out.append("\" type=\"");
    switch (ending.type) {
    case model::EndingType::Start:
        out.append("start");
        break;
    case model::EndingType::Stop:
        out.append("stop");
        break;
    case model::EndingType::Discontinue:
        out.append("discontinue");
        break;
    }
    out.append("\"/>");
}

void write_barlines(std::string& out, const Measure& bar) {
    const BarStyle style = writable_style(bar.right_bar_style);
    const auto on_side = [&](model::EndingLocation location) {
        return std::any_of(bar.endings.begin(), bar.endings.end(),
                           [&](const Ending& e) { return e.location == location; });
    };
    const bool left_endings = on_side(model::EndingLocation::Left);
    const bool right_endings = on_side(model::EndingLocation::Right);

    if (bar.forward_repeat || left_endings) {
        out.append("      <barline location=\"left\">");
        if (bar.forward_repeat) {
            out.append("<bar-style>heavy-light</bar-style>");
        }
        // MusicXML puts a barline's ending before its repeat.
        for (const Ending& ending : bar.endings) {
            if (ending.location == model::EndingLocation::Left) {
                format_ending(out, ending);
            }
        }
        if (bar.forward_repeat) {
            out.append("<repeat direction=\"forward\"/>");
        }
        out.append("</barline>\n");
    }

    const bool repeats = bar.backward_repeat.has_value() || bar.forward_repeat_after;
    if (repeats || style != BarStyle::Regular || right_endings) {
        out.append("      <barline location=\"right\">");
        // A style other than regular in the model wins. Without one, a repeat still gets
        // light-heavy, and a barline that is there only for an ending gets no style.
        if (style != BarStyle::Regular) {
            out.append("<bar-style>").append(model::bar_style_word(style)).append("</bar-style>");
        } else if (repeats) {
            out.append("<bar-style>light-heavy</bar-style>");
        }
        for (const Ending& ending : bar.endings) {
            if (ending.location == model::EndingLocation::Right) {
                format_ending(out, ending);
            }
        }
        if (bar.backward_repeat) {
            out.append("<repeat direction=\"backward\" times=\"");
            // A stored count of 0 is raised to 1, so times is never written as 0.
            append_number(out, std::max<uint8_t>(*bar.backward_repeat, 1));
            out.append("\"/>");
        }
        if (bar.forward_repeat_after) {
            out.append("<repeat direction=\"forward\"/>");
        }
        out.append("</barline>\n");
    }
}

std::string write_partwise(const Score& score) {
    std::string out;
    out.reserve(INITIAL_ROOM);
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n");
    if (score.title) {
        out.append("  <work><work-title>");
        append_escaped(out, *score.title);
        out.append("</work-title></work>\n");
    }
    if (score.composer) {
        out.append("  <identification><creator type=\"composer\">");
        append_escaped(out, *score.composer);
        out.append("</creator></identification>\n");
    }

    // The part ids are all gathered before the first instrument id is made, because a clash may be
    // with a part that comes later in the list.
    std::set<std::string, std::less<>> part_ids;
    for (const Part& part : score.parts) {
        part_ids.insert(part.id);
    }
    out.append("  <part-list>\n");
    uint64_t counter = 1;
    for (const Part& part : score.parts) {
        write_score_part(out, part, instrument_id(counter, part_ids));
    }
    out.append("  </part-list>\n");

    for (const Part& part : score.parts) {
        out.append("  <part id=\"");
        append_escaped(out, part.id);
        out.append("\">\n");
        const Attributes* previous = nullptr;
        for (const Measure& bar : part.bars) {
            write_measure(out, bar, previous);
        }
        out.append("  </part>\n");
    }
    out.append("</score-partwise>\n");
    return out;
}

} // namespace score_core::musicxml
