/*
 * Turns the notices and import notes kept with a score into sentences in the catalog's language. A
 * notice with a structured kind goes through a visitor that picks a catalog key and fills in bars,
 * meters, pitches or counts; two of its alternatives wrap a further note and pass it on to the
 * functions for page hints and import notes. Text that was stored ready-made is returned as it is.
 * Nothing here keeps state, so the same notice can be worded again with another catalog.
 */
#include "ui/workspace/score_notice_text.hpp"

#include "ui/workspace/catalog_text.hpp"

#include "base_core/overloaded.hpp"
#include "score_core/model/notice.hpp"
#include "score_core/musicxml/reader.hpp"

#include <array>
#include <vector>

namespace tavrin::workspace {

namespace {

using base_core::Overloaded;
using catalog_text::fill;
using kestro_core::i18n::Catalog;
using score_core::model::ImportNote;
using score_core::model::PageNote;
using score_core::model::ScoreNoticeKind;

// The catalog key of each marking, in the order of the reader's stored phrases.
constexpr std::array<const char*, 6> MARKING_KEYS = {"mark.touch", "mark.slur",   "mark.ornament",
                                                     "mark.slide", "mark.rolled", "mark.pedal"};
// Stops the build when a phrase is added to or removed from the reader's list without its key. It
// cannot notice a changed order, so the two lists must be kept in step by hand.
static_assert(MARKING_KEYS.size() == score_core::musicxml::MARKING_PHRASES.size());

// std::to_string takes the small integers as numbers, not as characters, so 6 and 8 give "6/8".
std::string meter(uint8_t beats, uint8_t beat_type) {
    return std::to_string(beats) + "/" + std::to_string(beat_type);
}

// A stored marking phrase in the catalog's language; a phrase the reader does not write is
// shown as it is.
std::string marking_name(const std::string& phrase, const Catalog& catalog) {
    const auto& phrases = score_core::musicxml::MARKING_PHRASES;
    // Looks for an exact match, and the position found picks the key. The equal sizes asserted
    // above keep that index in range.
    for (size_t i = 0; i < phrases.size(); ++i) {
        if (phrases[i] == phrase) {
            return catalog_text::text(catalog, MARKING_KEYS[i]);
        }
    }
    return phrase;
}

// Only this one name is reworded; others are shown as stored. No catalog is involved, so the
// result is the same in every language.
std::string jump_name(const std::string& name) {
    return name == "to coda" ? std::string("al Coda") : name;
}

std::string kind_text(const ScoreNoticeKind& kind, const Catalog& catalog) {
    using K = ScoreNoticeKind;
    using score_core::model::Pitch;
    // The bar comes as stored text and is inserted unchanged, so a label that is not a plain
    // number comes through as it stands.
    const auto bar_text = [&](std::string_view key, const std::string& bar) {
        return fill(catalog, key, {{"bar", bar}});
    };
    const auto bar_pitch = [&](std::string_view key, const std::string& bar, const Pitch& pitch) {
        return fill(catalog, key, {{"bar", bar}, {"pitch", pitch_text(pitch)}});
    };
    // There is one lambda per alternative and no catch-all, so a new kind of notice does not
    // compile until it gets its wording here. The lambdas must also agree on one return type.
    return std::visit(
        Overloaded{
            [&](const K::ImportApproximation& k) { return import_note_text(k.note, catalog); },
            [&](const K::MidiMeterUnsupported& k) {
                return fill(catalog, "midi.meter",
                            {{"bar", k.bar}, {"meter", meter(k.beats, k.beat_type)}});
            },
            [&](const K::MidiLengthLimit&) { return catalog_text::text(catalog, "midi.length"); },
            [&](const K::MidiNoteWithoutDuration& k) {
                // The placeholder gets the key number in digits, key 60 as "60", whereas the other
                // pitch placeholders here get a spelled name.
                return fill(catalog, "midi.omitted", {{"pitch", std::to_string(k.key)}});
            },
            [&](const K::NothingRecognised&) {
                return catalog_text::text(catalog, "scan.no_notes");
            },
            [&](const K::Page& k) {
                // The hint is worded first and then set into the page sentence, with the same
                // catalog for both.
                return fill(catalog, "finding.page",
                            {{"page", std::to_string(k.page)},
                             {"detail", reading_hint_text(k.note, catalog)}});
            },
            [&](const K::LowConfidence& k) { return bar_text("finding.uncertain", k.bar); },
            [&](const K::UncertainSymbol& k) {
                // Two sentences share the same data: the flag decides whether the doubt is put as
                // one about rhythm or about pitch.
                return bar_pitch(k.beam_or_flag ? "finding.uncertain_rhythm"
                                                : "finding.uncertain_pitch",
                                 k.bar, k.pitch);
            },
            [&](const K::FaintRest& k) { return bar_text("finding.uncertain_rest", k.bar); },
            [&](const K::EmptyBar& k) { return bar_text("finding.unread_bar", k.bar); },
            [&](const K::LengthlessObject& k) { return bar_text("finding.omitted", k.bar); },
            [&](const K::MeasureWithoutContent& k) { return bar_text("finding.empty", k.measure); },
            [&](const K::MeterMismatch& k) {
                // Whatever is neither Longer nor Shorter takes the pickup sentence. A value added
                // to Mismatch would therefore land there without a compile error.
                const char* key = k.how == K::Mismatch::Longer    ? "finding.long"
                                  : k.how == K::Mismatch::Shorter ? "finding.short"
                                                                  : "finding.pickup";
                return fill(catalog, key,
                            {{"bar", k.measure}, {"meter", meter(k.beats, k.beat_type)}});
            },
            [&](const K::VoiceOverlap& k) { return bar_text("finding.overlap", k.measure); },
            [&](const K::ZeroDuration& k) { return bar_text("finding.duration", k.measure); },
            [&](const K::OutsideMidiRange& k) {
                return bar_pitch("finding.pitch", k.measure, k.pitch);
            },
            [&](const K::NoMetronomeMark& k) {
                return fill(catalog, "finding.tempo", {{"bpm", std::to_string(k.bpm)}});
            },
            [&](const K::EndingsPlayedThrough&) {
                return catalog_text::text(catalog, "finding.endings");
            },
            [&](const K::UnclosedRepeat& k) { return bar_text("finding.unclosed", k.bar); },
            [&](const K::OverlappingRepeat& k) { return bar_text("finding.nested", k.bar); },
            [&](const K::PlayedMeasureLimit&) {
                return catalog_text::text(catalog, "finding.repeat_limit");
            },
            [&](const K::TooManyStaves& k) {
                return fill(catalog, "finding.shared", {{"staves", std::to_string(k.count)}});
            },
            [&](const K::UnmatchedTie& k) {
                return bar_pitch("finding.unpaired_tie", k.bar, k.pitch);
            },
            [&](const K::VoiceEndsEarly& k) {
                // The voice number is printed as stored, with no offset added.
                return fill(catalog, "finding.voice_gap",
                            {{"bar", k.bar}, {"voice", std::to_string(k.voice)}});
            },
            [&](const K::OctaveJump& k) {
                return bar_pitch("finding.octave_spike", k.bar, k.pitch);
            },
        },
        kind.value);
}

} // namespace

std::string score_notice_text(const score_core::model::ScoreNotice& notice,
                              const Catalog& catalog) {
    // A notice without a kind has only its stored message, which is shown unchanged whatever the
    // catalog's language.
    return notice.kind ? kind_text(*notice.kind, catalog) : notice.message;
}

std::string reading_hint_text(const PageNote& hint, const Catalog& catalog) {
    switch (hint.kind) {
    case PageNote::Kind::Text:
        // Already worded text, returned without a catalog lookup.
        return hint.text;
    case PageNote::Kind::DurationsToCheck:
        return fill(catalog, hint.catalog_key(), {{"bars", std::to_string(hint.count)}});
    // The remaining kinds need no values and share the plain lookup below. A new kind with
    // something to insert needs a case of its own, because that lookup passes none.
    default:
        break;
    }
    return catalog_text::text(catalog, hint.catalog_key());
}

std::string import_note_text(const ImportNote& note, const Catalog& catalog) {
    using I = ImportNote;
    // Joins through the catalog rather than with a fixed comma, so the way a list is written can
    // follow the language.
    const auto joined = [&](const std::vector<std::string>& items) {
        return catalog_text::join_list(catalog, items);
    };
    // Like the visitor for notices, this one has no catch-all: a new import note must be given its
    // wording here before the code compiles.
    return std::visit(
        Overloaded{
            [&](const I::ZeroDivisions&) { return catalog_text::text(catalog, "xml.unit"); },
            [&](const I::PlainBarline& n) {
                return fill(catalog, "xml.line", {{"style", n.bar_style}});
            },
            [&](const I::RepeatCount& n) {
                // Both numbers go into the sentence so the reader can compare them: asked 12 and
                // played 8 fill `count` with 12 and `played` with 8.
                return fill(catalog, "xml.repeat",
                            {{"bar", n.bar},
                             {"count", std::to_string(n.asked)},
                             {"played", std::to_string(n.played)}});
            },
            [&](const I::NoPitch&) { return catalog_text::text(catalog, "xml.pitch"); },
            [&](const I::CarriedAccidental&) { return catalog_text::text(catalog, "xml.carried"); },
            [&](const I::BackupPastBarline& n) {
                return fill(catalog, "xml.position", {{"bar", n.bar}});
            },
            [&](const I::NoMeter&) { return catalog_text::text(catalog, "xml.free"); },
            [&](const I::EmptyPart& n) {
                // The name is optional, and a part without one gets a separate sentence instead of
                // a gap where the name would stand.
                return n.name ? fill(catalog, "xml.empty_part", {{"name", *n.name}})
                              : catalog_text::text(catalog, "xml.unnamed");
            },
            [&](const I::UnequalParts& n) {
                // The list helper takes strings, so the numbers are converted first. Their order
                // is kept: 32, 32 and 30 bars are listed in just that order.
                std::vector<std::string> counts;
                for (uint64_t count : n.bar_counts) {
                    counts.push_back(std::to_string(count));
                }
                // `last` is filled from the note's bar, which is a number here and not stored text
                // as in the repeat and position notes.
                return fill(catalog, "xml.part_lengths",
                            {{"counts", joined(counts)}, {"last", std::to_string(n.bar)}});
            },
            [&](const I::StrayRests& n) {
                return fill(catalog, "xml.rests", {{"bars", joined(n.bars)}});
            },
            [&](const I::GraceNotes&) { return catalog_text::text(catalog, "xml.grace"); },
            [&](const I::CueNotes&) { return catalog_text::text(catalog, "xml.cue"); },
            [&](const I::ClefLine&) { return catalog_text::text(catalog, "xml.sign_line"); },
            [&](const I::UnknownClefSign&) { return catalog_text::text(catalog, "xml.treble"); },
            [&](const I::Wedge&) { return catalog_text::text(catalog, "xml.dynamics"); },
            [&](const I::MarksNotHeard& n) {
                // Each phrase is translated before joining, because marking_name matches whole
                // phrases and would find no key for a joined list.
                std::vector<std::string> marks;
                for (const std::string& phrase : n.kinds) {
                    marks.push_back(marking_name(phrase, catalog));
                }
                return fill(catalog, "xml.marks", {{"marks", joined(marks)}});
            },
            [&](const I::OctaveShift&) { return catalog_text::text(catalog, "xml.octave"); },
            [&](const I::Fermata&) { return catalog_text::text(catalog, "xml.fermata"); },
            [&](const I::JumpsNotFollowed& n) {
                // Renamed one by one for the same reason: the names "to coda" and "Fine" become
                // "al Coda" and "Fine" before they are joined.
                std::vector<std::string> names;
                for (const std::string& name : n.names) {
                    names.push_back(jump_name(name));
                }
                return fill(catalog, "xml.jumps", {{"marks", joined(names)}});
            },
        },
        note.value);
}

// Takes no catalog, so a pitch is spelled the same in every language. The note label in the score
// toolbar uses the same spelling.
std::string pitch_text(const score_core::model::Pitch& pitch) {
    return pitch.spelled_name();
}

} // namespace tavrin::workspace
