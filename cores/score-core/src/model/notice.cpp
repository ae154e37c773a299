/*
 * Turns structured notices about a score into English sentences and grades them. ImportNote and
 * ScoreNoticeKind hold variants with one wording per alternative, while PageNote is an enum looked
 * up in tables. ScoreNotice joins a finished message to its kind, severity and category;
 * from_import takes both grades from a table and goes through make, which formats the text once.
 * The tables are read by variant index or enum value, so their row order has to follow those
 * declarations.
 */
#include "score_core/model/notice.hpp"

#include "base_core/overloaded.hpp"
#include "base_core/text.hpp"

#include <array>

namespace score_core::model {
namespace {

using base_core::Overloaded;

// The callers in this namespace and in the messages below pass a comma and a space as separator.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    return base_core::join_texts(items, separator);
}

// Used where a notice carries numbers instead of ready text: 12 and 10 become "12, 10", and an
// empty list gives an empty string.
std::string join_numbers(const std::vector<uint64_t>& numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += std::to_string(numbers[i]);
    }
    return out;
}

// "a", "a and b", "a, b and c".
std::string join_as_prose(const std::vector<std::string>& items) {
    // Empty and single lists leave here, because the range ending at items.end() - 1 is invalid
    // for an empty vector.
    if (items.size() <= 1) {
        return items.empty() ? std::string{} : items.front();
    }
    // All items but the last are joined by commas and the last follows "and", so no comma stands
    // before the "and".
    std::vector<std::string> head(items.begin(), items.end() - 1);
    return join(head, ", ") + " and " + items.back();
}

// One row of the import table; ImportNote::severity and ImportNote::category each read one half of
// the same row.
struct Grade {
    uint8_t severity;
    uint8_t category;
};

// Severity and category of each import note, in declaration order.
constexpr std::array<Grade, 19> IMPORT_GRADES{{
    {1, 0}, {1, 1}, {1, 2}, {2, 0}, {0, 8}, {1, 0}, {0, 7}, {1, 0}, {1, 6}, {1, 0},
    {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 7}, {0, 1}, {1, 1}, {0, 1}, {1, 2},
}};
// Stops the build when an alternative is added or removed without its row. It cannot notice a
// changed order, so a reordered variant needs its rows moved by hand.
static_assert(IMPORT_GRADES.size() == std::variant_size_v<ImportNote::Value>);

// Indexed by the value of PageNote::Kind, covering 0 to 15. DurationsToCheck is 16, as the
// catalog's assertion fixes, so it has no row here and PageNote::fmt words it separately.
constexpr std::array<std::string_view, 16> PAGE_NOTE_TEXTS{
    "Grace notes on this page need to be checked.",
    "A notehead could not be placed on its staff.",
    "Check the inferred opening clef against the scan.",
    "The staves appear to have different key signatures. Check this page.",
    "The staves appear to have different time signatures. Check this page.",
    "Check the inferred opening key signature against the scan.",
    "Check the inferred opening time signature against the scan.",
    "Tuplet timing on this page needs to be checked.",
    "Ties and slurs on this page need to be checked.",
    "Repeat endings and navigation marks on this page need to be checked.",
    "Octave signs on this page need to be checked.",
    "An accidental on this page needs to be checked.",
    "Some rhythmic notation on this page could not be read.",
    "Check the staff alignment inferred from the measure boxes.",
    "Prototype reader: pitch and staff only, every duration assumed.",
    "Nothing on this page could be read as music.",
};

// Pairs a lookup key with its English text. english_text returns this wording while fmt uses
// PAGE_NOTE_TEXTS, so a change to a message may have to be made in both tables.
struct CatalogEntry {
    std::string_view key;
    std::string_view english;
};

// The text catalog's entries of page notes 0..=16; the counted note's text holds "{bars}".
constexpr std::array<CatalogEntry, 17> PAGE_NOTE_CATALOG{{
    {"reading.grace", "Check the grace notes against the original."},
    {"reading.head", "A notehead could not be placed on its staff."},
    {"reading.opening_sign",
     "Check the pitch symbol at the start of the staff against the original."},
    {"reading.keys", "The staves appear to use different key signatures."},
    {"reading.meters", "The staves appear to use different time signatures."},
    {"reading.key", "Check the key signature at the start of the page."},
    {"reading.meter", "Check the time signature at the start of the page."},
    {"reading.tuplet", "Check the timing of the tuplets."},
    {"reading.ties", "Check which notes are tied and which are slurred."},
    {"reading.repeats", "Check the repeat endings and jump signs."},
    {"reading.octaves", "Check the octave signs."},
    {"reading.accidentals", "Check the accidentals."},
    {"reading.rhythm", "Some rhythm symbols could not be read."},
    {"reading.alignment", "Check the staff alignment against the original."},
    {"reading.assumed", "Only pitches and staves were read. All note lengths are estimates."},
    {"reading.blank", "No music could be read on this page."},
    {"reading.unbalanced", "Check the lengths of notes and rests. Bars to review: {bars}."},
}};
// Ties the table to the enum: the counted kind must be the last row, 16 + 1 = 17. A new kind
// placed before it breaks the build until a row is added.
static_assert(static_cast<size_t>(PageNote::Kind::DurationsToCheck) + 1 ==
              PAGE_NOTE_CATALOG.size());

