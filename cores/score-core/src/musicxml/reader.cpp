/*
 * Turns the text of a partwise MusicXML document into a Score in one forward pass over its XML
 * tokens, and can note the byte range of each note element that made an event. The run loop checks
 * each token's place in the document, then hands it on: text gathers in a buffer, and the next tag
 * flushes it into the field that the open element selected. Values collect in half-built objects
 * for the note, clef, direction and bar, and the matching end tag turns them into model data.
 * Order matters throughout, since position, voices, loudness, attributes and carried accidentals
 * are running state that later elements read. Broken structure stops the reading with an error,
 * while much of what can't be represented becomes a notice on the score.
 */
#include "score_core/musicxml/reader.hpp"

#include "score_core/musicxml/xml_tokenizer.hpp"
#include "score_core/timeline/metronome.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"
#include "base_core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace score_core::musicxml {

using model::Attributes;
using model::AttributesChange;
using model::Clef;
using model::ClefChange;
using model::ClefSign;
using model::Event;
using model::ImportNote;
using model::KeyMode;
using model::Measure;
using model::Part;
using model::Score;
using model::ScoreNotice;

namespace {

constexpr std::string_view TIMEWISE_MESSAGE =
    "score-timewise MusicXML is not supported; save the score as score-partwise";

// ---------------------------------------------------------------------------------------
// Reading numbers and words

// An integer as the file writes it: an optional "+" (and "-" when `low` is negative), then
// ASCII digits only, within [low, high].
std::optional<int64_t> read_integer(std::string_view text, int64_t low, int64_t high) {
    // The plus is taken off here and a digit must follow it, so "+4" reads as 4 while "+", "++4"
    // and "+-4" are refused before the number parser sees them.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') {
            return std::nullopt;
        }
    }
    // Only `high` is compared in this branch, so a `low` that isn't negative has to be 0, which is
    // what read_unsigned passes.
    if (low >= 0) {
        const auto value = base_core::parse_u64(text);
        if (!value || *value > static_cast<uint64_t>(high)) {
            return std::nullopt;
        }
        return static_cast<int64_t>(*value);
    }
    const auto value = base_core::parse_i64(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

// `high` is cast to a signed 64-bit value, so it must not exceed the int64_t maximum; the largest
// limit passed in this file is the uint32_t maximum.
std::optional<uint64_t> read_unsigned(std::string_view text, uint64_t high) {
    const auto value = read_integer(text, 0, static_cast<int64_t>(high));
    return value ? std::optional<uint64_t>(static_cast<uint64_t>(*value)) : std::nullopt;
}

std::optional<int64_t> read_signed(std::string_view text, int64_t low, int64_t high) {
    return read_integer(text, low, high);
}

// Drops one leading plus before a decimal is parsed: "+1.5" becomes "1.5". A lone "+", and pairs
// such as "+-1" or "++1", are left whole so that stripping can't turn a malformed number into a
// valid one.
std::string_view strip_plus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    return text;
}

// A decimal number (sign, fraction and exponent allowed).
std::optional<double> read_decimal(std::string_view text) {
    return base_core::parse_f64(strip_plus(text));
}

std::optional<float> read_decimal_f32(std::string_view text) {
    return base_core::parse_f32(strip_plus(text));
}

// The velocity of a `dynamics` attribute: value x 0.9, rounded, within 1..=127; none for a
// value that is not finite and above 0.
std::optional<uint8_t> velocity_from_percent(std::string_view text) {
    const auto value = read_decimal_f32(text);
    if (!value || !std::isfinite(*value) || !(*value > 0.0f)) {
        return std::nullopt;
    }
    // A value of 100 gives 90. The clamp works at both ends: 0.5 scales to 0.45, rounds to 0 and
    // is raised to 1, and 200 scales to 180 and is lowered to 127.
    const float scaled = *value * 0.9f;
    const int64_t rounded = base_core::round_to_i64(static_cast<double>(scaled));
    return static_cast<uint8_t>(std::clamp<int64_t>(rounded, 1, 127));
}

