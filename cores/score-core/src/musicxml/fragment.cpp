/*
 * Edits the text of a single MusicXML note and leaves the parts it does not touch as they were
 * written. The note is scanned once for the byte ranges of its direct children, and each change
 * becomes a patch with offsets into that original text. The patches are applied together in one
 * pass at the end, so none has to allow for the shift caused by another. Text that does not have
 * the expected shape is refused with one common error instead of being partly edited.
 */
#include "score_core/musicxml/fragment.hpp"

#include "score_core/musicxml/note_writer.hpp"
#include "score_core/musicxml/utf8.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include "base_core/text.hpp"

#include <algorithm>

namespace score_core::musicxml::fragment {
namespace {

using edit::CorrectionError;
using model::Event;
using model::Pitch;

// The helpers report failure through this one refusal, so callers can pass it on unchanged.
std::unexpected<CorrectionError> unmatched() {
    return std::unexpected(CorrectionError::refused(std::string(UNMATCHED_NOTE_MESSAGE)));
}

bool same_name(std::string_view a, std::string_view b) {
    return base_core::equals_ignoring_ascii_case(a, b);
}

// The pointer refers into the scan and is valid only as long as the scan is. If a name occurs
// twice, the first child counts.
const FragmentChild* first_child(const ChildScan& scan, std::string_view name) {
    for (const FragmentChild& child : scan.children) {
        if (same_name(child.name, name)) {
            return &child;
        }
    }
    return nullptr;
}

// The place of a name in NOTE_CHILD_ORDER, none for a name not in it.
std::optional<size_t> order_of(std::string_view name) {
    for (size_t index = 0; index < NOTE_CHILD_ORDER.size(); ++index) {
        if (same_name(name, NOTE_CHILD_ORDER[index])) {
            return index;
        }
    }
    return std::nullopt;
}

// Where a child that stands at `from` of NOTE_CHILD_ORDER or later goes: before the first
// child placed there or later, else before the note's own end tag.
uint64_t insertion_point(const ChildScan& scan, size_t from) {
    // Children with names outside the list are passed over. If the known children stand at places
    // 1, 4 and 7, a search from 5 returns the start of the one at 7.
    for (const FragmentChild& child : scan.children) {
        if (const auto order = order_of(child.name); order && *order >= from) {
            return child.start;
        }
    }
    return scan.end_tag;
}

// The text must be the one that was scanned, since the offsets count from its first byte.
std::string_view child_text(std::string_view text, const FragmentChild& child) {
    return text.substr(child.start, child.end - child.start);
}

// An empty text deletes the child.
TextPatch replace(const FragmentChild& child, std::string text) {
    return TextPatch{std::move(text), child.start, child.end};
}

// Equal start and end mean that nothing is removed.
TextPatch insert_at(uint64_t offset, std::string text) {
    return TextPatch{std::move(text), offset, offset};
}

bool pitch_changed(const Pitch& a, const Pitch& b) {
    return a.step != b.step || a.alter != b.alter || a.octave != b.octave;
}

// The rewritten pitch child: new step and octave where they changed, and always an
// explicit alter.
FragmentResult<std::string> rewrite_pitch(std::string_view pitch_text, const Pitch& opened,
                                          const Pitch& corrected) {
    const auto scan = child_elements(pitch_text);
    if (!scan) {
        return std::unexpected(scan.error());
    }
    const FragmentChild* step = first_child(*scan, "step");
    const FragmentChild* octave = first_child(*scan, "octave");
    // A pitch without a step or an octave is refused even if neither would change.
    if (!step || !octave) {
        return unmatched();
    }
    std::vector<TextPatch> patches;
    if (opened.step != corrected.step) {
        // The corrected step indexes the letter table directly, so it must be at most 6;
        // rewrite_note checks this beforehand.
        patches.push_back(replace(*step, std::string("<step>") +
                                             model::STEP_LETTERS[corrected.step] + "</step>"));
    }
    if (opened.octave != corrected.octave) {
        patches.push_back(
            replace(*octave, "<octave>" + std::to_string(int{corrected.octave}) + "</octave>"));
    }
    std::string alter = "<alter>" + std::to_string(int{corrected.alter}) + "</alter>";
    if (const FragmentChild* old_alter = first_child(*scan, "alter")) {
        patches.push_back(replace(*old_alter, std::move(alter)));
    } else {
        // The alter belongs between step and octave. If the octave is replaced as well, both
        // patches start at the same offset, and the sort in apply_patches puts this insertion
        // first.
        patches.push_back(insert_at(octave->start, std::move(alter)));
    }
    return apply_patches(pitch_text, patches);
}

} // namespace

bool is_time_modification(std::string_view name) {
    return same_name(name, "time-modification");
}

FragmentResult<ChildScan> child_elements(std::string_view element_text) {
    XmlTokenizer tokenizer(element_text);
    ChildScan scan;
    // Depth 0 is outside the element, 1 directly inside it and 2 inside one of its children, so
    // only tags met at depth 1 open a child.
    size_t depth = 0;
    std::optional<FragmentChild> open_child;
    while (true) {
        const auto event = tokenizer.next();
        if (!event) {
            return unmatched();
        }
        switch (event->kind) {
        case XmlEventKind::Start:
            if (depth == 1) {
                // The end offset stays 0 until the matching end tag supplies it.
                open_child = FragmentChild{std::string(event->name), event->begin, 0};
            }
            ++depth;
            break;
        case XmlEventKind::End:
            if (depth == 0) {
                return unmatched();
            }
            // This is the element's own end tag. Scanning stops here, and what follows in the text
            // is not looked at.
            if (depth == 1) {
                scan.end_tag = event->begin;
                return scan;
            }
            // Deeper end tags only lower the depth, so a step inside a pitch is not listed as a
            // child of the note.
            if (depth == 2) {
                if (!open_child) {
                    return unmatched();
                }
                open_child->end = event->end;
                scan.children.push_back(std::move(*open_child));
                open_child.reset();
            }
            --depth;
            break;
        case XmlEventKind::Empty:
            // A self-closing child is complete at once and leaves the depth alone. A self-closing
            // outer element is passed over at depth 0, and the scan then fails at the end of the
            // text.
            if (depth == 1) {
                scan.children.push_back(
                    FragmentChild{std::string(event->name), event->begin, event->end});
            }
            break;
        case XmlEventKind::Eof:
            // The text ended before the outer element was closed.
            return unmatched();
        default:
            break; // text, comments, declarations and the like are passed over
        }
    }
}

FragmentResult<std::string> rewrite_accidental(std::string_view accidental_text,
                                               int8_t alteration) {
    // The table index is the alteration plus 2, so -2 maps to 0 and 2 maps to 4; other values
    // would read outside those five places.
    if (alteration < -2 || alteration > 2) {
        return unmatched();
    }
    const std::string_view word = ACCIDENTAL_NAMES[static_cast<size_t>(alteration + 2)];
    XmlTokenizer tokenizer(accidental_text);
    const auto event = tokenizer.next();
    if (!event) {
        return unmatched();
    }
    if (event->kind == XmlEventKind::Start) {
        // Searching from the back finds the last closing tag. The content before it is replaced as
        // a whole, while the start tag keeps its attributes.
        const size_t closing = accidental_text.rfind("</");
        if (closing == std::string_view::npos || closing < event->end) {
            return unmatched();
        }
        std::string out(accidental_text.substr(0, event->end));
        out.append(word).append(accidental_text.substr(closing));
        return out;
    }
    if (event->kind == XmlEventKind::Empty) {
        // "<" .. "/>": the name and attributes as written. The end tag repeats the name as
        // the start tag spells it, so that the element stays well formed.
        const std::string_view inside =
            accidental_text.substr(event->begin + 1, event->end - event->begin - 3);
        std::string out = "<";
        out.append(inside).append(">").append(word).append("</").append(event->name).append(">");
        return out;
    }
    return unmatched();
}

FragmentResult<std::optional<TextPatch>> drop_default_y(std::string_view note_text) {
    XmlTokenizer tokenizer(note_text);
    const auto event = tokenizer.next();
    if (!event || event->kind != XmlEventKind::Start) {
        return unmatched();
    }
    // An empty optional means there is nothing to drop, which is not a failure.
    if (!event->find_attribute_exact("default-y")) {
        return std::optional<TextPatch>{};
    }
    std::string tag = "<";
    tag.append(event->name);
    for (const XmlAttribute& attribute : event->attributes) {
        if (attribute.name == "default-y") {
            continue;
        }
        // The value keeps the quote character it was written with: a single-quoted value
        // may hold a double quote.
        const size_t value_offset =
            static_cast<size_t>(attribute.raw_value.data() - note_text.data());
        const char quote = note_text[value_offset - 1];
        tag.append(" ").append(attribute.name).append("=");
        tag.push_back(quote);
        tag.append(attribute.raw_value);
        tag.push_back(quote);
    }
    tag.append(">");
    // The rebuilt tag is refused if it is not valid UTF-8, before it can become a patch.
    if (!is_utf8(tag)) {
        return unmatched();
    }
    // The patch ends with the start tag, so it cannot overlap the patches made for the children.
    return std::optional<TextPatch>{TextPatch{std::move(tag), 0, event->end}};
}

FragmentResult<std::string> apply_patches(std::string_view text,
                                          std::span<const TextPatch> patches) {
    if (patches.empty()) {
        return std::string(text);
    }
    // The caller's patches are read-only, so pointers to them are sorted instead.
    std::vector<const TextPatch*> order;
    order.reserve(patches.size());
    for (const TextPatch& patch : patches) {
        order.push_back(&patch);
    }
    // At one offset an insertion comes before a replacement. In abcdef, inserting X at 2 and
    // replacing 2 to 4 with Y gives abXYef; the other way round, the insertion would lie behind
    // the cursor and be refused.
    std::stable_sort(order.begin(), order.end(), [](const TextPatch* a, const TextPatch* b) {
        return a->start != b->start ? a->start < b->start : a->end < b->end;
    });
    std::string out;
    uint64_t cursor = 0;
    for (const TextPatch* patch : order) {
        // A patch that overlaps the one before it, runs backwards or passes the end is refused.
        // The boundary tests keep a cut from splitting a UTF-8 character.
        if (patch->start < cursor || patch->end < patch->start || patch->end > text.size() ||
            !on_character_boundary(text, cursor) || !on_character_boundary(text, patch->start)) {
            return unmatched();
        }
        out.append(text.substr(cursor, patch->start - cursor));
        out.append(patch->text);
        cursor = patch->end;
    }
    // The loop tests the end of a patch only when another one follows, so the end of the last is
    // tested here.
    if (!on_character_boundary(text, cursor)) {
        return unmatched();
    }
    out.append(text.substr(cursor));
    return out;
}

FragmentResult<std::string> rewrite_note(std::string_view note_text, const NoteRewrite& rewrite) {
    const Event& opened = rewrite.opened;
    const Event& corrected = rewrite.corrected;
    // Steps above 6 would fail the check in diatonic_index and index past the letters in
    // rewrite_pitch, so they are refused first.
    if (!opened.note || !corrected.note || opened.note->pitch.step > 6 ||
        corrected.note->pitch.step > 6) {
        return unmatched();
    }
    const auto scan = child_elements(note_text);
    if (!scan) {
        return std::unexpected(scan.error());
    }
    const FragmentChild* pitch = first_child(*scan, "pitch");
    if (!pitch) {
        return unmatched();
    }
    std::vector<TextPatch> patches;

    const FragmentChild* chord = first_child(*scan, "chord");
    if (chord && !rewrite.chord) {
        patches.push_back(replace(*chord, {}));
    } else if (!chord && rewrite.chord) {
        // The chord marker has to stand before the pitch. If the pitch is replaced too, this
        // insertion still sorts first.
        patches.push_back(insert_at(pitch->start, "<chord/>"));
    }

    const Pitch& old_pitch = opened.note->pitch;
    const Pitch& new_pitch = corrected.note->pitch;
    const bool changed = pitch_changed(old_pitch, new_pitch);
    // The flag forces an explicit alter even when the pitch is the same; the accidental and the
    // start tag are then left alone.
    if (changed || rewrite.write_alteration) {
        auto new_text = rewrite_pitch(child_text(note_text, *pitch), old_pitch, new_pitch);
        if (!new_text) {
            return std::unexpected(new_text.error());
        }
        // The inner edit used offsets within the pitch, so its result goes back as one replacement
        // of the whole child.
        patches.push_back(replace(*pitch, std::move(*new_text)));
    }
    if (changed) {
        // An existing accidental is updated to the new alteration, but none is added where the
        // note had none.
        if (const FragmentChild* accidental = first_child(*scan, "accidental")) {
            auto new_text = rewrite_accidental(child_text(note_text, *accidental), new_pitch.alter);
            if (!new_text) {
                return std::unexpected(new_text.error());
            }
            patches.push_back(replace(*accidental, std::move(*new_text)));
        }
        // The vertical position is outdated only if the letter or octave changed. Going from C to
        // C sharp keeps default-y.
        if (old_pitch.diatonic_index() != new_pitch.diatonic_index()) {
            auto tag = drop_default_y(note_text);
            if (!tag) {
                return std::unexpected(tag.error());
            }
            if (*tag) {
                patches.push_back(std::move(**tag));
            }
        }
    }

    if (opened.duration != corrected.duration) {
        std::string duration = "<duration>" + std::to_string(corrected.duration) + "</duration>";
        if (const FragmentChild* old_duration = first_child(*scan, "duration")) {
            patches.push_back(replace(*old_duration, std::move(duration)));
        } else {
            // Without an old duration, the new one goes before the first child that is in the
            // order list, or before the end tag if there is none.
            patches.push_back(insert_at(insertion_point(*scan, 0), std::move(duration)));
        }
        // The written value follows from the new duration, so type, dots and time modification are
        // rebuilt together.
        const auto value = derive_note_value(corrected.duration, rewrite.divisions);
        std::optional<TimeModification> ratio;
        if (value && value->tuplet) {
            ratio = TimeModification{value->tuplet->actual, value->tuplet->normal};
        }
        NoteValueElements elements = note_value_elements(value, ratio);
        constexpr size_t TYPE_ORDER = 5;
        constexpr size_t TIME_MODIFICATION_ORDER = 8;
        // The two places are fixed numbers, and these assertions stop the build if the order list
        // shifts under them.
        static_assert(NOTE_CHILD_ORDER[TYPE_ORDER] == "type");
        static_assert(NOTE_CHILD_ORDER[TIME_MODIFICATION_ORDER] == "time-modification");
        // An empty string adds nothing, yet the old elements are still removed below.
        if (!elements.type_and_dots.empty()) {
            patches.push_back(
                insert_at(insertion_point(*scan, TYPE_ORDER), std::move(elements.type_and_dots)));
        }
        if (!elements.time_modification.empty()) {
            patches.push_back(insert_at(insertion_point(*scan, TIME_MODIFICATION_ORDER),
                                        std::move(elements.time_modification)));
        }
        // Old dots, type and time modification are deleted, repeated ones included. A new element
        // inserted at the start of an old one survives, because insertions sort before the
        // deletion at that offset.
        for (const FragmentChild& child : scan->children) {
            if (same_name(child.name, "dot") || same_name(child.name, "type") ||
                is_time_modification(child.name)) {
                patches.push_back(replace(child, {}));
            }
        }
    }

    if (patches.empty()) {
        return std::string(note_text);
    }
    return apply_patches(note_text, patches);
}

bool on_character_boundary(std::string_view text, uint64_t offset) {
    if (offset > text.size()) {
        return false;
    }
    // UTF-8 continuation bytes have 10 as their top two bits. In a two-byte character at offset 0,
    // offset 1 is refused and offset 2 accepted; the end of the text counts as a boundary.
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u;
}

} // namespace score_core::musicxml::fragment