// std::to_string widens the 8-bit values to int, so 6 and 8 print as "6/8" and not as characters.
std::string meter(uint8_t beats, uint8_t beat_type) {
    return std::to_string(beats) + "/" + std::to_string(beat_type);
}

} // namespace

// Each alternative has its own lambda and there is no catch-all, so a new alternative without a
// wording fails to compile. The lambdas name string as their return type because std::visit needs
// one common type and some of them return plain literals.
std::string ImportNote::fmt() const {
    using std::string;
    return std::visit(
        Overloaded{
            [](const ZeroDivisions&) -> string {
                return "a file that states a length unit of zero was read as if the unit were "
                       "one, so the rhythm in it is this program's choice";
            },
            [](const PlainBarline& n) -> string {
                return "a barline is printed as \"" + n.bar_style +
                       "\", which this window draws as a plain line";
            },
            [](const RepeatCount& n) -> string {
                // The bar is already text and is joined as it stands, while the two counts are
                // numbers and need converting. Asked 4 and played 2 ends in "so it is played 2
                // times".
                return "bar " + n.bar + " asks for a section to be played " +
                       std::to_string(n.asked) +
                       " times, which this version cannot do, so it is "
                       "played " +
                       std::to_string(n.played) + " times";
            },
            [](const NoPitch&) -> string {
                return "a printed note carries no readable pitch; its time is kept as a rest";
            },
            [](const CarriedAccidental&) -> string {
                return "an accidental printed earlier in the bar is held for the notes after it, "
                       "which the file did not restate";
            },
            [](const BackupPastBarline& n) -> string {
                return "bar " + n.bar +
                       " moves back further than the music before it, so the notes after that "
                       "point are placed from its barline and their position is this program's "
                       "choice";
            },
            [](const NoMeter&) -> string {
                return "a bar marked without a meter was read at the previous bar's meter, so the "
                       "bar lines in it are this program's";
            },
            [](const EmptyPart& n) -> string {
                // The name is optional and must be tested before it is read; a part without one
                // gets the general sentence below.
                if (n.name) {
                    return "the part called '" + *n.name + "' prints no measure and was left out";
                }
                return "a part that prints no name holds no measure, so it was left out";
            },
            [](const UnequalParts& n) -> string {
                // The bar counts are numbers, so they go through join_numbers: counts of 12 and 10
                // appear as "(12, 10)".
                return "the parts print different numbers of measures (" +
                       join_numbers(n.bar_counts) + "), so the notes after bar " +
                       std::to_string(n.bar) + " are not played";
            },
            [](const StrayRests& n) -> string {
                // The bars here are text already, so they use join and not join_numbers; bars 3
                // and 5 read "in bar 3, 5".
                return "a rest was written outside a note in bar " + join(n.bars, ", ") +
                       ", which is not how a score writes a silence, so those bars are missing "
                       "the silence they print";
            },
            [](const GraceNotes&) -> string {
                return "grace notes were left out; they carry no written duration";
            },
            [](const CueNotes&) -> string {
                return "cue-sized notes were left out because they belong to another part";
            },
            [](const ClefLine&) -> string {
                return "a clef was printed on a line no staff has; it was read on the line its "
                       "sign belongs to";
            },
            [](const UnknownClefSign&) -> string {
                return "an unknown clef sign was printed; a treble clef was assumed";
            },
            [](const Wedge&) -> string {
                return "the score prints a swell or a fade; each printed loudness is played, but "
                       "the change between them happens in one step";
            },
            [](const MarksNotHeard& n) -> string {
                // The kinds are read as prose, such as "a, b and c", so the sentence needs at
                // least one kind to make sense.
                return "the score prints " + join_as_prose(n.kinds) +
                       "; every note here is held for its written length, so what those marks "
                       "ask for is not heard";
            },
            [](const OctaveShift&) -> string {
                return "the score prints an octave shift, which asks for the notes it covers to "
                       "sound away from where they are written; every note here is played where "
                       "it is written, so music printed under one is heard in the wrong octave";
            },
            [](const Fermata&) -> string {
                return "a fermata is printed; the note keeps its written length, so the hold is "
                       "not stretched";
            },
            [](const JumpsNotFollowed& n) -> string {
                // The wording follows the number of names: one gives "a jump", any other number
                // "jumps". Unlike the other import texts, this is a full sentence with a capital
                // and a full stop.
                return "This score prints " + join(n.names, ", ") + ", " +
                       (n.names.size() == 1 ? "a jump" : "jumps") +
                       " the player does not follow: it is played once, straight through.";
            },
        },
        value);
}