// Maps an accidental word to semitones, ignoring ASCII case and taking both spellings of the
// double signs. A word outside the list gives none, so build_note_event then falls back to a
// carried accidental or the key.
std::optional<int8_t> accidental_alteration(std::string_view word) {
    const std::string lower = base_core::ascii_lowercase(word);
    if (lower == "flat") {
        return -1;
    }
    if (lower == "sharp") {
        return 1;
    }
    if (lower == "natural") {
        return 0;
    }
    if (lower == "flat-flat" || lower == "double-flat") {
        return -2;
    }
    if (lower == "sharp-sharp" || lower == "double-sharp") {
        return 2;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Element names

enum class Element : uint8_t {
    // The element triggers no action of its own at its start or end. It may still have a text
    // target, as `step` and `duration` do.
    Other,
    ScoreTimewise,
    ScorePart,
    Part,
    Measure,
    Time,
    SenzaMisura,
    Clef,
    Print,
    Barline,
    Repeat,
    Ending,
    Backup,
    Forward,
    Direction,
    Metronome,
    BeatUnitDot,
    Sound,
    // One of the two elements with both an action and a text target: its start reads the `sound`
    // attribute and its text is the amount.
    Offset,
    Dynamics,
    DaCapo,
    DalSegno,
    ToCoda,
    Fine,
    Wedge,
    OctaveShift,
    Creator,
    Note,
    Chord,
    Grace,
    Cue,
    Dot,
    Rest,
    Tie,
    Tuplet,
    TupletActual,
    TupletNormal,
    Slur,
    Tremolo,
    Fermata,
    // Six articulation names share this value because they lead to the same notice; which one was
    // written isn't kept.
    TouchMark,
    TrillMark,
    SlideMark,
    Arpeggiate,
    Pedal,
};

// Says which field the character data of the open element belongs to. It is set when the element
// starts and goes back to None when that element ends, so white space between elements lands
// nowhere.
enum class TextTarget : uint8_t {
    None,
    Step,
    Alter,
    Accidental,
    Octave,
    Duration,
    Type,
    ActualNotes,
    NormalNotes,
    // Shared by both sides of a tuplet's ratio; NoteBuild::tuplet_target decides which side
    // receives the number.
    TupletNumber,
    Voice,
    Staff,
    Divisions,
    Fifths,
    Mode,
    Beats,
    BeatType,
    BeatUnit,
    Offset,
    PerMinute,
    Staves,
    Sign,
    Line,
    ClefOctaveChange,
    BarStyle,
    Chromatic,
    OctaveChange,
    PartName,
    MidiProgram,
    Title,
    Creator,
};

// The two roles of an element name are independent: an action at its start and end, and a
// destination for its text. The defaults describe a name that does nothing.
struct NameInfo {
    Element element = Element::Other;
    TextTarget target = TextTarget::None;
};

// Looks a name up in a table built on the first call. The keys are lower case, so the caller must
// lower the name first, as handle does. An unknown name gets a shared do-nothing entry, and since
// table and entry are static, the returned reference stays valid.
const NameInfo& name_info(std::string_view lower_name) {
    using E = Element;
    using T = TextTarget;
    static const std::unordered_map<std::string_view, NameInfo> table{
        {"score-timewise", {E::ScoreTimewise, T::None}},
        {"score-part", {E::ScorePart, T::None}},
        {"part", {E::Part, T::None}},
        {"measure", {E::Measure, T::None}},
        {"time", {E::Time, T::None}},
        {"senza-misura", {E::SenzaMisura, T::None}},
        {"clef", {E::Clef, T::None}},
        {"print", {E::Print, T::None}},
        {"barline", {E::Barline, T::None}},
        {"repeat", {E::Repeat, T::None}},
        {"ending", {E::Ending, T::None}},
        {"backup", {E::Backup, T::None}},
        {"forward", {E::Forward, T::None}},
        {"direction", {E::Direction, T::None}},
        {"metronome", {E::Metronome, T::None}},
        {"beat-unit-dot", {E::BeatUnitDot, T::None}},
        {"sound", {E::Sound, T::None}},
        {"offset", {E::Offset, T::Offset}},
        {"dynamics", {E::Dynamics, T::None}},
        {"dacapo", {E::DaCapo, T::None}},
        {"dalsegno", {E::DalSegno, T::None}},
        {"tocoda", {E::ToCoda, T::None}},
        {"fine", {E::Fine, T::None}},
        {"wedge", {E::Wedge, T::None}},
        {"octave-shift", {E::OctaveShift, T::None}},
        {"creator", {E::Creator, T::Creator}},
        {"note", {E::Note, T::None}},
        {"chord", {E::Chord, T::None}},
        {"grace", {E::Grace, T::None}},
        {"cue", {E::Cue, T::None}},
        {"dot", {E::Dot, T::None}},
        {"rest", {E::Rest, T::None}},
        {"tie", {E::Tie, T::None}},
        {"tied", {E::Tie, T::None}},
        {"tuplet", {E::Tuplet, T::None}},
        {"tuplet-actual", {E::TupletActual, T::None}},
        {"tuplet-normal", {E::TupletNormal, T::None}},
        {"slur", {E::Slur, T::None}},
        {"tremolo", {E::Tremolo, T::None}},
        {"fermata", {E::Fermata, T::None}},
        {"accent", {E::TouchMark, T::None}},
        {"tenuto", {E::TouchMark, T::None}},
        {"staccato", {E::TouchMark, T::None}},
        {"staccatissimo", {E::TouchMark, T::None}},
        {"strong-accent", {E::TouchMark, T::None}},
        {"detached-legato", {E::TouchMark, T::None}},
        {"turn", {E::TrillMark, T::None}},
        {"mordent", {E::TrillMark, T::None}},
        {"inverted-mordent", {E::TrillMark, T::None}},
        {"trill-mark", {E::TrillMark, T::None}},
        {"slide", {E::SlideMark, T::None}},
        {"glissando", {E::SlideMark, T::None}},
        {"arpeggiate", {E::Arpeggiate, T::None}},
        {"pedal", {E::Pedal, T::None}},
        {"damper-pedal", {E::Pedal, T::None}},
        {"step", {E::Other, T::Step}},
        {"alter", {E::Other, T::Alter}},
        {"accidental", {E::Other, T::Accidental}},
        {"octave", {E::Other, T::Octave}},
        {"duration", {E::Other, T::Duration}},
        {"type", {E::Other, T::Type}},
        {"actual-notes", {E::Other, T::ActualNotes}},
        {"normal-notes", {E::Other, T::NormalNotes}},
        {"tuplet-number", {E::Other, T::TupletNumber}},
        {"voice", {E::Other, T::Voice}},
        {"staff", {E::Other, T::Staff}},
        {"divisions", {E::Other, T::Divisions}},
        {"fifths", {E::Other, T::Fifths}},
        {"mode", {E::Other, T::Mode}},
        {"beats", {E::Other, T::Beats}},
        {"beat-type", {E::Other, T::BeatType}},
        {"beat-unit", {E::Other, T::BeatUnit}},
        {"per-minute", {E::Other, T::PerMinute}},
        {"staves", {E::Other, T::Staves}},
        {"sign", {E::Other, T::Sign}},
        {"line", {E::Other, T::Line}},
        {"clef-octave-change", {E::Other, T::ClefOctaveChange}},
        {"bar-style", {E::Other, T::BarStyle}},
        {"chromatic", {E::Other, T::Chromatic}},
        {"octave-change", {E::Other, T::OctaveChange}},
        {"part-name", {E::Other, T::PartName}},
        {"midi-program", {E::Other, T::MidiProgram}},
        {"work-title", {E::Other, T::Title}},
        {"movement-title", {E::Other, T::Title}},
    };
    static const NameInfo other{};
    const auto found = table.find(lower_name);
    return found == table.end() ? other : found->second;
}

// Kinds of marking that playback does not perform, in the order of `MARKING_PHRASES`.
enum class MarkingKind : uint8_t { TouchMark, Slur, TrillOrTurn, Slide, RolledChord, Pedal };

// ---------------------------------------------------------------------------------------
// ReaderState state

struct PartListEntry {
    // Stays unset when the part list gives no name, so that start_part can fall back to the part's
    // id.
    std::optional<std::string> name;
    // Counted from 0, already converted from the file's numbering, which starts at 1.
    std::optional<uint8_t> program;
};

// Gathers the children of an open clef element in whatever order they come. Defaults and range
// checks wait for finish_clef, because the default line depends on the sign.
struct PendingClef {
    uint8_t number = 1;
    std::optional<ClefSign> sign;
    uint8_t line = 0;
    // Tells a written line from an absent one, so that an absent line takes the sign's default
    // without a notice while a written 0 is reported.
    bool line_given = false;
    int8_t octave_change = 0;
};

// The open bar together with the attribute changes read inside it. The changes stay apart from the
// running attributes until finish_measure, which then gives the whole bar the changed values,
// wherever in the bar they were written.
struct BarState {
    Measure measure;
    std::optional<uint16_t> divisions;
    std::optional<uint8_t> staff_count;
    std::optional<int8_t> fifths;
    std::optional<KeyMode> mode;
    std::optional<uint8_t> beats;
    std::optional<uint8_t> beat_type;
    std::optional<std::string> time_symbol;
    std::optional<int8_t> chromatic;
    std::optional<int8_t> octave_change;
    std::vector<ClefChange> clef_changes;
    std::optional<PendingClef> pending_clef;
    bool senza_misura = false;

    // The key fifths that notes read now: the pending key when the bar has changed it.
    int8_t fifths_in_force() const {
        // A mode without fifths also counts as a key change and means 0 fifths, the same rule as
        // in apply_attributes. With three sharps running, a bar that writes only a mode reads its
        // notes with 0, not 3.
        if (fifths || mode) {
            return fifths.value_or(0);
        }
        return measure.attributes.key.fifths;
    }
};

// Which side of the tuplet ratio is open, so that a tuplet-number is stored on the right one; None
// means such a number is ignored.
enum class TupletTarget : uint8_t { None, Actual, Normal };

// Collects a note's children until its end tag. Pitch, start time and voice are worked out only in
// finish_note, so the order of those children doesn't affect them.
struct NoteBuild {
    // Counted from the letter A: A is 0, C is 2 and G is 6.
    std::optional<uint8_t> step;
    // Takes precedence over `accidental` wherever both are present.
    std::optional<int8_t> alter;
    std::optional<int8_t> accidental;
    std::optional<int8_t> octave;
    // Measured in the bar's divisions. finish_note reads a missing value as 0.
    std::optional<uint32_t> duration;
    std::optional<std::string> written_type;
    uint8_t dots = 0;
    std::optional<uint16_t> actual_notes;
    std::optional<uint16_t> normal_notes;
    std::vector<model::TupletMark> tuplet_marks;
    TupletTarget tuplet_target = TupletTarget::None;
    std::vector<model::SlurMark> slurs;
    bool tie_start = false;
    bool tie_stop = false;
    std::optional<std::string> voice;
    uint8_t staff = 1;
    bool rest = false;
    bool measure_rest = false;
    bool chord = false;
    bool grace = false;
    bool cue = false;
    bool tremolo = false;
    // Overrides the running loudness for this note alone.
    std::optional<uint8_t> own_velocity;

    // True when the note states its own alteration, which also makes it the one that later notes
    // of the same staff, step and octave inherit in the bar.
    bool explicit_alteration() const { return alter.has_value() || accidental.has_value(); }
};

// (staff, step, octave) of a pitch whose accidental is carried through the bar.
using CarriedKey = std::tuple<uint8_t, uint8_t, int8_t>;

using Status = std::expected<void, ScoreReadError>;

Status read_failed(std::string message) {
    return std::unexpected(ScoreReadError::read_failed(std::move(message)));
}

// The key's alteration of the step, the carried one, or what the note wrote.
std::optional<Event> build_note_event(const NoteBuild& note, uint64_t id, uint32_t start,
                                      uint32_t duration, uint16_t voice,
                                      const std::map<CarriedKey, int8_t>& carried,
                                      int8_t key_fifths, uint8_t velocity) {
    // Without a step or an octave there is no pitch to build. The caller then puts a rest in the
    // note's place, so its time is kept.
    if (!note.step || !note.octave) {
        return std::nullopt;
    }
    // The first source that exists wins: alter, the accidental word, the accidental carried in
    // this bar, then the key. In a key of one sharp, an F marked natural is carried as 0, so a
    // later bare F in that staff and octave stays 0 instead of taking the key's 1.
    int8_t alteration = 0;
    if (note.alter) {
        alteration = *note.alter;
    } else if (note.accidental) {
        alteration = *note.accidental;
    } else if (const auto found = carried.find({note.staff, *note.step, *note.octave});
               found != carried.end()) {
        alteration = found->second;
    } else {
        alteration = model::Key::alter_for_step(key_fifths, *note.step);
    }
    Event event = Event::make_note(id, start, duration, voice, note.staff,
                                   model::Pitch{*note.step, alteration, *note.octave});
    event.note->slurs = note.slurs;
    event.note->tie_start = note.tie_start;
    event.note->tie_stop = note.tie_stop;
    event.note->velocity = velocity;
    return event;
}

// A read value clamped to [low, high] as a signed byte.
int8_t clamp_to_i8(int64_t value, int64_t low, int64_t high) {
    return static_cast<int8_t>(std::clamp(value, low, high));
}

// Holds the state of one reading. Optional members mark which elements are open: an empty `bar_`,
// `note_` or `part_` means that the reader is outside that element, and handlers test this before
// writing.
class ReaderState {
public:
    // Keeps a view of the text, not a copy, so the text must outlive the reader.
    ReaderState(std::string_view text, bool keep_sources)
        : text_(text), keep_sources_(keep_sources) {}

    // Meant for one call per object, since the state is not reset at the start. `score` and
    // `sources` are complete only when it succeeds.
    Status run();

    Score score;
    // Stays empty unless the reader was made with `keep_sources`.
    std::vector<NoteSource> sources;

private:
    Status check_document(const XmlEvent& event);
    Status handle(const XmlEvent& event);
    Status start_element(const XmlEvent& event, std::string_view name);
    Status start_structure_element(const XmlEvent& event, Element element);
    void start_bar_element(const XmlEvent& event, Element element);
    void start_direction_element(const XmlEvent& event, std::string_view name, Element element);
    void start_note_element(const XmlEvent& event, Element element);
    void read_tuplet(const XmlEvent& event, NoteBuild& note);
    void read_slur(const XmlEvent& event, NoteBuild& note);
    Status end_element(const XmlEvent& event, std::string_view name);
    void flush_text();
    void apply_text(std::string_view text);
    void apply_note_text(std::string_view text);
    void apply_bar_text(std::string_view text);
    void apply_direction_text(std::string_view text);
    void apply_score_text(std::string_view text);
    Status finish_document();

    void start_part(const XmlEvent& event);
    void end_part();
    void start_measure(const XmlEvent& event);
    Status finish_measure();
    void finish_clef();
    // Applies the bar's pending changes to the running attributes.
    void apply_attributes(const BarState& bar);
    void start_direction(bool with_placement, const XmlEvent* event);
    void flush_direction();
    void read_repeat(const XmlEvent& event);
    void read_ending(const XmlEvent& event);
    void start_note(const XmlEvent& event);
    std::expected<bool, ScoreReadError> finish_note();
    Status record_note_source(size_t end_offset);
    void apply_move(bool backward);
    void add_jump(std::string_view name);
    // The enumerator's value is the index into the flags, so MarkingKind must stay in step with
    // MARKING_PHRASES in both order and length.
    void see(MarkingKind kind) { kinds_seen_[static_cast<size_t>(kind)] = true; }

    void raise(ImportNote::Value note) { score.push_notice(ScoreNotice::from_import({note})); }
    // Gives "?" when no bar is open, because notices can be raised by elements that lie outside a
    // bar.
    std::string bar_number_text() const {
        return bar_ ? bar_->measure.number_text : std::string("?");
    }
    std::optional<std::string> attribute(const XmlEvent& event, std::string_view name) const;

    std::string_view text_;
    bool keep_sources_ = false;
    // Bytes skipped in front of the tokenized text. Token offsets count from after them, so this
    // is added to note source ranges to make them fit the text as the caller passed it.
    size_t bom_length_ = 0;

    // Document-level check.
    size_t depth_ = 0;
    // Stays true after the root element closes, which is how a second root or trailing text is
    // told from a document that hasn't begun.
    bool root_seen_ = false;

    // Joins text, CDATA and resolved references until another kind of token arrives, so a value
    // such as a title with an entity in the middle is applied in one piece.
    std::string text_buffer_;
    TextTarget target_ = TextTarget::None;
    std::string name_buffer_;

    // Filled from the score-part elements and looked up by id when the part itself starts.
    std::map<std::string, PartListEntry> part_list_;
    // Set while a score-part with an id is open. It decides whether a part name goes to the list
    // or to the part being read.
    std::optional<std::string> score_part_id_;
    std::optional<Part> part_;
    // The attributes in force, handed from each finished bar to the next and put back to the
    // defaults at the start of a part.
    Attributes running_ = Attributes::defaults();
    std::optional<BarState> bar_;
    // The time cursor inside the bar, in divisions from its start. Notes outside a chord and
    // forward moves advance it, backup lowers it, and a bar's start sets it to 0.
    uint32_t position_ = 0;
    // Start of the latest note that was not a chord member, at which the chord notes after it also
    // begin. Moves and barlines clear it.
    std::optional<uint32_t> chord_anchor_;
    // The amount of the open backup or forward element, held until its end tag because the
    // direction of the move is known only from that element.
    std::optional<uint32_t> pending_move_;
    // Maps the voice names written in the file to numbers in order of first appearance within the
    // part.
    std::map<std::string, uint16_t> voices_;
    uint16_t next_voice_ = 1;
    // Velocity for notes that have none of their own, replaced as dynamics are read in document
    // order. The start value of 80 equals the one for mf in velocity_for_dynamics.
    uint8_t loudness_ = 80;

    std::optional<model::TempoDirection> direction_;
    // Keeps the end of a sound element from closing a direction that still encloses it.
    bool in_direction_ = false;
    // Sends the text of an offset element to the sound's own offset instead of the direction's.
    bool in_sound_ = false;
    bool in_dynamics_ = false;
    std::optional<std::string> creator_type_;
    // Set only while a barline is open; no value is treated like a right barline by the code that
    // reads it.
    std::optional<std::string> barline_location_;

    std::optional<NoteBuild> note_;
    // Byte offset of the open note element, set only when sources are kept.
    std::optional<size_t> note_start_;
    // Alterations written earlier in the bar, kept per staff, step and octave and cleared when the
    // bar ends.
    std::map<CarriedKey, int8_t> carried_;
    std::array<bool, MARKING_PHRASES.size()> kinds_seen_{};
    std::vector<std::string> stray_rest_bars_;
    std::vector<std::string> jumps_;

    // These flags only record that something occurred. finish_document turns each into a single
    // notice, however often the element was met.
    bool grace_seen_ = false;
    bool cue_seen_ = false;
    bool clef_line_flag_ = false;
    bool unknown_clef_flag_ = false;
    bool wedge_seen_ = false;
    bool octave_shift_seen_ = false;
    bool fermata_seen_ = false;

    // These flags belong to notices raised on the spot, at the first occurrence. Each one keeps
    // its notice from being repeated for the rest of the score.
    bool zero_divisions_raised_ = false;
    bool plain_barline_raised_ = false;
    bool repeat_count_raised_ = false;
    bool backup_raised_ = false;
    bool no_meter_raised_ = false;
    bool carried_raised_ = false;
};

std::optional<std::string> ReaderState::attribute(const XmlEvent& event,
                                                  std::string_view name) const {
    const XmlAttribute* found = event.find_attribute(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    auto decoded = decode_xml_text(found->raw_value);
    if (!decoded) {
        return std::nullopt; // an undecodable value reads as a missing one
    }
    return std::move(*decoded);
}

Status ReaderState::run() {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    std::string_view body = text_;
    // Takes off repeated byte order marks too, not just the first, so the tokenizer starts at the
    // first byte that isn't part of one.
    while (body.starts_with(BOM)) {
        body.remove_prefix(BOM.size());
    }
    bom_length_ = text_.size() - body.size();

    // XML allows no control character but tab, line feed and carriage return, and neither
    // U+FFFE nor U+FFFF: a score that holds one is refused when the reading reaches it, so
    // that a text that is no score at all is still called so.
    const std::optional<ForbiddenCharacter> forbidden = find_xml_forbidden_character(body);
    XmlTokenizer tokenizer(body);
    while (true) {
        const auto event = tokenizer.next();
        if (!event) {
            return read_failed("invalid MusicXML near byte " +
                               std::to_string(event.error().position) + ": " +
                               event.error().description);
        }
        // The structure check comes before the check for forbidden characters, so a text whose
        // root is something else is reported as no score even when it also holds such a character.
        if (auto checked = check_document(*event); !checked) {
            return checked;
        }
        // Refuses the token in which the character lies, before it is handled. With the character
        // at offset 50, a token ending at 40 passes and the one covering 40 to 60 stops the
        // reading.
        if (forbidden && forbidden->offset < event->end) {
            return read_failed("the character U+" + forbidden->code_text() + " near byte " +
                               std::to_string(bom_length_ + forbidden->offset) +
                               " is not allowed in XML");
        }
        if (auto handled = handle(*event); !handled) {
            return handled;
        }
        // The end token has gone through handle first, and check_document has already made sure
        // that the root was seen and closed.
        if (event->kind == XmlEventKind::Eof) {
            return finish_document();
        }
    }
}

// Guards the outer shape of the document by counting depth: one root, of the right kind, with
// nothing but blanks, comments and the like around it. Tag names are looked at only to recognise
// the score elements.
Status ReaderState::check_document(const XmlEvent& event) {
    switch (event.kind) {
    case XmlEventKind::Start:
    case XmlEventKind::Empty:
        if (depth_ == 0) {
            if (root_seen_) {
                return read_failed("unexpected element after the score");
            }
            if (base_core::equals_ignoring_ascii_case(event.name, "score-timewise")) {
                return std::unexpected(ScoreReadError{ScoreReadError::Timewise{}});
            }
            if (!base_core::equals_ignoring_ascii_case(event.name, "score-partwise")) {
                return std::unexpected(ScoreReadError{ScoreReadError::NotMusicXml{}});
            }
            root_seen_ = true;
        } else if (base_core::equals_ignoring_ascii_case(event.name, "score-partwise")) {
            return read_failed("a <score-partwise> lies inside the score near byte " +
                               std::to_string(bom_length_ + event.begin));
        }
        // An empty element has no closing tag, so it must not raise the depth. An empty root
        // therefore passes here and is refused later by finish_document, which finds no parts.
        if (event.kind == XmlEventKind::Start) {
            ++depth_;
        }
        return {};
    case XmlEventKind::End:
        if (depth_ == 0) {
            return read_failed("unexpected closing tag");
        }
        --depth_;
        return {};
    case XmlEventKind::Text:
    case XmlEventKind::CData:
    case XmlEventKind::EntityRef: {
        if (depth_ > 0) {
            return {};
        }
        // Only plain text can count as blank. A CDATA section or a reference outside the root is
        // treated as content, even if it stands for white space.
        const bool blank = event.kind == XmlEventKind::Text &&
                           event.content.find_first_not_of(" \t\n\r") == std::string_view::npos;
        if (blank) {
            return {};
        }
        // The same stray content has two meanings: after the root it is a damaged score, before
        // the root it shows that the text isn't a score at all.
        if (root_seen_) {
            return read_failed("unexpected text after the score");
        }
        return std::unexpected(ScoreReadError{ScoreReadError::NotMusicXml{}});
    }
    case XmlEventKind::Eof:
        if (depth_ > 0) {
            return read_failed("the score ended before its closing tag");
        }
        if (!root_seen_) {
            return std::unexpected(ScoreReadError{ScoreReadError::NotMusicXml{}});
        }
        return {};
    case XmlEventKind::Comment:
    case XmlEventKind::Declaration:
    case XmlEventKind::ProcessingInstruction:
    case XmlEventKind::Doctype:
        return {};
    }
    return {};
}

// Text tokens are only collected; any other token first applies what was collected. A start tag
// runs start_element, an end tag runs end_element, and an empty element runs both in turn.
Status ReaderState::handle(const XmlEvent& event) {
    switch (event.kind) {
    case XmlEventKind::Text:
    case XmlEventKind::CData:
        // Content is checked as UTF-8 before it joins the buffer, since names and titles taken
        // from it are stored as they are.
        if (const auto bad = find_utf8_error(event.content)) {
            return read_failed("invalid text: " + bad->message());
        }
        text_buffer_.append(event.content);
        return {};
    case XmlEventKind::EntityRef: {
        if (const auto bad = find_utf8_error(event.name)) {
            return read_failed("invalid character reference: " + bad->message());
        }
        auto resolved = resolve_reference(event.name);
        if (!resolved) {
            return read_failed(describe_reference_error(resolved.error(), event.name));
        }
        text_buffer_ += *resolved;
        return {};
    }
    default:
        break;
    }
    // Must run before the tag is dispatched, because a start tag may replace the text target and
    // an end tag clears it. Flushed later, a duration would lose its destination.
    flush_text();
    text_buffer_.clear();
    if (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty ||
        event.kind == XmlEventKind::End) {
        if (!is_utf8(event.name)) {
            return read_failed("element name is not valid UTF-8");
        }
        name_buffer_.assign(event.name);
        for (char& c : name_buffer_) {
            c = base_core::ascii_lower(c);
        }
        // Nothing in the dispatch writes the name buffer, so the view stays valid.
        const std::string_view name = name_buffer_;
        if (event.kind != XmlEventKind::End) {
            if (auto started = start_element(event, name); !started) {
                return started;
            }
        }
        // A start tag waits for its own end tag, but an empty element such as a self-closed backup
        // must also run its closing steps now.
        if (event.kind != XmlEventKind::Start) {
            return end_element(event, name);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Text

void ReaderState::flush_text() {
    if (target_ == TextTarget::None) {
        return;
    }
    const std::string_view trimmed = base_core::trim_unicode_white_space(text_buffer_);
    // Blank text changes nothing, so an empty element leaves its field at the default. It also
    // guarantees the handlers a text of at least one character, which the step handler needs.
    if (trimmed.empty()) {
        return;
    }
    apply_text(trimmed);
}

// Routes text to the handler for its group of targets. There is no default case, so a new
// TextTarget has to be listed here and handled in that group, or its text is dropped.
void ReaderState::apply_text(std::string_view text) {
    switch (target_) {
    case TextTarget::None:
        return;
    case TextTarget::Step:
    case TextTarget::Alter:
    case TextTarget::Accidental:
    case TextTarget::Octave:
    case TextTarget::Duration:
    case TextTarget::Type:
    case TextTarget::ActualNotes:
    case TextTarget::NormalNotes:
    case TextTarget::TupletNumber:
    case TextTarget::Voice:
    case TextTarget::Staff:
        apply_note_text(text);
        return;
    case TextTarget::Divisions:
    case TextTarget::Fifths:
    case TextTarget::Mode:
    case TextTarget::Beats:
    case TextTarget::BeatType:
    case TextTarget::Staves:
    case TextTarget::Sign:
    case TextTarget::Line:
    case TextTarget::ClefOctaveChange:
    case TextTarget::BarStyle:
    case TextTarget::Chromatic:
    case TextTarget::OctaveChange:
        apply_bar_text(text);
        return;
    case TextTarget::BeatUnit:
    case TextTarget::Offset:
    case TextTarget::PerMinute:
        apply_direction_text(text);
        return;
    case TextTarget::PartName:
    case TextTarget::MidiProgram:
    case TextTarget::Title:
    case TextTarget::Creator:
        apply_score_text(text);
        return;
    }
}

// The text of an element inside <note>; a duration outside a note is a move's amount.
void ReaderState::apply_note_text(std::string_view text) {
    // Null outside a note. Of the targets below, only a duration has a meaning there.
    NoteBuild* note = note_ ? &*note_ : nullptr;
    switch (target_) {
    case TextTarget::Step:
        if (note) {
            // Only the first character counts, in either case. "C" gives 2 and "g" gives 6, while
            // a letter beyond G clears the step, so the note ends up without a pitch.
            char letter = text.front();
            if (letter >= 'a' && letter <= 'z') {
                letter = static_cast<char>(letter - 'a' + 'A');
            }
            note->step = letter >= 'A' && letter <= 'G'
                             ? std::optional<uint8_t>(static_cast<uint8_t>(letter - 'A'))
                             : std::nullopt;
        }
        return;
    case TextTarget::Alter:
        if (note) {
            // Only whole numbers are accepted: a text of 0.5 leaves the alteration unset, and 5 is
            // limited to 3.
            if (const auto value = read_signed(text, -128, 127)) {
                note->alter = clamp_to_i8(*value, -3, 3);
            }
        }
        return;
    case TextTarget::Accidental:
        if (note) {
            // Assigned even when the word is unknown, so an unrecognised accidental counts as none
            // and the note isn't treated as altered.
            note->accidental = accidental_alteration(text);
        }
        return;
    case TextTarget::Octave:
        if (note) {
            // A number that can't be read leaves the octave unset; one that can is limited to the
            // range from -2 to 9, so 12 becomes 9.
            if (const auto value = read_signed(text, -128, 127)) {
                note->octave = clamp_to_i8(*value, -2, 9);
            }
        }
        return;
    case TextTarget::Duration: {
        // Decimals are allowed and rounded to whole divisions, so 479.6 counts as 480. Text that
        // is no finite number leaves the earlier value alone.
        const auto value = read_decimal(text);
        if (!value || !std::isfinite(*value)) {
            return;
        }
        const uint32_t amount = base_core::round_to_u32(*value);
        if (note) {
            note->duration = amount;
        } else {
            // Only stored here; apply_move uses it at the end of the backup or forward element.
            pending_move_ = amount;
        }
        return;
    }
    case TextTarget::Type:
        if (note) {
            if (const auto type = model::NoteValue::parse_type(text)) {
                note->written_type = std::string(*type);
            }
        }
        return;
    case TextTarget::ActualNotes:
    case TextTarget::NormalNotes:
        if (note) {
            if (const auto value = read_unsigned(text, 65535)) {
                // A count of 0 can't form a ratio, so it clears the field instead of being stored.
                const auto count = *value == 0
                                       ? std::nullopt
                                       : std::optional<uint16_t>(static_cast<uint16_t>(*value));
                (target_ == TextTarget::ActualNotes ? note->actual_notes : note->normal_notes) =
                    count;
            }
        }
        return;
    case TextTarget::TupletNumber:
        // The number needs an open actual or normal side and a tuplet mark to go to. read_tuplet
        // leaves out marks that are neither start nor stop, so the list can be empty here.
        if (note && note->tuplet_target != TupletTarget::None && !note->tuplet_marks.empty()) {
            if (const auto value = read_unsigned(text, 65535)) {
                const auto count = *value == 0
                                       ? std::nullopt
                                       : std::optional<uint16_t>(static_cast<uint16_t>(*value));
                // The newest mark is the one whose children are being read. After a rejected
                // tuplet type it would be an earlier mark of the same note, if there is one.
                model::TupletMark& mark = note->tuplet_marks.back();
                (note->tuplet_target == TupletTarget::Actual ? mark.tuplet_actual
                                                             : mark.tuplet_normal) = count;
            }
        }
        return;
    case TextTarget::Voice:
        if (note) {
            note->voice = std::string(text);
        }
        return;
    case TextTarget::Staff:
        if (note) {
            if (const auto value = read_unsigned(text, 255)) {
                // Limited to 1 through 8: a staff of 0 becomes 1 and a staff of 12 becomes 8.
                note->staff = static_cast<uint8_t>(std::clamp<uint64_t>(*value, 1, 8));
            }
        }
        return;
    default:
        return;
    }
}

// The text of an element of a bar's attributes and barlines.
void ReaderState::apply_bar_text(std::string_view text) {
    BarState* bar = bar_ ? &*bar_ : nullptr;
    switch (target_) {
    case TextTarget::Divisions:
        if (bar) {
            if (const auto value = read_unsigned(text, 65535)) {
                // Zero divisions would leave the length of a beat undefined, so 0 is raised to 1
                // with one notice per score. The upper limit turns 60000 into 32767 without a
                // notice.
                if (*value == 0 && !zero_divisions_raised_) {
                    zero_divisions_raised_ = true;
                    raise(ImportNote::ZeroDivisions{});
                }
                bar->divisions = static_cast<uint16_t>(std::clamp<uint64_t>(*value, 1, 32767));
            }
        }
        return;
    case TextTarget::Fifths:
        if (bar) {
            if (const auto value = read_signed(text, -128, 127)) {
                bar->fifths = clamp_to_i8(*value, -7, 7);
            }
        }
        return;
    case TextTarget::Mode:
        if (bar) {
            bar->mode = model::parse_key_mode(text);
        }
        return;
    case TextTarget::Beats:
        if (bar) {
            // Accepts sums such as "3+2", which gives 5. Text that isn't a sum of whole numbers
            // leaves the beats unset.
            if (const auto value = parse_beats(text)) {
                bar->beats = *value;
            }
        }
        return;
    case TextTarget::BeatType:
        if (bar) {
            if (const auto value = read_unsigned(text, 255)) {
                bar->beat_type = static_cast<uint8_t>(std::clamp<uint64_t>(*value, 1, 64));
            }
        }
        return;
    case TextTarget::Staves:
        if (bar) {
            if (const auto value = read_unsigned(text, 255)) {
                bar->staff_count = static_cast<uint8_t>(std::clamp<uint64_t>(*value, 1, 8));
            }
        }
        return;
    case TextTarget::Sign:
        if (bar && bar->pending_clef) {
            // An unrecognised sign is noted and cleared, and finish_clef then uses a G clef in its
            // place.
            const ClefSign sign = model::parse_clef_sign(text);
            if (sign == ClefSign::Other) {
                unknown_clef_flag_ = true;
                bar->pending_clef->sign.reset();
            } else {
                bar->pending_clef->sign = sign;
            }
        }
        return;
    case TextTarget::Line:
        if (bar && bar->pending_clef) {
            if (const auto value = read_unsigned(text, 255)) {
                // Stored without a check on the staff's five lines; finish_clef judges it once the
                // sign, and with it the default line, is known.
                bar->pending_clef->line = static_cast<uint8_t>(*value);
                bar->pending_clef->line_given = true;
            }
        }
        return;
    case TextTarget::ClefOctaveChange:
        if (bar && bar->pending_clef) {
            if (const auto value = read_signed(text, -128, 127)) {
                bar->pending_clef->octave_change = clamp_to_i8(*value, -2, 2);
            }
        }
        return;
    case TextTarget::BarStyle:
        if (bar) {
            model::BarStyle style = model::parse_bar_style(text);
            // An unknown style is drawn as a regular barline. The notice is raised before the
            // location is tested, so an unknown style on a left barline is reported as well.
            if (style == model::BarStyle::Other) {
                if (!plain_barline_raised_) {
                    plain_barline_raised_ = true;
                    raise(ImportNote::PlainBarline{std::string(text)});
                }
                style = model::BarStyle::Regular;
            }
            // The style of a left barline (a forward repeat's heavy-light) belongs to the
            // bar's start, not to its right barline.
            if (barline_location_ != "left") {
                bar->measure.right_bar_style = style;
            }
        }
        return;
    case TextTarget::Chromatic:
        if (bar) {
            if (const auto value = read_signed(text, -128, 127)) {
                bar->chromatic = clamp_to_i8(*value, -24, 24);
            }
        }
        return;
    case TextTarget::OctaveChange:
        if (bar) {
            if (const auto value = read_signed(text, -128, 127)) {
                bar->octave_change = clamp_to_i8(*value, -3, 3);
            }
        }
        return;
    default:
        return;
    }
}

// The text of an element inside <direction> or its <sound>.
void ReaderState::apply_direction_text(std::string_view text) {
    model::TempoDirection* direction = direction_ ? &*direction_ : nullptr;
    switch (target_) {
    case TextTarget::BeatUnit:
        // The unit is lowered here because the end of the direction passes it to metronome_bpm as
        // text. Without an open metronome there is nowhere to store it.
        if (direction && direction->metronome) {
            direction->metronome->beat_unit_text = base_core::ascii_lowercase(text);
        }
        return;
    case TextTarget::Offset:
        if (direction) {
            // The range check makes the casts to 32 bits exact. An offset may be negative, which
            // places the direction before the position where it was written.
            if (const auto value = read_signed(text, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max())) {
                if (in_sound_) {
                    direction->sound_offset = static_cast<int32_t>(*value);
                } else {
                    direction->offset = static_cast<int32_t>(*value);
                }
            }
        }
        return;
    case TextTarget::PerMinute:
        if (direction && direction->metronome) {
            // Kept as written and not parsed here; flush_direction asks for a tempo from it only
            // when the sound gives none.
            direction->metronome->per_minute_text = std::string(text);
        }
        return;
    default:
        return;
    }
}

// The text of the part list's and the score header's elements.
void ReaderState::apply_score_text(std::string_view text) {
    switch (target_) {
    case TextTarget::PartName:
        // Inside the part list the name is stored under the score-part's id. Inside a part it
        // replaces the name that start_part chose. Elsewhere it is dropped.
        if (score_part_id_) {
            part_list_[*score_part_id_].name = std::string(text);
        } else if (part_) {
            part_->name = std::string(text);
        }
        return;
    case TextTarget::MidiProgram:
        if (score_part_id_) {
            if (const auto value = read_unsigned(text, 255)) {
                // Changes numbering from 1 to numbering from 0: 1 becomes 0 and 41 becomes 40. A
                // written 0 stays 0 instead of wrapping round, and 200 is limited to 127.
                part_list_[*score_part_id_].program =
                    static_cast<uint8_t>(*value == 0 ? 0 : std::min<uint64_t>(*value - 1, 127));
            }
        }
        return;
    case TextTarget::Title:
        // The first title wins, be it the work's or the movement's, so the order in the file
        // decides.
        if (!score.title) {
            score.title = std::string(text);
        }
        return;
    case TextTarget::Creator:
        // The type must be exactly "composer" in lower case, and the first such creator is kept.
        if (creator_type_ && *creator_type_ == "composer" && !score.composer) {
            score.composer = std::string(text);
        }
        return;

    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Start and end of elements

Status ReaderState::start_element(const XmlEvent& event, std::string_view name) {
    const NameInfo& info = name_info(name);
    // An element without a target leaves the current one in place, so only elements that take text
    // change where text goes.
    if (info.target != TextTarget::None) {
        target_ = info.target;
    }
    // Inside a dynamics element the mark is the child's name, not its text: a child named f sets
    // the loudness to 96. Names missing from the table of marks leave the loudness as it was.
    if (in_dynamics_ && info.element != Element::Dynamics) {
        if (const auto velocity = velocity_for_dynamics(name)) {
            loudness_ = *velocity;
        }
    }
    switch (info.element) {
    case Element::Other:
        return {};
    case Element::ScoreTimewise:
    case Element::ScorePart:
    case Element::Part:
    case Element::Measure:
    case Element::Creator:
        return start_structure_element(event, info.element);
    case Element::Time:
    case Element::SenzaMisura:
    case Element::Clef:
    case Element::Print:
    case Element::Barline:
    case Element::Repeat:
    case Element::Ending:
    case Element::Backup:
    case Element::Forward:
        start_bar_element(event, info.element);
        return {};
    case Element::Direction:
    case Element::Metronome:
    case Element::BeatUnitDot:
    case Element::Sound:
    case Element::Offset:
    case Element::Dynamics:
    case Element::DaCapo:
    case Element::DalSegno:
    case Element::ToCoda:
    case Element::Fine:
    case Element::Wedge:
    case Element::OctaveShift:
        start_direction_element(event, name, info.element);
        return {};
    case Element::Note:
    case Element::Chord:
    case Element::Grace:
    case Element::Cue:
    case Element::Dot:
    case Element::Rest:
    case Element::Tie:
    case Element::Tuplet:
    case Element::TupletActual:
    case Element::TupletNormal:
    case Element::Slur:
    case Element::Tremolo:
    case Element::Fermata:
    case Element::TouchMark:
    case Element::TrillMark:
    case Element::SlideMark:
    case Element::Arpeggiate:
    case Element::Pedal:
        start_note_element(event, info.element);
        return {};
    }
    return {};
}

// The score's structure: parts, bars, the part list and the header.
Status ReaderState::start_structure_element(const XmlEvent& event, Element element) {
    switch (element) {
    case Element::ScoreTimewise:
        // check_document already refuses a timewise root with its own error; this one catches the
        // element further inside a partwise score.
        return read_failed(std::string(TIMEWISE_MESSAGE));
    case Element::ScorePart:
        score_part_id_ = attribute(event, "id");
        break;
    case Element::Part:
        // A part inside a part would end the outer one early and lose its open bar.
        if (part_) {
            return read_failed("a <part> lies inside another <part> near byte " +
                               std::to_string(bom_length_ + event.begin));
        }
        start_part(event);
        break;
    case Element::Measure:
        start_measure(event);
        break;
    case Element::Creator:
        creator_type_ = attribute(event, "type");
        break;
    default:
        break;
    }
    return {};
}

// A bar's attributes, barlines and moves.
void ReaderState::start_bar_element(const XmlEvent& event, Element element) {
    switch (element) {
    case Element::Time:
        if (bar_) {
            // The symbol is kept as a fallback for the meter; apply_attributes lets written beats
            // override it.
            if (auto symbol = attribute(event, "symbol")) {
                bar_->time_symbol = std::move(*symbol);
            }
        }
        break;
    case Element::SenzaMisura:
        if (bar_) {
            bar_->senza_misura = true;
        }
        break;
    case Element::Clef:
        if (bar_) {
            // Begins with fresh defaults, so nothing from an earlier clef leaks in. The number is
            // the staff the clef belongs to, 1 unless another is given, limited to 8.
            PendingClef clef;
            if (const auto number = attribute(event, "number")) {
                if (const auto value = read_unsigned(*number, 255)) {
                    clef.number = static_cast<uint8_t>(std::clamp<uint64_t>(*value, 1, 8));
                }
            }
            bar_->pending_clef = clef;
        }
        break;
    case Element::Print:
        if (bar_) {
            // Three outcomes matter: "yes", "no" and not stated. Any other value leaves the field
            // as it is, so an absent attribute isn't taken for a "no".
            const auto mark = [&](std::string_view key, std::optional<bool>& field) {
                const auto value = attribute(event, key);
                if (value == "yes") {
                    field = true;
                } else if (value == "no") {
                    field = false;
                }
            };
            mark("new-system", bar_->measure.new_system);
            mark("new-page", bar_->measure.new_page);
        }
        break;
    case Element::Barline:
        barline_location_ = attribute(event, "location");
        break;
    case Element::Repeat:
        read_repeat(event);
        break;
    case Element::Ending:
        read_ending(event);
        break;
    case Element::Backup:
    case Element::Forward:
        // Drops an amount left over from an earlier duration, so this move uses only the duration
        // written inside it.
        pending_move_.reset();
        break;
    default:
        break;
    }
}

// Directions: metronome marks, sounds, dynamics, jumps, wedges and octave shifts.
void ReaderState::start_direction_element(const XmlEvent& event, std::string_view name,
                                          Element element) {
    switch (element) {
    case Element::Direction:
        in_direction_ = true;
        // Opened at the start tag because the direction takes the current time position, and the
        // elements inside it need somewhere to write.
        start_direction(true, &event);
        break;
    case Element::Metronome:
        if (direction_) {
            model::Metronome metronome;
            metronome.print_object_off = attribute(event, "print-object") == "no";
            metronome.parentheses = attribute(event, "parentheses") == "yes";
            direction_->metronome = metronome;
        }
        break;
    case Element::BeatUnitDot:
        // Stops at 255 so that the 8-bit counter can't wrap to 0.
        if (direction_ && direction_->metronome && direction_->metronome->beat_unit_dots < 255) {
            ++direction_->metronome->beat_unit_dots;
        }
        break;
    case Element::Sound: {
        in_sound_ = true;
        if (const auto tempo_text = attribute(event, "tempo")) {
            const auto tempo = read_decimal_f32(*tempo_text);
            // Both limits are included: 10 and 400 are accepted, 401 is ignored and leaves any
            // metronome mark to supply the tempo.
            if (tempo && std::isfinite(*tempo) && *tempo >= 10.0f && *tempo <= 400.0f) {
                // A sound that stands directly in the bar has no direction around it, so one is
                // opened for its tempo. The end of the sound then flushes it.
                if (!direction_) {
                    start_direction(false, nullptr);
                }
                direction_->sound_tempo = *tempo;
            }
        }
        if (const auto dynamics = attribute(event, "dynamics")) {
            if (const auto velocity = velocity_from_percent(*dynamics)) {
                // Takes effect at once, so it applies to notes that come later in the document,
                // whatever their time position.
                loudness_ = *velocity;
            }
        }
        // The presence of the attribute counts, not its value. add_jump turns the name into the
        // wording used in the final notice.
        for (const std::string_view jump : {"dacapo", "dalsegno", "tocoda", "fine"}) {
            if (event.find_attribute(jump) != nullptr) {
                add_jump(jump);
            }
        }
        break;
    }
    case Element::Offset:
        // An offset inside a sound has its own field, so only the direction's offset reads this
        // attribute, which says whether the offset also moves the sound.
        if (!in_sound_ && direction_) {
            direction_->offset_sound = attribute(event, "sound") == "yes";
        }
        break;
    case Element::Dynamics:
        in_dynamics_ = true;
        break;
    case Element::DaCapo:
    case Element::DalSegno:
    case Element::ToCoda:
    case Element::Fine:
        add_jump(name);
        break;
    case Element::Wedge:
        wedge_seen_ = true;
        break;
    case Element::OctaveShift:
        octave_shift_seen_ = true;
        break;
    default:
        break;
    }
}

// The elements of a note and its notations.
void ReaderState::start_note_element(const XmlEvent& event, Element element) {
    NoteBuild* note = note_ ? &*note_ : nullptr;
    switch (element) {
    case Element::Note:
        start_note(event);
        break;
    case Element::Chord:
        if (note) {
            note->chord = true;
        }
        break;
    case Element::Grace:
        // The flag is set even outside a note, so the notice doesn't depend on where the element
        // stands. The note itself is left out by finish_note.
        grace_seen_ = true;
        if (note) {
            note->grace = true;
        }
        break;
    case Element::Cue:
        cue_seen_ = true;
        if (note) {
            note->cue = true;
        }
        break;
    case Element::Dot:
        if (note && note->dots < 255) {
            ++note->dots;
        }
        break;
    case Element::Rest:
        if (note) {
            note->rest = true;
            note->measure_rest = attribute(event, "measure") == "yes";
        } else {
            // A rest element outside a note has no duration to place it with, so only its bar
            // number is remembered for one notice. Several such rests in a bar list that bar once.
            std::string bar = bar_number_text();
            if (std::find(stray_rest_bars_.begin(), stray_rest_bars_.end(), bar) ==
                stray_rest_bars_.end()) {
                stray_rest_bars_.push_back(std::move(bar));
            }
        }
        break;
    case Element::Tie:
        if (note) {
            // Both flags can be set on one note, which is the case for the middle note of a tied
            // chain. The tie and tied elements both arrive here, and setting a flag twice does no
            // harm.
            const auto type = attribute(event, "type");
            if (type == "start") {
                note->tie_start = true;
            } else if (type == "stop") {
                note->tie_stop = true;
            }
        }
        break;
    case Element::Tuplet:
        if (note) {
            read_tuplet(event, *note);
        }
        break;
    case Element::TupletActual:
    case Element::TupletNormal:
        if (note) {
            note->tuplet_target =
                element == Element::TupletActual ? TupletTarget::Actual : TupletTarget::Normal;
        }
        break;
    case Element::Slur:
        see(MarkingKind::Slur);
        if (note) {
            read_slur(event, *note);
        }
        break;
    case Element::Tremolo:
        // Reported together with trills and turns as not performed, but unlike those it is also
        // kept on the note for its notation.
        see(MarkingKind::TrillOrTurn);
        if (note) {
            note->tremolo = true;
        }
        break;
    case Element::Fermata:
        fermata_seen_ = true;
        break;
    case Element::TouchMark:
        see(MarkingKind::TouchMark);
        break;
    case Element::TrillMark:
        see(MarkingKind::TrillOrTurn);
        break;
    case Element::SlideMark:
        see(MarkingKind::Slide);
        break;
    case Element::Arpeggiate:
        see(MarkingKind::RolledChord);
        break;
    case Element::Pedal:
        see(MarkingKind::Pedal);
        break;

    default:
        break;
    }
}

// A <tuplet> start or stop mark of the note (another type is left out).
void ReaderState::read_tuplet(const XmlEvent& event, NoteBuild& note) {
    const auto type = attribute(event, "type");
    if (type != "start" && type != "stop") {
        return;
    }
    model::TupletMark mark;
    mark.type = type == "start" ? model::TupletType::Start : model::TupletType::Stop;
    mark.number = 1;
    if (const auto number = attribute(event, "number")) {
        // A number that is 0, unreadable or above 255 leaves the mark at number 1.
        const auto value = read_unsigned(base_core::trim_ascii_whitespace(*number), 255);
        if (value && *value != 0) {
            mark.number = static_cast<uint8_t>(*value);
        }
    }
    // The attributes fall back to fixed choices: only the actual number is shown, a bracket is
    // drawn unless it says "no", and the mark is placed above unless it says "below".
    const auto show = attribute(event, "show-number");
    mark.show_number = show == "both"   ? model::ShowNumber::Both
                       : show == "none" ? model::ShowNumber::None
                                        : model::ShowNumber::Actual;
    mark.bracket = attribute(event, "bracket") != "no";
    mark.placement = attribute(event, "placement") == "below" ? model::Placement::Below
                                                              : model::Placement::Above;
    note.tuplet_marks.push_back(mark);
}

// A <slur> mark of the note: its number, start or stop, and placement.
void ReaderState::read_slur(const XmlEvent& event, NoteBuild& note) {
    model::SlurMark slur;
    slur.number = 1;
    if (const auto number = attribute(event, "number")) {
        if (const auto value = read_unsigned(base_core::trim_ascii_whitespace(*number), 255)) {
            slur.number = static_cast<uint8_t>(*value);
        }
    }
    slur.start = attribute(event, "type") != "stop";
    const auto placement = attribute(event, "placement");
    const auto orientation = attribute(event, "orientation");
    // Placement decides when present, and orientation is consulted only without it. If neither
    // gives a known value, the slur keeps its default placement.
    if (placement == "above" || (!placement && orientation == "over")) {
        slur.placement = model::Placement::Above;
    } else if (placement == "below" || (!placement && orientation == "under")) {
        slur.placement = model::Placement::Below;
    }
    note.slurs.push_back(slur);
}

// Runs after the element's last text was flushed, so the values that the closing steps need are in
// place.
Status ReaderState::end_element(const XmlEvent& event, std::string_view name) {
    const NameInfo& info = name_info(name);
    switch (info.element) {
    case Element::Note:
        // With sources kept, record_note_source calls finish_note itself, so exactly one of the
        // two branches may finish the note.
        if (keep_sources_) {
            if (auto recorded = record_note_source(bom_length_ + event.end); !recorded) {
                return recorded;
            }
        } else if (auto finished = finish_note(); !finished) {
            return std::unexpected(std::move(finished.error()));
        }
        break;
    case Element::Clef:
        if (bar_ && bar_->pending_clef) {
            finish_clef();
        }
        break;
    case Element::TupletActual:
    case Element::TupletNormal:
        if (note_) {
            note_->tuplet_target = TupletTarget::None;
        }
        break;
    case Element::Part:
        end_part();
        break;
    case Element::Measure:
        if (auto finished = finish_measure(); !finished) {
            return finished;
        }
        break;
    case Element::Backup:
    case Element::Forward:
        apply_move(info.element == Element::Backup);
        break;
    case Element::Direction:
        flush_direction();
        in_direction_ = false;
        break;
    case Element::Sound:
        in_sound_ = false;
        // Inside a direction the sound only adds to it, and the direction's own end tag flushes
        // the result. Flushing here would lose a metronome or offset that follows the sound.
        if (!in_direction_) {
            flush_direction();
        }
        break;
    case Element::Dynamics:
        in_dynamics_ = false;
        break;
    case Element::Barline:
        barline_location_.reset();
        break;
    case Element::Creator:
        creator_type_.reset();
        break;
    case Element::ScorePart:
        score_part_id_.reset();
        break;
    default:
        break;
    }
    // The target is cleared by the end of an element that has one, matching start_element, which
    // sets it under the same condition.
    if (info.target != TextTarget::None) {
        target_ = TextTarget::None;
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Parts and bars

void ReaderState::start_part(const XmlEvent& event) {
    std::string id = attribute(event, "id").value_or(std::string());
    const auto entry = part_list_.find(id);
    // The name is settled in steps: the id, then the part list's name if there is one, and later
    // any part-name found inside the part.
    std::string name = id;
    uint8_t program = 0;
    if (entry != part_list_.end()) {
        if (entry->second.name) {
            name = *entry->second.name;
        }
        program = entry->second.program.value_or(0);
    }
    part_ = Part::make(std::move(id), std::move(name));
    part_->program = program;
    // Attributes, time and voice numbers don't carry over from the previous part, so voice "1" of
    // this part is numbered afresh.
    running_ = Attributes::defaults();
    position_ = 0;
    chord_anchor_.reset();
    voices_.clear();
    next_voice_ = 1;
}

void ReaderState::end_part() {
    if (part_) {
        // Only a part with at least one bar joins the score. An empty one becomes a notice, which
        // finish_document relies on when it takes a score without parts to be empty.
        if (!part_->bars.empty()) {
            score.parts.push_back(std::move(*part_));
        } else {
            std::optional<std::string> name;
            if (const auto entry = part_list_.find(part_->id);
                entry != part_list_.end() && entry->second.name) {
                const std::string_view trimmed =
                    base_core::trim_unicode_white_space(*entry->second.name);
                // A name of white space alone is reported as no name.
                if (!trimmed.empty()) {
                    name = std::string(trimmed);
                }
            }
            raise(ImportNote::EmptyPart{std::move(name)});
        }
        part_.reset();
    }
    running_ = Attributes::defaults();
    voices_.clear();
    next_voice_ = 1;
}

void ReaderState::start_measure(const XmlEvent& event) {
    BarState bar;
    // The bar begins with the attributes in force, so notes read before any change in this bar use
    // the earlier bar's key.
    bar.measure = Measure::make(attribute(event, "number").value_or(std::string()), running_);
    if (const auto implicit = attribute(event, "implicit")) {
        bar.measure.implicit = base_core::equals_ignoring_ascii_case(*implicit, "yes");
    }
    bar_ = std::move(bar);
    position_ = 0;
    chord_anchor_.reset();
    // A duration read between bars must not move the cursor in this one.
    pending_move_.reset();
}

void ReaderState::finish_clef() {
    // Copied and cleared first, so text that follows the closed clef finds no pending clef to
    // change.
    const PendingClef pending = *bar_->pending_clef;
    bar_->pending_clef.reset();
    Clef clef;
    clef.octave_change = pending.octave_change;
    if (pending.sign) {
        clef.sign = *pending.sign;
    } else {
        // Reached both when no sign was written and when the sign was unknown.
        clef.sign = ClefSign::G;
        unknown_clef_flag_ = true;
    }
    const uint8_t default_line = clef.sign == ClefSign::F ? 4 : clef.sign == ClefSign::C ? 3 : 2;
    clef.line = default_line;
    if (pending.line_given) {
        if (pending.line >= 1 && pending.line <= 5) {
            clef.line = pending.line;
        } else {
            clef_line_flag_ = true;
        }
    }
    bar_->clef_changes.push_back(ClefChange{pending.number, clef});
}

void ReaderState::apply_attributes(const BarState& bar) {
    AttributesChange change;
    if (bar.fifths || bar.mode) {
        change.key = model::Key{bar.mode.value_or(KeyMode::None), bar.fifths.value_or(0)};
    }
    // The symbol gives a first guess that written numbers then replace. "cut" alone gives 2/2, but
    // "cut" with beats 3 and no beat type gives 3/4, since the missing half counts as 4.
    if (bar.time_symbol == "cut") {
        change.time = model::TimeSignature{2, 2};
    } else if (bar.time_symbol == "common") {
        change.time = model::TimeSignature{4, 4};
    }
    if (bar.beats || bar.beat_type) {
        change.time = model::TimeSignature{bar.beats.value_or(4), bar.beat_type.value_or(4)};
    }
    // Either half alone makes a transposition, with the other half taken as 0.
    if (bar.chromatic || bar.octave_change) {
        change.transposition =
            model::Transposition{bar.chromatic.value_or(0), bar.octave_change.value_or(0)};
    }
    change.divisions = bar.divisions;
    change.staff_count = bar.staff_count;
    change.clef_changes = bar.clef_changes;
    Attributes::apply_change(change, running_);
}

Status ReaderState::finish_measure() {
    if (!bar_) {
        return read_failed("a measure ended without a start");
    }
    // Moved out and cleared at once, so the bar counts as closed from here on, even if a later
    // step returns an error.
    BarState bar = std::move(*bar_);
    bar_.reset();
    if (bar.senza_misura && !no_meter_raised_) {
        no_meter_raised_ = true;
        raise(ImportNote::NoMeter{});
    }
    // The changes go into the running attributes first and the bar takes the result, so the bar
    // stores its own changes and the next bar inherits them.
    apply_attributes(bar);
    bar.measure.attributes = running_;
    bar.measure.prune_written_values();
    position_ = 0;
    chord_anchor_.reset();
    // A direction still open at the barline is dropped, because its position is only meaningful in
    // this bar.
    direction_.reset();
    // An accidental holds until the barline; kept longer, it would alter bare notes in the next
    // bar.
    carried_.clear();
    if (!part_) {
        return read_failed("a measure appeared outside a part");
    }
    part_->bars.push_back(std::move(bar.measure));
    return {};
}

void ReaderState::apply_move(bool backward) {
    if (pending_move_) {
        const uint32_t amount = *pending_move_;
        if (backward) {
            // The cursor is unsigned, so going back too far must be caught before the subtraction.
            // At position 3, a backup of 4 gives 0 and one notice for the whole score.
            if (amount > position_) {
                if (!backup_raised_) {
                    backup_raised_ = true;
                    raise(ImportNote::BackupPastBarline{bar_number_text()});
                }
                position_ = 0;
            } else {
                position_ -= amount;
            }
        } else {
            position_ = base_core::saturating_add(position_, amount);
        }
    }
    pending_move_.reset();
    // Cleared even if the move had no amount. A chord note right after a move then starts at the
    // cursor, not at a note from before the move.
    chord_anchor_.reset();
}

// ---------------------------------------------------------------------------------------
// Directions, sound and barlines

void ReaderState::start_direction(bool with_placement, const XmlEvent* event) {
    // Replaces any direction still open. The position is the cursor at this moment; offsets are
    // read later and stay separate from it.
    model::TempoDirection direction;
    direction.position = position_;
    if (with_placement && event != nullptr) {
        direction.placement_below = attribute(*event, "placement") == "below";
    }
    direction_ = direction;
}

void ReaderState::flush_direction() {
    if (!direction_) {
        return;
    }
    model::TempoDirection direction = std::move(*direction_);
    direction_.reset();
    if (!bar_) {
        return;
    }
    // A metronome needs both its unit and its number. Half of one is dropped, and the direction
    // survives only if a sound gave a tempo.
    if (direction.metronome && (direction.metronome->beat_unit_text.empty() ||
                                direction.metronome->per_minute_text.empty())) {
        direction.metronome.reset();
    }
    if (!direction.metronome && !direction.sound_tempo) {
        return;
    }
    std::optional<float> tempo = direction.sound_tempo;
    if (!tempo) {
        // The metronome is present here: the check above returns when both it and the sound's
        // tempo are missing, and the sound has none.
        tempo = timeline::metronome_bpm(direction.metronome->beat_unit_text,
                                        direction.metronome->beat_unit_dots,
                                        direction.metronome->per_minute_text);
    }
    // The sound's own offset comes first, then the direction's offset if it is marked as applying
    // to sound, and otherwise 0. At position 4 with a direction offset of -4, the effective
    // position is 0 with the mark and 4 without it.
    const int64_t effective_offset = direction.sound_offset   ? *direction.sound_offset
                                     : direction.offset_sound ? direction.offset
                                                              : 0;
    // Only a tempo that takes effect exactly at the bar's start becomes the bar's tempo mark, and
    // a later one replaces it. The sum is made in 64 bits because it joins an unsigned position
    // with a signed offset.
    if (tempo && int64_t{direction.position} + effective_offset == 0) {
        bar_->measure.tempo_mark = tempo;
    }
    bar_->measure.tempo_directions.push_back(std::move(direction));
}

void ReaderState::add_jump(std::string_view name) {
    // The names must be in lower case; others add nothing. Repeats are allowed here and removed in
    // finish_document.
    if (name == "dacapo") {
        jumps_.emplace_back("D.C.");
    } else if (name == "dalsegno") {
        jumps_.emplace_back("D.S.");
    } else if (name == "tocoda") {
        jumps_.emplace_back("to coda");
    } else if (name == "fine") {
        jumps_.emplace_back("Fine");
    }
}

void ReaderState::read_repeat(const XmlEvent& event) {
    uint8_t count = 2;
    if (const auto times_text = attribute(event, "times")) {
        // Read with the full 64-bit range so that an odd count can be quoted in the notice as
        // written. Text that is no integer keeps the default of 2 without a notice.
        if (const auto times = read_signed(*times_text, std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::max())) {
            if (*times >= 1 && *times <= 16) {
                count = static_cast<uint8_t>(*times);
            } else {
                // A count of 0 becomes 2 and a count of 20 becomes 16, with one notice for the
                // score.
                count = *times < 1 ? 2 : 16;
                if (!repeat_count_raised_) {
                    repeat_count_raised_ = true;
                    raise(ImportNote::RepeatCount{bar_number_text(), *times, count});
                }
            }
        }
    }
    if (!bar_) {
        return;
    }
    const auto direction = attribute(event, "direction");
    if (direction == "forward") {
        // A forward repeat on the right barline opens the section that begins after this bar, so
        // it is kept apart from one at the bar's own start.
        if (barline_location_ == "right") {
            bar_->measure.forward_repeat_after = true;
        } else {
            bar_->measure.forward_repeat = true;
        }
    } else if (direction == "backward") {
        bar_->measure.backward_repeat = count;
    }
}

void ReaderState::read_ending(const XmlEvent& event) {
    const auto type = attribute(event, "type");
    model::Ending ending;
    // A missing or unknown type counts as discontinue.
    ending.type = type == "start"  ? model::EndingType::Start
                  : type == "stop" ? model::EndingType::Stop
                                   : model::EndingType::Discontinue;
    if (const auto number = attribute(event, "number")) {
        std::string_view rest = *number;
        // Splits at periods, commas and blanks. "1, 2" yields "1", an empty piece between the
        // comma and the blank, and "2"; the empty piece is skipped, which leaves 1 and 2.
        while (!rest.empty()) {
            const size_t cut = std::min(rest.find_first_of("., "), rest.size());
            const std::string_view piece = rest.substr(0, cut);
            if (const auto value = read_unsigned(piece, 255); value && !piece.empty()) {
                ending.numbers.push_back(static_cast<uint8_t>(*value));
            }
            // Removes the piece with its separator. The limit covers the last piece, which has no
            // separator after it.
            rest.remove_prefix(std::min(cut + 1, rest.size()));
        }
    }
    ending.location =
        barline_location_ == "left" ? model::EndingLocation::Left : model::EndingLocation::Right;
    if (bar_) {
        bar_->measure.endings.push_back(std::move(ending));
    }
}

// ---------------------------------------------------------------------------------------
// Notes

void ReaderState::start_note(const XmlEvent& event) {
    NoteBuild note;
    if (const auto dynamics = attribute(event, "dynamics")) {
        note.own_velocity = velocity_from_percent(*dynamics);
    }
    note_ = std::move(note);
    if (keep_sources_) {
        note_start_ = bom_length_ + event.begin;
    }
}

// Turns the note under construction into an event; true when it made one.
std::expected<bool, ScoreReadError> ReaderState::finish_note() {
    if (!note_) {
        return std::unexpected(ScoreReadError::read_failed("a note ended without a start"));
    }
    NoteBuild note = std::move(*note_);
    note_.reset();
    // Grace and cue notes are dropped before the cursor, the chord anchor, the voices or the ids
    // change, so the notes around them keep the times they would have without them.
    if (!bar_ || note.grace || note.cue) {
        return false;
    }
    const uint32_t duration = note.duration.value_or(0);
    uint32_t start = position_;
    // Chord members share the anchor's start and don't move the cursor. A note of length 2 at 0
    // moves the cursor to 2, and a chord note after it still starts at 0. Without an anchor it
    // starts at the cursor.
    if (note.chord) {
        start = chord_anchor_.value_or(position_);
    } else {
        chord_anchor_ = position_;
        position_ = base_core::saturating_add(position_, duration);
    }
    // The string is built within this statement because the trimmed view points into a temporary.
    // A note without a voice shares the number of voice "1".
    const std::string voice_text(base_core::trim_unicode_white_space(note.voice.value_or("1")));
    uint16_t voice = 0;
    if (const auto found = voices_.find(voice_text); found != voices_.end()) {
        voice = found->second;
    } else {
        voice = next_voice_;
        voices_.emplace(voice_text, voice);
        // At the largest number the counter stays put, so further voices share it instead of
        // wrapping to 0. Otherwise the numbers follow first appearance: voices "5" and then "1"
        // become 1 and 2.
        if (next_voice_ < std::numeric_limits<uint16_t>::max()) {
            ++next_voice_;
        }
    }
    const int8_t key_fifths = bar_->fifths_in_force();
    // Rests take an id too, from a counter that runs through the whole score and stops at its
    // maximum.
    const uint64_t id = score.next_stable_note_id;
    score.next_stable_note_id = base_core::saturating_add(id, uint64_t{1});

    std::optional<Event> event;
    if (!note.rest) {
        const uint8_t velocity = note.own_velocity.value_or(loudness_);
        // The carried accidentals passed in are those of earlier notes; this note's own one is
        // recorded only afterwards.
        event = build_note_event(note, id, start, duration, voice, carried_, key_fifths, velocity);
        if (!event) {
            raise(ImportNote::NoPitch{});
        } else {
            const CarriedKey key{note.staff, *note.step, *note.octave};
            // Uses the same precedence of alter over accidental as build_note_event, so what is
            // carried equals what this note sounds.
            if (note.explicit_alteration()) {
                carried_[key] = note.alter ? *note.alter : *note.accidental;
            } else if (carried_.contains(key) && !carried_raised_) {
                carried_raised_ = true;
                raise(ImportNote::CarriedAccidental{});
            }
        }
    }
    // Covers written rests as well as notes without a pitch, so the duration already added to the
    // cursor is filled by an event.
    if (!event) {
        event = Event::make_rest(id, start, duration, voice, note.staff);
    }
    model::Notations notations;
    notations.written_type = std::move(note.written_type);
    notations.dots = note.dots;
    notations.tuplet_marks = std::move(note.tuplet_marks);
    notations.actual_notes = note.actual_notes;
    notations.normal_notes = note.normal_notes;
    notations.measure_rest = note.measure_rest;
    notations.tremolo = note.tremolo;
    // Has to come before the event is moved into the list, because it still reads the local event.
    bar_->measure.set_notations(*event, std::move(notations));
    bar_->measure.events.push_back(std::move(*event));
    return true;
}

// Finishes the note and keeps the source range of the note element that made an event.
Status ReaderState::record_note_source(size_t end_offset) {
    const std::optional<size_t> start = note_start_;
    note_start_.reset();
    NoteSource source;
    // These values must be taken before finish_note runs: it consumes the note and may set a new
    // chord anchor. A chord note without an anchor isn't a continuation, matching how its start is
    // chosen.
    if (note_) {
        source.key_fifths = bar_ ? bar_->fifths_in_force() : 0;
        source.chord_continuation = note_->chord && chord_anchor_;
        source.explicit_alteration = note_->explicit_alteration();
    }
    const auto produced = finish_note();
    if (!produced) {
        return std::unexpected(produced.error());
    }
    // Grace notes, cue notes and notes outside a bar make no event and leave no source entry, so
    // an entry is added only along with an event.
    if (*produced) {
        if (!start) {
            return read_failed("a note has no source location");
        }
        source.start = *start;
        source.end = end_offset;
        sources.push_back(source);
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// End of the document

Status ReaderState::finish_document() {
    if (score.parts.empty()) {
        return std::unexpected(ScoreReadError{ScoreReadError::Empty{}});
    }
    std::set<uint64_t> counts;
    // The set leaves the distinct bar counts in rising order. Parts of 32, 32 and 30 bars give 30
    // and 32, and the notice also takes the first, 30, as the smallest.
    for (const Part& part : score.parts) {
        counts.insert(part.bars.size());
    }
    if (counts.size() > 1) {
        raise(ImportNote::UnequalParts{std::vector<uint64_t>(counts.begin(), counts.end()),
                                       *counts.begin()});
    }
    if (!stray_rest_bars_.empty()) {
        raise(ImportNote::StrayRests{stray_rest_bars_});
    }
    if (grace_seen_) {
        raise(ImportNote::GraceNotes{});
    }
    if (cue_seen_) {
        raise(ImportNote::CueNotes{});
    }
    if (clef_line_flag_) {
        raise(ImportNote::ClefLine{});
    }
    if (unknown_clef_flag_) {
        raise(ImportNote::UnknownClefSign{});
    }
    if (wedge_seen_) {
        raise(ImportNote::Wedge{});
    }
    std::vector<std::string> kinds;
    // Walks the phrases in their own order, so the list in the notice doesn't depend on the order
    // in the score.
    for (size_t kind = 0; kind < MARKING_PHRASES.size(); ++kind) {
        if (kinds_seen_[kind]) {
            kinds.emplace_back(MARKING_PHRASES[kind]);
        }
    }
    if (!kinds.empty()) {
        raise(ImportNote::MarksNotHeard{std::move(kinds)});
    }
    if (octave_shift_seen_) {
        raise(ImportNote::OctaveShift{});
    }
    if (fermata_seen_) {
        raise(ImportNote::Fermata{});
    }
    if (!jumps_.empty()) {
        std::vector<std::string> names = jumps_;
        // Sorting is needed because std::unique removes only equal neighbours. A score with
        // "Fine", "D.C." and "Fine" reports "D.C." and "Fine".
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        raise(ImportNote::JumpsNotFollowed{std::move(names)});
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------
// Public entries

ScoreReadError ScoreReadError::read_failed(std::string message) {
    // Wraps a plain message in the two layers of error types, so that to_score_error can later
    // hand the inner error out unchanged.
    return ScoreReadError{Read{ScoreError{ScoreError::ReadFailed{std::move(message)}}}};
}

// Gives the text for each kind of failure: fixed sentences for the kinds without details, and the
// inner error's own message for the rest.
std::string ScoreReadError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](const NotMusicXml&) {
                return std::string("this file does not contain a MusicXML score");
            },
            [](const Timewise&) { return std::string(TIMEWISE_MESSAGE); },
            [](const NotUtf8& e) {
                return "the document is not UTF-8 MusicXML: " + e.error.message();
            },
            [](const Archive& e) { return e.error.message(); },
            [](const Read& e) { return e.error.message(); },
            [](const Empty&) { return std::string("the file holds no part with a measure"); },
        },
        value);
}

// Archive and read failures already hold a ScoreError, which is returned with its kind intact. The
// other kinds have no counterpart here, so they become a read failure that keeps only their
// message.
ScoreError ScoreReadError::to_score_error() const {
    if (const auto* archive = std::get_if<Archive>(&value)) {
        return archive->error;
    }
    if (const auto* read = std::get_if<Read>(&value)) {
        return read->error;
    }
    return ScoreError{ScoreError::ReadFailed{message()}};
}

// Returns the finished score or the first error met; a failed reading hands out no partial score.
std::expected<Score, ScoreReadError> read_partwise(std::string_view text) {
    ReaderState reader(text, false);
    if (auto status = reader.run(); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return std::move(reader.score);
}

// Does the same reading but also returns note positions, and reports failures as the broader
// ScoreError.
std::expected<ScoreWithSources, ScoreError> read_partwise_with_sources(std::string_view text) {
    ReaderState reader(text, true);
    if (auto status = reader.run(); !status) {
        return std::unexpected(status.error().to_score_error());
    }
    return ScoreWithSources{std::move(reader.score), std::move(reader.sources)};
}

// Adds up the pieces between plus signs, with blanks around them ignored: "3+2+3" and "3 + 2 + 3"
// both give 8. One unreadable piece makes the whole text invalid, and a sum above 32 is returned
// as 32.
std::optional<uint8_t> parse_beats(std::string_view text) {
    uint32_t sum = 0;
    while (true) {
        const size_t cut = std::min(text.find('+'), text.size());
        const std::string_view piece = base_core::trim_ascii_whitespace(text.substr(0, cut));
        const auto value = read_unsigned(piece, std::numeric_limits<uint32_t>::max());
        if (!value) {
            return std::nullopt;
        }
        // Returns true when the sum no longer fits in 32 bits. Without this, a huge sum could wrap
        // to a small number and pass as a valid meter.
        if (__builtin_add_overflow(sum, static_cast<uint32_t>(*value), &sum)) {
            return std::nullopt;
        }
        if (cut == text.size()) {
            break;
        }
        text.remove_prefix(cut + 1);
    }
    return static_cast<uint8_t>(std::min<uint32_t>(sum, 32));
}

// Expects the exact lower-case mark. Other names give none, which start_element takes as leaving
// the loudness unchanged.
std::optional<uint8_t> velocity_for_dynamics(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, uint8_t>, 9> MARKS{{
        {"pppp", 16},
        {"ppp", 24},
        {"pp", 40},
        {"p", 52},
        {"mp", 68},
        {"mf", 80},
        {"f", 96},
        {"ff", 112},
        {"fff", 127},
    }};
    for (const auto& [mark, velocity] : MARKS) {
        if (mark == name) {
            return velocity;
        }
    }
    return std::nullopt;
}

} // namespace score_core::musicxml
