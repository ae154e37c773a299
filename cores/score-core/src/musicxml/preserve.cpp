/*
 * Saves a corrected score by patching the text it was opened from, so that untouched notes keep
 * their exact characters. rewrite_opened_text reads the opened text again, examine_bar pairs the
 * events of a changed bar and splits them into chord groups, and place_group records the patches
 * in a shared Rebuild. After the patches are applied, the new text is read back, its ids are
 * translated, the retimed notes are checked, and the whole must equal the corrected score. A
 * mismatch anywhere gives a refusal instead of a text.
 */
#include "score_core/musicxml/preserve.hpp"

#include "score_core/musicxml/fragment.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace score_core::musicxml::preserve {
namespace {

using edit::CorrectionError;
using fragment::on_character_boundary;
using model::Event;
using model::Measure;
using model::Notations;
using model::NoteValue;
using model::Part;
using model::Pitch;

using Refusal = std::unexpected<CorrectionError>;

Refusal refuse() {
    return std::unexpected(CorrectionError::refused(std::string(CHANGES_OTHERS_MESSAGE)));
}

// Names the bar and the remedy, because here the user can undo the length change and still save
// the rest.
Refusal refuse_chord(const std::string& bar_number) {
    return std::unexpected(CorrectionError::refused(
        "bar " + bar_number +
        " places another marking inside the edited chord. Undo this length change before "
        "saving the copy"));
}

ScoreError save_error(CorrectionError error) {
    return ScoreError{ScoreError::CorrectionFailed{std::move(error)}};
}

// A note element's range lies in the text and on character boundaries.
bool valid_range(std::string_view text, const NoteSource& source) {
    // The order test also keeps end - start, the length place_group passes to substr, from
    // wrapping below zero.
    return source.start <= source.end && on_character_boundary(text, source.start) &&
           on_character_boundary(text, source.end);
}

bool pitch_changed(const Pitch& a, const Pitch& b) {
    return a.step != b.step || a.alter != b.alter || a.octave != b.octave;
}

// (step, staff, octave) of a pitch whose written alteration holds to the end of the bar.
using CarriedKey = std::tuple<uint8_t, uint8_t, int8_t>;

// The working state of one re-save.
struct Rebuild {
    // A view of the opened text, which has to outlive this struct. It stays unpatched while bars
    // are examined, so offsets taken from it hold for each bar.
    std::string_view text;
    // Indexed by opened id - 1, like translation.
    std::span<const NoteSource> sources;
    std::vector<TextPatch> patches;
    std::vector<uint64_t> translation; // corrected id by opened id - 1
    std::set<uint64_t> retimed;        // corrected ids of notes whose length changed
};

// Only whitespace, comments and processing instructions may stand between chord notes
// whose order or leading length changes.
bool only_blank_between(std::string_view between) {
    XmlTokenizer tokenizer(between, XmlTokenizerOptions{.trim_text = true});
    while (true) {
        const auto event = tokenizer.next();
        // Text that cannot be tokenized counts as not blank, so the chord is refused and not
        // reordered.
        if (!event) {
            return false;
        }
        switch (event->kind) {
        case XmlEventKind::Eof:
            return true;
        case XmlEventKind::Comment:
        case XmlEventKind::ProcessingInstruction:
            break;
        default:
            return false;
        }
    }
}

// The member of a chord group whose corrected note stands first: the longest after the
// correction, the earliest among equals; member 0 when no length changed.
size_t choose_leader(std::span<const NoteMatch> group) {
    const bool same_lengths = std::all_of(group.begin(), group.end(), [](const NoteMatch& match) {
        return match.opened.duration == match.corrected.duration;
    });
    if (same_lengths) {
        return 0;
    }
    size_t leader = 0;
    for (size_t member = 1; member < group.size(); ++member) {
        if (group[member].corrected.duration > group[leader].corrected.duration) {
            leader = member;
        }
    }
    return leader;
}

// Writes the group's members into the text places of its note elements, the leader
// first, then restores the bar's running time when the leading length changed.
std::expected<void, CorrectionError> place_group(Rebuild& state, std::span<const NoteMatch> group,
                                                 const Measure& corrected_bar,
                                                 std::map<CarriedKey, int8_t>& carried) {
    const size_t leader = choose_leader(group);
    const uint32_t new_lead = group[leader].corrected.duration;
    const uint32_t old_lead = group[0].opened.duration;
    // Anything between the notes would be met at another time, or beside another note, once the
    // order or the leading length changes. A single note, or a chord that keeps both, needs no
    // such test.
    if (group.size() >= 2 && (leader != 0 || new_lead != old_lead)) {
        for (size_t member = 0; member + 1 < group.size(); ++member) {
            const NoteSource& left = group[member].source;
            const NoteSource& right = group[member + 1].source;
            // Overlapping or reversed ranges would make the length of the gap wrap around.
            if (left.end > right.start || right.start > state.text.size()) {
                return refuse();
            }
            if (!only_blank_between(state.text.substr(left.end, right.start - left.end))) {
                return refuse_chord(corrected_bar.number_text);
            }
        }
    }

    // Slot number to member: with three notes and leader 2 this becomes 2, 0, 1, so the first text
    // place receives the third note and the others move back in order.
    std::vector<size_t> placing{leader};
    for (size_t member = 0; member < group.size(); ++member) {
        if (member != leader) {
            placing.push_back(member);
        }
    }
    for (size_t slot = 0; slot < placing.size(); ++slot) {
        const NoteMatch& member = group[placing[slot]];
        const NoteMatch& place = group[slot];
        const uint64_t slot_id = place.opened.stable_note_id;
        if (slot_id == 0 || slot_id > state.translation.size()) {
            return refuse();
        }
        // Reading the new text gives the note in this place the id that the place had before. If
        // notes 5 and 6 swap places, entry 5 becomes 6 and entry 6 becomes 5, and translate_ids
        // later undoes the swap.
        state.translation[slot_id - 1] = member.corrected.stable_note_id;

        const bool own_slot = member.opened.stable_note_id == slot_id;
        // A rest is never patched: it has to be unchanged and in its own place. A note that became
        // a rest is refused as well.
        if (member.opened.is_rest()) {
            if (member.corrected != member.opened || !own_slot) {
                return refuse();
            }
            continue;
        }
        if (member.corrected.is_rest()) {
            return refuse();
        }
        const bool own_chord = member.source.chord_continuation;
        // When member 0 still leads, the places are unchanged and each note keeps its own chord
        // flag. Otherwise the first slot must be without one and the later slots must have it.
        const bool chord = leader == 0 ? own_chord : slot > 0;
        const bool retimed = member.opened.duration != member.corrected.duration;
        if (retimed) {
            state.retimed.insert(member.corrected.stable_note_id);
        }

        // Whether the reader of the new text would take the corrected alteration.
        const Pitch& before = member.opened.note->pitch;
        const Pitch& after = member.corrected.note->pitch;
        // Steps run from 0 to 6, one for each letter.
        if (after.step > 6) {
            return refuse();
        }
        const bool moved = pitch_changed(before, after);
        const CarriedKey key{after.step, member.corrected.staff, after.octave};
        bool rewrite = false;
        bool write_alteration = false;
        // A note that states its alteration does not depend on earlier notes, but it sets what
        // later notes in the bar inherit, so the map is updated even if this note did not move.
        if (member.source.explicit_alteration) {
            carried[key] = after.alter;
            rewrite = moved;
        } else {
            const auto found = carried.find(key);
            const int8_t implied =
                found != carried.end()
                    ? found->second
                    : model::Key::alter_for_step(member.source.key_fifths, after.step);
            // This can hit a note nobody edited. If an earlier note on the same step was corrected
            // from sharp to natural, a later sharp without an alteration of its own would now read
            // as natural, so it has to be rewritten with one.
            const bool contradicted = after.alter != implied;
            if (moved || contradicted) {
                carried[key] = after.alter;
                rewrite = true;
                // An unmoved note gets into this branch only by being contradicted, so the flag
                // stays false just for a moved note whose implied alteration already fits.
                write_alteration = contradicted || !moved;
            }
        }
        bool copy = false;
        if (!rewrite) {
            if (retimed) {
                rewrite = true;
            } else {
                const bool chord_differs = chord != own_chord;
                // With pitch and length unchanged, a note that changes place is copied word for
                // word if its chord flag still fits, and rewritten if not. With leader 2, the old
                // first note is rewritten as a chord note and the middle one is copied.
                if (!own_slot) {
                    rewrite = chord_differs;
                    copy = !chord_differs;
                } else {
                    rewrite = chord_differs;
                }
            }
        }
        // The note is unchanged and in its own place, so its text is left as it stands.
        if (!rewrite && !copy) {
            continue;
        }
        // Two ranges matter: the one the note's text is read from and the one it will replace.
        if (!valid_range(state.text, member.source) || !valid_range(state.text, place.source)) {
            return refuse();
        }
        // Taken from the opened text, so a swap does not see what an earlier slot has already put
        // in its patch.
        const std::string_view note_text =
            state.text.substr(member.source.start, member.source.end - member.source.start);
        std::string replacement;
        if (rewrite) {
            auto rewritten = fragment::rewrite_note(
                note_text,
                fragment::NoteRewrite{member.opened, member.corrected,
                                      corrected_bar.attributes.divisions, write_alteration, chord});
            if (!rewritten) {
                return std::unexpected(rewritten.error());
            }
            replacement = std::move(*rewritten);
        } else {
            replacement = std::string(note_text);
        }
        state.patches.push_back(
            TextPatch{std::move(replacement), place.source.start, place.source.end});
    }

    // The leading length moves the time on for what follows, so the difference is made up after
    // the group. From 4 to 6 a backup of 2 is added, from 4 to 2 a forward of 2, and later events
    // keep their starts.
    if (new_lead != old_lead) {
        const std::string_view name = new_lead > old_lead ? "backup" : "forward";
        const uint32_t amount = new_lead > old_lead ? new_lead - old_lead : old_lead - new_lead;
        std::string move = "<";
        move.append(name).append("><duration>").append(std::to_string(amount));
        move.append("</duration></").append(name).append(">");
        const uint64_t at = group.back().source.end;
        if (!on_character_boundary(state.text, at)) {
            return refuse();
        }
        // An empty range inserts without replacing, right after the last note element of the
        // group.
        state.patches.push_back(TextPatch{std::move(move), at, at});
    }
    return {};
}

// Patches one bar whose events differ from the opened ones.
std::expected<void, CorrectionError> examine_bar(Rebuild& state, const Measure& opened_bar,
                                                 const Measure& corrected_bar) {
    const auto matches =
        match_opened_events(opened_bar.events, corrected_bar.events, state.sources);
    if (!matches) {
        return std::unexpected(matches.error());
    }
    // Starts empty for each bar, because a written alteration holds only to the end of its bar.
    // The groups must be placed in order, as later ones read what earlier ones carried.
    std::map<CarriedKey, int8_t> carried;
    size_t first = 0;
    while (first < matches->size()) {
        const uint32_t start = (*matches)[first].opened.start;
        // A group has at least one member, so the loop moves on even when the first note is itself
        // marked as a chord note. Flags no, yes, yes, no at one start give a group of three and a
        // group of one.
        size_t last = first + 1;
        while (last < matches->size() && (*matches)[last].source.chord_continuation &&
               (*matches)[last].opened.start == start) {
            ++last;
        }
        const std::span<const NoteMatch> group(matches->data() + first, last - first);
        if (auto placed = place_group(state, group, corrected_bar, carried); !placed) {
            return placed;
        }
        first = last;
    }
    return {};
}

// The same part and bar counts, part ids and event counts per bar.
bool same_structure(const std::vector<Part>& opened, const std::vector<Part>& corrected) {
    if (opened.size() != corrected.size()) {
        return false;
    }
    for (size_t part = 0; part < opened.size(); ++part) {
        const Part& a = opened[part];
        const Part& b = corrected[part];
        if (a.id != b.id || a.bars.size() != b.bars.size()) {
            return false;
        }
        for (size_t bar = 0; bar < a.bars.size(); ++bar) {
            if (a.bars[bar].events.size() != b.bars[bar].events.size()) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Pairs events by position and requires equal ids there, so added, removed or reordered events are
// refused. Ids count from 1, which makes 0 invalid and puts the source of id 1 at index 0.
std::expected<std::vector<NoteMatch>, CorrectionError>
match_opened_events(std::span<const Event> opened, std::span<const Event> corrected,
                    std::span<const NoteSource> sources) {
    if (opened.size() != corrected.size()) {
        return refuse();
    }
    std::vector<NoteMatch> matches;
    matches.reserve(opened.size());
    for (size_t position = 0; position < opened.size(); ++position) {
        const uint64_t id = corrected[position].stable_note_id;
        if (id != opened[position].stable_note_id || id == 0 || id > sources.size()) {
            return refuse();
        }
        matches.push_back(NoteMatch{sources[id - 1], opened[position], corrected[position]});
    }
    return matches;
}

// Renames the ids of the re-read score to the corrected ones, so that both scores can be compared
// directly. An id outside the translation table means the new text holds more notes than the
// opened one gave out.
std::expected<void, CorrectionError> translate_ids(std::vector<Part>& parts,
                                                   std::span<const uint64_t> translation) {
    for (Part& part : parts) {
        for (Measure& bar : part.bars) {
            // A fresh map is needed because ids can swap: renaming 5 to 6 in place would overwrite
            // the record of 6 before it was moved.
            std::map<uint64_t, Notations> markings;
            for (Event& event : bar.events) {
                const uint64_t read_id = event.stable_note_id;
                if (read_id == 0 || read_id > translation.size()) {
                    return refuse();
                }
                event.stable_note_id = translation[read_id - 1];
                if (const auto found = bar.markings.find(read_id); found != bar.markings.end()) {
                    markings[event.stable_note_id] = found->second;
                }
            }
            bar.markings = std::move(markings);
            // Swapped notes come out of the text as 6, 5 after renaming. Sorting brings them back
            // to 5, 6, so that the move within a chord does not count as a difference.
            std::stable_sort(
                bar.events.begin(), bar.events.end(),
                [](const Event& a, const Event& b) { return a.stable_note_id < b.stable_note_id; });
        }
    }
    return {};
}

// The record a reader should hold after reading the note, or none. With 2 divisions a length of 3
// is a dotted quarter, so a note record that says just that adds nothing and is dropped. A rest
// skips this shortcut and keeps its record if it holds anything.
std::optional<Notations> expected_notations(const Notations& record, const Event& event,
                                            uint16_t divisions) {
    if (event.is_note()) {
        const auto plain = NoteValue::from_duration(event.duration, divisions);
        const bool told_by_length = plain && record.written_type &&
                                    *record.written_type == plain->type &&
                                    record.dots == plain->dots;
        if (told_by_length && !record.actual_notes && !record.normal_notes &&
            record.tuplet_marks.empty() && !record.measure_rest && !record.tremolo) {
            return std::nullopt;
        }
    }
    if (!record.holds_anything()) {
        return std::nullopt;
    }
    Notations kept = record;
    // The record must carry the new length, or it would not equal the one read back.
    kept.stored_duration = event.duration;
    return kept;
}

// Checks that the retimed notes were written with the type, dots and ratio their new length calls
// for. Needs translate_ids to have run, since retimed holds corrected ids. It also changes reread,
// to prepare the final comparison.
std::expected<void, CorrectionError> check_written_values(std::vector<Part>& reread,
                                                          const std::vector<Part>& corrected,
                                                          const std::set<uint64_t>& retimed) {
    // The smaller count only bounds the loop; differing counts are caught when rewrite_opened_text
    // compares the parts.
    for (size_t part = 0; part < std::min(reread.size(), corrected.size()); ++part) {
        std::vector<Measure>& read_bars = reread[part].bars;
        const std::vector<Measure>& corrected_bars = corrected[part].bars;
        for (size_t index = 0; index < std::min(read_bars.size(), corrected_bars.size()); ++index) {
            Measure& read_bar = read_bars[index];
            const Measure& corrected_bar = corrected_bars[index];
            const uint16_t divisions = corrected_bar.attributes.divisions;
            for (const Event& event : corrected_bar.events) {
                const uint64_t id = event.stable_note_id;
                if (!retimed.contains(id)) {
                    continue;
                }
                Notations record;
                // Plain value first, then tuplet. If neither fits, type and ratio stay unset and
                // the text is expected to state none.
                if (const auto plain = NoteValue::from_duration(event.duration, divisions)) {
                    record.written_type = std::string(plain->type);
                    record.dots = plain->dots;
                } else if (const auto tuplet =
                               NoteValue::from_tuplet_duration(event.duration, divisions)) {
                    record.written_type = std::string(tuplet->type);
                    record.dots = tuplet->dots;
                    if (tuplet->tuplet) {
                        record.actual_notes = tuplet->tuplet->actual;
                        record.normal_notes = tuplet->tuplet->normal;
                    }
                }
                const auto kept = corrected_bar.markings.find(id);
                if (kept != corrected_bar.markings.end()) {
                    // Tuplet marks and tremolo do not follow from the length, so they are expected
                    // as the corrected score has them.
                    record.tuplet_marks = kept->second.tuplet_marks;
                    record.tremolo = kept->second.tremolo;
                }
                const std::optional<Notations> expected =
                    expected_notations(record, event, divisions);

                std::optional<Notations> read;
                if (const auto found = read_bar.markings.find(id);
                    found != read_bar.markings.end()) {
                    read = std::move(found->second);
                    // The record read is taken out even if nothing replaces it below; left in, it
                    // would make the final comparison fail for a note without a corrected record.
                    read_bar.markings.erase(found);
                }
                if (read != expected) {
                    return refuse();
                }
                if (kept != corrected_bar.markings.end()) {
                    // Once the written value has been checked, the corrected score's own record
                    // takes its place. That record need not match the new length, so the final
                    // comparison could not be made against the one read.
                    read_bar.markings[id] = kept->second;
                }
            }
        }
    }
    return {};
}

std::expected<std::shared_ptr<const std::string>, ScoreError>
rewrite_opened_text(const std::shared_ptr<const std::string>& opened_text,
                    const model::Score& corrected) {
    base_core::check(opened_text != nullptr, "a re-save is given the opened text");
    // Without corrections the same string is handed back, without being read.
    if (corrected.applied_corrections.empty()) {
        return opened_text;
    }
    const std::string_view text = *opened_text;
    auto opened = read_partwise_with_sources(text);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    const std::vector<Part>& opened_parts = opened->score.parts;
    if (!same_structure(opened_parts, corrected.parts)) {
        return std::unexpected(save_error(refuse().error()));
    }

    Rebuild state;
    state.text = text;
    // Refers to data held by opened, which therefore has to stay alive for as long as state is
    // used.
    state.sources = opened->sources;
    // The next id is one past the last given out, so 8 means seven ids. Raising 0 to 1 first keeps
    // the subtraction from wrapping.
    const uint64_t handed_out = std::max<uint64_t>(opened->score.next_stable_note_id, 1) - 1;
    state.translation.resize(handed_out);
    for (uint64_t id = 1; id <= handed_out; ++id) {
        // Ids start out mapped to themselves; place_group changes the entries of notes that trade
        // places.
        state.translation[id - 1] = id;
    }
    for (size_t part = 0; part < opened_parts.size(); ++part) {
        for (size_t bar = 0; bar < opened_parts[part].bars.size(); ++bar) {
            const Measure& opened_bar = opened_parts[part].bars[bar];
            const Measure& corrected_bar = corrected.parts[part].bars[bar];
            // An equal bar needs no patch, and as alterations are carried within one bar, skipping
            // it cannot affect the others.
            if (opened_bar.events == corrected_bar.events) {
                continue;
            }
            if (auto examined = examine_bar(state, opened_bar, corrected_bar); !examined) {
                return std::unexpected(save_error(std::move(examined.error())));
            }
        }
    }

    // Stays the opened string itself if no patch was needed, and goes through the same checks
    // below.
    std::shared_ptr<const std::string> result = opened_text;
    if (!state.patches.empty()) {
        auto patched = fragment::apply_patches(text, state.patches);
        if (!patched) {
            return std::unexpected(save_error(std::move(patched.error())));
        }
        result = std::make_shared<const std::string>(std::move(*patched));
    }

    // The outcome is judged by reading the new text afresh, not by trusting the patches. The order
    // matters: ids are translated first, then the retimed notes are checked, and then the scores
    // are compared.
    auto reread = read_partwise(*result);
    if (!reread) {
        return std::unexpected(reread.error().to_score_error());
    }
    if (auto translated = translate_ids(reread->parts, state.translation); !translated) {
        return std::unexpected(save_error(std::move(translated.error())));
    }
    if (auto checked = check_written_values(reread->parts, corrected.parts, state.retimed);
        !checked) {
        return std::unexpected(save_error(std::move(checked.error())));
    }
    // Last gate: a side effect of a patch on another note, or a correction the patches did not
    // express, shows up here and is refused.
    if (reread->parts != corrected.parts || reread->title != corrected.title ||
        reread->composer != corrected.composer) {
        return std::unexpected(save_error(refuse().error()));
    }
    return result;
}

// Adds nothing of its own, so the null check, the refusals and the sharing of an unchanged string
// are those of rewrite_opened_text.
std::expected<std::shared_ptr<const std::string>, ScoreError>
save_corrected(const std::shared_ptr<const std::string>& opened_text,
               const model::Score& corrected) {
    return rewrite_opened_text(opened_text, corrected);
}

} // namespace score_core::musicxml::preserve