uint8_t ImportNote::severity() const {
    // index() counts the alternatives from 0, so the fifth alternative reads the fifth row, {0,
    // 8}, giving severity 0. The assertion beside the table keeps the index inside it.
    return IMPORT_GRADES[value.index()].severity;
}
uint8_t ImportNote::category() const {
    // Reads the other half of the row used by severity, so both grades come from the same
    // alternative.
    return IMPORT_GRADES[value.index()].category;
}

// The counted and free-text kinds are handled first because neither takes its wording from
// PAGE_NOTE_TEXTS; the remaining kinds fall out of the switch to the table lookup.
std::string PageNote::fmt() const {
    switch (kind) {
    case Kind::DurationsToCheck:
        // Only a count of exactly 1 takes the singular; 0 prints "0 bars" and 3 prints "3 bars".
        return count == 1 ? "Check note and rest durations in one bar."
                          : "Check note and rest durations in " + std::to_string(count) + " bars.";
    case Kind::Text:
        return text;
    default:
        break;
    }
    const auto index = static_cast<size_t>(kind);
    // The bound test keeps a kind beyond the table from reading past its end; such a note shows
    // its own text instead.
    return index < PAGE_NOTE_TEXTS.size() ? std::string(PAGE_NOTE_TEXTS[index]) : text;
}

// For a kind with a row, the view points to constant storage. Otherwise it points into this note's
// own text, so it must not outlive the note or a change to that text.
std::string_view PageNote::catalog_key() const {
    const auto index = static_cast<size_t>(kind);
    return index < PAGE_NOTE_CATALOG.size() ? PAGE_NOTE_CATALOG[index].key : std::string_view(text);
}

// Follows the same rows as catalog_key, so key and English text belong together. A kind past the
// last row returns the note's text in both.
std::string PageNote::english_text() const {
    const auto index = static_cast<size_t>(kind);
    if (index >= PAGE_NOTE_CATALOG.size()) {
        return text;
    }
    // The table holds constant views, so the sentence is copied into a string before the count can
    // be written into it.
    std::string english(PAGE_NOTE_CATALOG[index].english);
    if (kind == Kind::DurationsToCheck) {
        constexpr std::string_view placeholder = "{bars}";
        // With a count of 3 the text ends in "Bars to review: 3." The row must keep its
        // placeholder: without it find returns npos, and replace then throws std::out_of_range.
        english.replace(english.find(placeholder), placeholder.size(), std::to_string(count));
    }
    return english;
}

