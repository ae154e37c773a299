#pragma once

#include "score_core/model/pitch.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Notices about a score that are not errors: approximations made while reading, doubts of
// the page recognition, bars that do not fit their meter, repeats that cannot be followed,
// limits of the MIDI export. Texts are fixed English, rendered when the notice is built.
namespace score_core::model {

// Grouping numbers of notices.
struct NoticeCategory {
    static constexpr uint8_t MalformedInput = 0;
    static constexpr uint8_t UnsupportedNotation = 1;
    static constexpr uint8_t UnsupportedNavigation = 2;
    static constexpr uint8_t MeasureDuration = 3;
    static constexpr uint8_t PitchOutOfRange = 4;
    static constexpr uint8_t ZeroDuration = 5;
    static constexpr uint8_t PartMismatch = 6;
    static constexpr uint8_t Approximation = 7;
    static constexpr uint8_t LowConfidence = 8;
};

// An approximation that the MusicXML reader made.
struct ImportNote {
    struct ZeroDivisions {
        bool operator==(const ZeroDivisions&) const = default;
    };
    struct PlainBarline {
        std::string bar_style;
        bool operator==(const PlainBarline&) const = default;
    };
    struct RepeatCount {
        std::string bar;
        int64_t asked = 0;
        uint8_t played = 0;
        bool operator==(const RepeatCount&) const = default;
    };
    struct NoPitch {
        bool operator==(const NoPitch&) const = default;
    };
    struct CarriedAccidental {
        bool operator==(const CarriedAccidental&) const = default;
    };
    struct BackupPastBarline {
        std::string bar;
        bool operator==(const BackupPastBarline&) const = default;
    };
    struct NoMeter {
        bool operator==(const NoMeter&) const = default;
    };
    struct EmptyPart {
        std::optional<std::string> name;
        bool operator==(const EmptyPart&) const = default;
    };
    struct UnequalParts {
        std::vector<uint64_t> bar_counts;
        uint64_t bar = 0;
        bool operator==(const UnequalParts&) const = default;
    };
    struct StrayRests {
        std::vector<std::string> bars;
        bool operator==(const StrayRests&) const = default;
    };
    struct GraceNotes {
        bool operator==(const GraceNotes&) const = default;
    };
    struct CueNotes {
        bool operator==(const CueNotes&) const = default;
    };
    struct ClefLine {
        bool operator==(const ClefLine&) const = default;
    };
    struct UnknownClefSign {
        bool operator==(const UnknownClefSign&) const = default;
    };
    struct Wedge {
        bool operator==(const Wedge&) const = default;
    };
    struct MarksNotHeard {
        std::vector<std::string> kinds;
        bool operator==(const MarksNotHeard&) const = default;
    };
    struct OctaveShift {
        bool operator==(const OctaveShift&) const = default;
    };
    struct Fermata {
        bool operator==(const Fermata&) const = default;
    };
    struct JumpsNotFollowed {
        std::vector<std::string> names;
        bool operator==(const JumpsNotFollowed&) const = default;
    };

    using Value = std::variant<ZeroDivisions, PlainBarline, RepeatCount, NoPitch, CarriedAccidental,
                               BackupPastBarline, NoMeter, EmptyPart, UnequalParts, StrayRests,
                               GraceNotes, CueNotes, ClefLine, UnknownClefSign, Wedge,
                               MarksNotHeard, OctaveShift, Fermata, JumpsNotFollowed>;
    Value value;

    std::string fmt() const;
    uint8_t severity() const;
    uint8_t category() const;

    bool operator==(const ImportNote&) const = default;
};

// A note that sheet reading attaches to one page.
struct PageNote {
    enum class Kind : uint8_t {
        GraceNotes = 0,
        UnplacedNotehead = 1,
        OpeningClef = 2,
        KeySignaturesDiffer = 3,
        TimeSignaturesDiffer = 4,
        OpeningKey = 5,
        OpeningTime = 6,
        TupletTiming = 7,
        TiesAndSlurs = 8,
        EndingsAndNavigation = 9,
        OctaveSigns = 10,
        Accidental = 11,
        UnreadRhythm = 12,
        StaffAlignment = 13,
        PitchOnlyReader = 14,
        NothingReadable = 15,
        DurationsToCheck = 16, // carries `count`
        Text = 17,             // carries `text`
    };

    Kind kind = Kind::GraceNotes;
    uint64_t count = 0;
    std::string text;

    static PageNote fixed(Kind kind) { return {kind, 0, {}}; }
    static PageNote durations_to_check(uint64_t count) {
        return {Kind::DurationsToCheck, count, {}};
    }
    static PageNote free_text(std::string text) { return {Kind::Text, 0, std::move(text)}; }

    // The score-notice text of the note.
    std::string fmt() const;
    // The key under which the application's text catalog holds the note ("reading.grace");
    // a free text is its own key.
    std::string_view catalog_key() const;
    // The catalog's English text, the counted note with its number of bars filled in.
    std::string english_text() const;