// Uses the same one-lambda-per-alternative scheme as ImportNote::fmt. Import and page notices pass
// the wording on to the note they wrap, so those texts are changed there and not here.
std::string ScoreNoticeKind::fmt() const {
    using std::string;
    return std::visit(
        Overloaded{
            [](const ImportApproximation& k) -> string { return k.note.fmt(); },
            [](const MidiMeterUnsupported& k) -> string {
                return "MIDI cannot store the " + meter(k.beats, k.beat_type) + " meter in bar " +
                       k.bar + ". Note timing is preserved.";
            },
            [](const MidiLengthLimit&) -> string {
                return "The score exceeded the MIDI writer\u2019s length limit. Only the portion "
                       "before that limit was saved.";
            },
            [](const MidiNoteWithoutDuration& k) -> string {
                return "MIDI note " + std::to_string(k.key) +
                       " had no playable duration in the exported range and was omitted.";
            },
            [](const NothingRecognised&) -> string {
                return "No music was recognised on any page.";
            },
            [](const Page& k) -> string {
                // Puts the page number, printed as given, before the page note's own text: page 3
                // with one bar to check reads "Page 3: Check note and rest durations in one bar."
                return "Page " + std::to_string(k.page) + ": " + k.note.fmt();
            },
            [](const LowConfidence& k) -> string {
                return "Bar " + k.bar +
                       ": low recognition confidence; verify against the original and correct it "
                       "if needed.";
            },
            [](const UncertainSymbol& k) -> string {
                // Both wordings start with the same bar and pitch; beam_or_flag then decides
                // whether the reader is sent to check the beat length or the notehead's position.
                const string where = "Bar " + k.bar + ", " + k.pitch.spelled_name();
                return k.beam_or_flag
                           ? where + ": beam or flag is faint; check its beat length."
                           : where + ": notehead position is ambiguous; check if it is a step "
                                     "higher or lower.";
            },
            [](const FaintRest& k) -> string {
                return "Bar " + k.bar +
                       ": rest is faint; verify its length or check for a missed "
                       "note.";
            },
            [](const EmptyBar& k) -> string {
                return "Bar " + k.bar + ": this bar came out empty.";
            },
            [](const LengthlessObject& k) -> string {
                return "Bar " + k.bar + ": an object had no length and was left out.";
            },
            [](const MeasureWithoutContent& k) -> string {
                return "measure " + k.measure + " prints no content";
            },
            [](const MeterMismatch& k) -> string {
                // Built before the switch because the longer, shorter and pickup sentences all
                // quote the meter.
                const string m = meter(k.beats, k.beat_type);
                // There is no default, so a compiler that warns about unhandled enum values can
                // point out a new Mismatch. Pickup breaks out to the return after the switch,
                // which also gives any other value a result.
                switch (k.how) {
                case Mismatch::Longer:
                    // For bar 12 in 3/4 this reads "measure 12 is written longer than its 3/4
                    // meter".
                    return "measure " + k.measure + " is written longer than its " + m + " meter";
                case Mismatch::Shorter:
                    return "measure " + k.measure + " is written shorter than its " + m + " meter";
                case Mismatch::Pickup:
                    break;
                }
                return "bar " + k.measure + " is shorter than its " + m +
                       " meter, which is what a pickup looks like; it is played as printed";
            },
            [](const VoiceOverlap& k) -> string {
                return "measure " + k.measure +
                       " has two notes sounding at once in one voice, which cannot be written "
                       "back out";
            },
            [](const ZeroDuration& k) -> string {
                return "measure " + k.measure + " holds an object with no duration";
            },
            [](const OutsideMidiRange& k) -> string {
                return k.pitch.spelled_name() + " in measure " + k.measure +
                       " is outside the MIDI range";
            },
            [](const NoMetronomeMark& k) -> string {
                // The tempo is passed in by whoever creates the notice; nothing here chooses or
                // checks it.
                return "the score prints no metronome mark, so it plays at " +
                       std::to_string(k.bpm) + " beats a minute";
            },
            [](const EndingsPlayedThrough&) -> string {
                return "repeat endings are printed; the score is played straight through them";
            },
            [](const UnclosedRepeat& k) -> string {
                return "a repeat is marked at bar " + k.bar +
                       " but never closed, so those bars are played once";
            },
            [](const OverlappingRepeat& k) -> string {
                return "another repeat starts at bar " + k.bar +
                       " before the one before it closes, so the earlier mark is not played";
            },
            [](const PlayedMeasureLimit&) -> string {
                return "repeats were stopped at the played-measure limit; the score may print a "
                       "loop";
            },
            [](const TooManyStaves& k) -> string {
                // The count is the number of staves sharing the last sound, not the total number
                // of staves in the score.
                return "this score prints more staves than a MIDI file can keep separate, so " +
                       std::to_string(k.count) + " of them play with the last one's sound";
            },
            [](const UnmatchedTie& k) -> string {
                return "tie on " + k.pitch.spelled_name() + " in bar " + k.bar +
                       " has no matching following note";
            },
            [](const VoiceEndsEarly& k) -> string {
                return "voice " + std::to_string(k.voice) + " in bar " + k.bar + " ends early";
            },
            [](const OctaveJump& k) -> string {
                return k.pitch.spelled_name() + " in bar " + k.bar +
                       " jumps sharply from its neighbors";
            },
        },
        value);
}

// The message is fixed at this point: changing the kind afterwards does not update the text, so a
// new kind calls for a new notice.
ScoreNotice ScoreNotice::make(uint8_t severity, uint8_t category, ScoreNoticeKind kind) {
    ScoreNotice notice;
    // Formatting has to come before the move on the next line, which may leave the strings inside
    // kind empty.
    notice.message = kind.fmt();
    notice.kind = std::move(kind);
    notice.severity = severity;
    notice.category = category;
    return notice;
}

ScoreNotice ScoreNotice::from_import(ImportNote note) {
    // Both grades are read into locals before the note is moved. Function arguments have no fixed
    // order of evaluation, so reading them inside the call could happen after the move.
    const uint8_t severity = note.severity();
    const uint8_t category = note.category();
    return make(severity, category,
                ScoreNoticeKind{ScoreNoticeKind::ImportApproximation{std::move(note)}});
}

// Takes a finished message and skips formatting. The kind keeps its default value, so it says
// nothing about this message, and code that reads such a notice should rely on the text.
ScoreNotice ScoreNotice::free_text(uint8_t severity, uint8_t category, std::string message) {
    ScoreNotice notice;
    notice.message = std::move(message);
    notice.severity = severity;
    notice.category = category;
    return notice;
}

} // namespace score_core::model