    bool operator==(const PageNote&) const = default;
    // Notes order by their value (kind), then count, then text.
    auto operator<=>(const PageNote&) const = default;
};

// What a notice says, with its values. Bar texts are the bar's number text.
struct ScoreNoticeKind {
    struct ImportApproximation {
        ImportNote note;
        bool operator==(const ImportApproximation&) const = default;
    };
    struct MidiMeterUnsupported {
        std::string bar;
        uint8_t beats = 0;
        uint8_t beat_type = 0;
        bool operator==(const MidiMeterUnsupported&) const = default;
    };
    struct MidiLengthLimit {
        bool operator==(const MidiLengthLimit&) const = default;
    };
    struct MidiNoteWithoutDuration {
        uint8_t key = 0;
        bool operator==(const MidiNoteWithoutDuration&) const = default;
    };
    struct NothingRecognised {
        bool operator==(const NothingRecognised&) const = default;
    };
    struct Page {
        uint64_t page = 0;
        PageNote note;
        bool operator==(const Page&) const = default;
    };
    struct LowConfidence {
        std::string bar;
        bool operator==(const LowConfidence&) const = default;
    };
    struct UncertainSymbol {
        std::string bar;
        Pitch pitch;
        bool beam_or_flag = false;
        bool operator==(const UncertainSymbol&) const = default;
    };
    struct FaintRest {
        std::string bar;
        bool operator==(const FaintRest&) const = default;
    };
    struct EmptyBar {
        std::string bar;
        bool operator==(const EmptyBar&) const = default;
    };
    struct LengthlessObject {
        std::string bar;
        bool operator==(const LengthlessObject&) const = default;
    };
    struct MeasureWithoutContent {
        std::string measure;
        bool operator==(const MeasureWithoutContent&) const = default;
    };
    // How a bar misses its meter.
    enum class Mismatch : uint8_t { Longer = 0, Shorter = 1, Pickup = 2 };
    struct MeterMismatch {
        std::string measure;
        uint8_t beats = 0;
        uint8_t beat_type = 0;
        Mismatch how = Mismatch::Longer;
        bool operator==(const MeterMismatch&) const = default;
    };
    struct VoiceOverlap {
        std::string measure;
        bool operator==(const VoiceOverlap&) const = default;
    };
    struct ZeroDuration {
        std::string measure;
        bool operator==(const ZeroDuration&) const = default;
    };
    struct OutsideMidiRange {
        std::string measure;
        Pitch pitch;
        bool operator==(const OutsideMidiRange&) const = default;
    };
    struct NoMetronomeMark {
        uint32_t bpm = 0;
        bool operator==(const NoMetronomeMark&) const = default;
    };
    struct EndingsPlayedThrough {
        bool operator==(const EndingsPlayedThrough&) const = default;
    };
    struct UnclosedRepeat {
        std::string bar;
        bool operator==(const UnclosedRepeat&) const = default;
    };
    struct OverlappingRepeat {
        std::string bar;
        bool operator==(const OverlappingRepeat&) const = default;
    };
    struct PlayedMeasureLimit {
        bool operator==(const PlayedMeasureLimit&) const = default;
    };
    struct TooManyStaves {
        uint64_t count = 0;
        bool operator==(const TooManyStaves&) const = default;
    };
    struct UnmatchedTie {
        std::string bar;
        Pitch pitch;
        bool operator==(const UnmatchedTie&) const = default;
    };
    struct VoiceEndsEarly {
        std::string bar;
        uint16_t voice = 1;
        bool operator==(const VoiceEndsEarly&) const = default;
    };
    struct OctaveJump {
        std::string bar;
        Pitch pitch;
        int8_t direction = 1; // +1: it jumps above its neighbours, -1: below
        bool operator==(const OctaveJump&) const = default;
    };

    using Value =
        std::variant<ImportApproximation, MidiMeterUnsupported, MidiLengthLimit,
                     MidiNoteWithoutDuration, NothingRecognised, Page, LowConfidence,
                     UncertainSymbol, FaintRest, EmptyBar, LengthlessObject, MeasureWithoutContent,
                     MeterMismatch, VoiceOverlap, ZeroDuration, OutsideMidiRange, NoMetronomeMark,
                     EndingsPlayedThrough, UnclosedRepeat, OverlappingRepeat, PlayedMeasureLimit,
                     TooManyStaves, UnmatchedTie, VoiceEndsEarly, OctaveJump>;
    Value value;

    std::string fmt() const;

    bool operator==(const ScoreNoticeKind&) const = default;
};

struct ScoreNotice {
    std::optional<uint64_t> part;    // part index from 0
    std::optional<uint64_t> measure; // bar index within its part from 0
    std::optional<uint64_t> note;    // stable note id
    std::string message;
    std::optional<ScoreNoticeKind> kind; // absent for notices raised as free text
    uint8_t severity = 0;                // 0..=2
    uint8_t category = 0;                // 0..=8

    // A notice of this kind with its text rendered and no location.
    static ScoreNotice make(uint8_t severity, uint8_t category, ScoreNoticeKind kind);
    // An import approximation, with the note's own severity and category.
    static ScoreNotice from_import(ImportNote note);
    // A notice that carries only its text.
    static ScoreNotice free_text(uint8_t severity, uint8_t category, std::string message);

    bool operator==(const ScoreNotice&) const = default;
};

} // namespace score_core::model
