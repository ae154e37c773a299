#include "omr_core/engine/lumerra/notes/note_building.hpp"

#include "omr_core/engine/lumerra/alignment/alignment.hpp"
#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/ink.hpp"
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"
#include "omr_core/engine/lumerra/voices/voice_fitting.hpp"

#include "base_core/arith.hpp"
#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

namespace omr_core::lumerra::notes {
namespace {

using context::TokenReading;
using tokens::ValueKind;
using tokens::ValueReading;

// Distances, in staff spacings.
constexpr float DUPLICATE_DX = 0.33f;
constexpr float DUPLICATE_DY = 0.25f;
constexpr float CLOSE_CHORD = 0.68f;
constexpr float WIDE_CHORD = 2.0f;
// A chord holding a second sets one of its two heads beside the stem: their centres stand a head
// apart, the one on the right a step higher, whichever way the stem goes. Two notes one after the
// other stand further apart, even in dense runs.
constexpr float SECOND_CHORD = 1.3f;
constexpr float SECOND_STEP_LOW = 0.5f;
constexpr float SECOND_STEP_HIGH = 1.5f;
constexpr float STEM_LENGTH = 2.0f; // spaces of ink a stem runs at least from its head's middle
constexpr float STEM_REACH = 3.0f;  // spaces from a head's middle a stem is looked for
constexpr float STEM_SIDE = 0.3f;   // spaces either side of a head's edge a stem stands within
constexpr float PARTNER_DX = 2.0f;
constexpr float PARTNER_DY = 0.35f;
constexpr float ACCIDENTAL_FAR = 3.1f;
constexpr float ACCIDENTAL_NEAR = 0.35f;
constexpr float ACCIDENTAL_DY = 0.65f;
// A key sign read where an accidental stands: its box ends at most this short of the head's
// (spaces; a chord's accidentals stand in columns), or this far into it, and its middle stands
// this near the head's.
constexpr float ACCIDENTAL_GAP = 2.5f;
constexpr float ACCIDENTAL_OVERLAP = 0.3f;
constexpr float ACCIDENTAL_HEIGHT = 1.0f;
constexpr float ALIGNMENT_TOLERANCE = 2.0f;
constexpr float TUPLET_THREE_REACH = 2.0f;
constexpr float MAX_POSITION = 19.0f;
// The values a misread note is looked for among: a 32nd to a half.
constexpr uint32_t MIN_REPAIR_VALUE = 60;
constexpr uint32_t MAX_REPAIR_VALUE = 960;

// Confidences and probabilities.
constexpr float SURE_SCORE = 0.85f;
constexpr float SURE_CLASS = 0.9f;
constexpr float SURE_DOTS = 0.96f;
constexpr float SURE_ONSET = 0.85f;
constexpr float SURE_CHORD = 0.85f;
constexpr float HINT_ONSET = 0.74f;
constexpr float SURE_SLOT = 0.72f;
constexpr float TRUSTED_SLOT = 0.85f;
constexpr float TRUSTED_VOICE = 0.6f;
constexpr float CONFIDENT_VOICE = 0.86f;
constexpr float SURE_STEM = 0.7f;
constexpr float UNLIKELY_STEM = 0.25f;
constexpr float STEM_VOICE_REST_RISE = 1.0f; // spaces from the middle line
constexpr float POSITION_ESTIMATE = 0.55f;
constexpr float POSITION_FLOOR = 0.6f;
constexpr float FAR_POSITION = 0.7f;
constexpr float UNCERTAIN_POSITION = 0.55f;
constexpr float COMPUTED_POSITION = 0.72f;
constexpr float PLACED_SCORE = 0.55f;
constexpr float CONFIDENT = 0.6f;
// The detector scores many a printed "3" low; a number alone makes no triplet (see
// find_tuplets and the note repair).
constexpr float TUPLET_NUMBER_SCORE = 0.15f;
constexpr float TUPLET_TWO_SCORE = 0.45f;

// A head beyond the staff's ledger lines: the first ledger line lies 6 steps from the middle
// line; a rest centred further out than 10 steps is no rest of the staff.
constexpr float LEDGER_POSITION = 5.5f;
constexpr float CLEF_SCORE = 0.25f; // a clef sign read, as in measure building
constexpr float KEY_SCORE = 0.4f;   // a key sign read, as at a measure's start
constexpr float FAR_REST_POSITION = 10.5f;
constexpr float LEDGER_REACH = 0.1f; // spaces the ledger line is looked for beside the head
constexpr float LEDGER_ROWS = 0.3f;  // spaces above and below the ledger line's place
constexpr uint8_t LEDGER_INK = 144;  // grey a ledger line's pixels reach on a clean page
constexpr int LEDGER_CONTRAST = 60;  // below the paper's grey, on a photographed page
constexpr int64_t LEDGER_COVER_PERCENT = 85;

constexpr uint8_t REASON_POSITION = 0;
constexpr uint8_t REASON_FAINT_NOTE = 1;
constexpr uint8_t REASON_FAINT_REST = 2;
constexpr uint8_t REASON_CONFIDENT = 3;

struct Accidental {
    std::string_view name;
    int8_t alter;
    // How far, in spaces, the sign's middle lies above the head it belongs to: a flat's loop
    // sits on the head's line or space and its stem rises above it.
    float rise = 0.0f;
};
constexpr std::array<Accidental, 5> ACCIDENTALS{{{"accid_flat", -1, 0.5f},
                                                 {"accid_dflat", -2, 0.5f},
                                                 {"accid_sharp", 1},
                                                 {"accid_dsharp", 2},
                                                 {"accid_natural", 0}}};

ValueReading written_value(const Detection& d) {
    return tokens::value_of_class(d.class_name, d.dots);
}

bool is_value(const Detection& d) {
    return written_value(d).kind != ValueKind::None;
}

bool is_note_or_rest(ValueKind kind) {
    return kind == ValueKind::Note || kind == ValueKind::Rest;
}

// The context's reading of a symbol; no reading without a context.
TokenReading reading_of(const context::ContextReadings* context, const Detection& d) {
    return context != nullptr ? context->token(d.peak_rank) : TokenReading{};
}

constexpr size_t STEM_DOWN = 0;
constexpr size_t STEM_UP = 1;

// Whether a stem clearly points `way` (STEM_DOWN or STEM_UP), and not both ways.
bool stem_clearly(const std::array<float, 3>& stem, size_t way) {
    return stem[way] >= SURE_STEM && stem[1 - way] < UNLIKELY_STEM && stem[2] < UNLIKELY_STEM;
}

// Whether two heads' stems part them into two voices: one stem clearly down while the other is
// clearly up, the head going up standing no lower than the one going down. Two voices at one
// place have the upper one's stem up; a head read going up below one read going down is a
// chord's outer head, its stem running through it on to the other heads.
bool stems_part_voices(const Detection& a, const Detection& b) {
    if (stem_clearly(a.stem_dist, STEM_DOWN) && stem_clearly(b.stem_dist, STEM_UP)) {
        return centre_y(b) <= centre_y(a);
    }
    if (stem_clearly(a.stem_dist, STEM_UP) && stem_clearly(b.stem_dist, STEM_DOWN)) {
        return centre_y(a) <= centre_y(b);
    }
    return false;
}

// The longest stem-like run of ink, in spaces, in the columns about `x` from row `from` on for
// STEM_REACH spaces, upwards or downwards.
float stem_run(const page_core::PageImage& page, float x, float from, bool upwards, float s) {
    const float limit_x = static_cast<float>(page.width) - 1.0f;
    const float limit_y = static_cast<float>(page.height) - 1.0f;
    const auto x0 = static_cast<int32_t>(std::clamp(std::floor(x - STEM_SIDE * s), 0.0f, limit_x));
    const auto x1 = static_cast<int32_t>(std::clamp(std::ceil(x + STEM_SIDE * s), 0.0f, limit_x));
    const float end = upwards ? from - STEM_REACH * s : from + STEM_REACH * s;
    const auto top =
        static_cast<int32_t>(std::clamp(std::floor(std::min(from, end)), 0.0f, limit_y));
    const auto bottom =
        static_cast<int32_t>(std::clamp(std::ceil(std::max(from, end)), 0.0f, limit_y));
    if (x1 <= x0 || bottom <= top) {
        return 0.0f;
    }
    const uint8_t ink = ink_below(page, x0, x1, top, bottom);
    int32_t longest = 0;
    for (int32_t column = x0; column <= x1; ++column) {
        longest = std::max(longest, longest_ink_run(page, column, top, bottom, ink));
    }
    return static_cast<float>(longest) / s;
}

// Whether two heads stand where a chord's second puts them: a head apart, the right one a step
// higher, whichever way the stem goes.
bool placed_as_a_second(const Detection& left, const Detection& right, float s) {
    const float dx = centre_x(right) - centre_x(left);
    const float rise = (centre_y(left) - centre_y(right)) * 2.0f / s;
    return dx >= 0.0f && dx <= SECOND_CHORD * s && rise >= SECOND_STEP_LOW &&
           rise <= SECOND_STEP_HIGH;
}

// Whether two heads are a chord's second: placed as one, sharing the stem between them. A head
// with its own stem on its far side (up from the right head's right edge, down from the left
// head's left edge) makes two notes one after the other. A head is set beside the stem once
// only, so a right head placed as a second to a head further right belongs with that one: the
// left head is a note before their chord. Without the page's pixels the heads' places decide.
bool heads_of_a_second(const page_core::PageImage& page, std::span<const Detection* const> symbols,
                       const Detection& a, const Detection& b, float s) {
    const Detection& left = centre_x(a) <= centre_x(b) ? a : b;
    const Detection& right = &left == &a ? b : a;
    if (!placed_as_a_second(left, right, s)) {
        return false;
    }
    const bool right_leads_another = std::ranges::any_of(symbols, [&](const Detection* other) {
        return other != &left && other != &right && centre_x(*other) > centre_x(right) &&
               written_value(*other).kind == ValueKind::Note && !other->grace &&
               placed_as_a_second(right, *other, s);
    });
    if (right_leads_another) {
        return false;
    }
    if (!page.holds_its_pixels() || page.width == 0 || page.height == 0) {
        return true;
    }
    return stem_run(page, right.x2, centre_y(right), true, s) < STEM_LENGTH &&
           stem_run(page, left.x1, centre_y(left), false, s) < STEM_LENGTH;
}

// Two readings that place their symbols at one onset in one voice, one of them as a chord.
bool readings_agree_on_chord(const TokenReading& a, const TokenReading& b) {
    return a.exists() && b.exists() && a.onset_confidence >= SURE_ONSET &&
           b.onset_confidence >= SURE_ONSET && a.onset_ticks == b.onset_ticks &&
           a.voice == b.voice &&
           (a.chord_probability >= SURE_CHORD || b.chord_probability >= SURE_CHORD);
}

// The symbols of a measure sorted out for the tuplet tests.
struct TupletSigns {
    std::vector<const Detection*> numbers; // "tupletNum", scored at least 0.15
    std::vector<const Detection*> twos;    // "tuplet_2", scored at least 0.45
    std::vector<const Detection*> threes;  // "tuplet_3"
};

TupletSigns tuplet_signs(std::span<const Detection* const> symbols) {
    TupletSigns signs;
    for (const Detection* d : symbols) {
        if (d->class_name == "tupletNum" && d->score >= TUPLET_NUMBER_SCORE) {
            signs.numbers.push_back(d);
        } else if (d->class_name == "tuplet_2" && d->score >= TUPLET_TWO_SCORE) {
            signs.twos.push_back(d);
        } else if (d->class_name == "tuplet_3") {
            signs.threes.push_back(d);
        }
    }
    return signs;
}

// The members (peak ranks) of triplets and duplets.
struct TupletSets {
    std::set<uint64_t> triplets;
    std::set<uint64_t> duplets;
};

// The value symbols (no grace notes) of a measure, left to right.
std::vector<const Detection*> value_symbols(std::span<const Detection* const> symbols) {
    std::vector<const Detection*> values;
    for (const Detection* d : symbols) {
        if (is_value(*d) && !d->grace) {
            values.push_back(d);
        }
    }
    return values;
}

using Run = std::array<const Detection*, 3>;

// Runs of three neighbouring values, a staff space or more apart.
void add_spaced_runs(std::span<const Detection* const> values, float s, std::vector<Run>& runs) {
    for (size_t i = 0; i + 2 < values.size(); ++i) {
        const Run run{values[i], values[i + 1], values[i + 2]};
        if (centre_x(*run[1]) - centre_x(*run[0]) >= s &&
            centre_x(*run[2]) - centre_x(*run[1]) >= s &&
            std::ranges::find(runs, run) == runs.end()) {
            runs.push_back(run);
        }
    }
}

// Runs of three neighbouring values, a staff space or more apart: among all the measure's
// values, and among those the context reads in one voice, where the other voice's notes
// stand between a triplet's three.
std::vector<Run> spaced_runs(std::span<const Detection* const> values, float s,
                             const context::ContextReadings* context) {
    std::vector<Run> runs;
    add_spaced_runs(values, s, runs);
    std::map<uint16_t, std::vector<const Detection*>> voices;
    for (const Detection* d : values) {
        const TokenReading reading = reading_of(context, *d);
        if (reading.exists() && reading.voice_confidence >= CONFIDENT_VOICE) {
            voices[reading.voice].push_back(d);
        }
    }
    if (voices.size() >= 2) {
        for (const auto& [voice, own] : voices) {
            add_spaced_runs(own, s, runs);
        }
    }
    return runs;
}

// Whether a tuplet number lies within a space of the run's middle.
bool numbered(const Run& run, const TupletSigns& signs, float s) {
    const float middle = (centre_x(*run[0]) + centre_x(*run[2])) / 2.0f;
    return std::ranges::any_of(
        signs.numbers, [&](const Detection* t) { return std::fabs(centre_x(*t) - middle) <= s; });
}

// Whether a triplet's bracket begins and ends within a space of the run's first and last.
bool bracketed(const Run& run, const TupletSigns& signs, float s) {
    return std::ranges::any_of(signs.threes, [&](const Detection* t) {
        return std::fabs(t->x1 - centre_x(*run[0])) <= s &&
               std::fabs(t->x2 - centre_x(*run[2])) <= s;
    });
}

// Runs of three neighbouring values, a staff space or more apart, with a tuplet number within
// a space of their middle.
std::vector<Run> numbered_runs(std::span<const Detection* const> values, const TupletSigns& signs,
                               float s, const context::ContextReadings* context) {
    std::vector<Run> runs = spaced_runs(values, s, context);
    std::erase_if(runs, [&](const Run& run) { return !numbered(run, signs, s); });
    return runs;
}

TupletSets find_tuplets(std::span<const Detection* const> symbols,
                        const model::Attributes& attributes, float s,
                        const context::ContextReadings* context) {
    const TupletSigns signs = tuplet_signs(symbols);
    const std::vector<const Detection*> values = value_symbols(symbols);
    const auto number_near = [&](float x) {
        return std::ranges::any_of(
            signs.numbers, [&](const Detection* t) { return std::fabs(centre_x(*t) - x) <= s; });
    };
    TupletSets sets;
    if (context != nullptr) {
        for (const Run& run : numbered_runs(values, signs, s, context)) {
            const float xa = centre_x(*run[0]);
            const float xc = centre_x(*run[2]);
            const ValueReading written = written_value(*run[0]);
            std::array<TokenReading, 3> readings;
            bool alike = is_note_or_rest(written.kind) && written.duration % 3 == 0;
            for (size_t k = 0; k < 3 && alike; ++k) {
                const ValueReading value = written_value(*run[k]);
                readings[k] = reading_of(context, *run[k]);
                alike = is_note_or_rest(value.kind) && value.duration == written.duration &&
                        readings[k].exists() && readings[k].class_confidence >= SURE_CLASS;
            }
            if (!alike) {
                continue;
            }
            const bool bracketed = std::ranges::any_of(signs.threes, [&](const Detection* t) {
                return std::fabs(t->x1 - xa) <= s && std::fabs(t->x2 - xc) <= s;
            });
            const uint32_t step = written.duration / 3 * 2;
            const bool stepped = std::ranges::all_of(readings,
                                                     [](const TokenReading& r) {
                                                         return r.onset_confidence >= SURE_ONSET;
                                                     }) &&
                                 readings[1].onset_ticks >= readings[0].onset_ticks &&
                                 readings[1].onset_ticks - readings[0].onset_ticks == step &&
                                 readings[2].onset_ticks >= readings[1].onset_ticks &&
                                 readings[2].onset_ticks - readings[1].onset_ticks == step;
            if (bracketed || stepped) {
                for (const Detection* d : run) {
                    sets.triplets.insert(d->peak_rank);
                }
            }
        }
    }

    std::vector<const Detection*> pairable;
    for (const Detection* d : values) {
        if (!sets.triplets.contains(d->peak_rank)) {
            pairable.push_back(d);
        }
    }
    const bool compound =
        attributes.beats >= 6 && attributes.beats % 3 == 0 && attributes.beat_type >= 8;
    for (size_t i = 0; i + 1 < pairable.size(); ++i) {
        const Detection& a = *pairable[i];
        const Detection& b = *pairable[i + 1];
        const float xa = centre_x(a);
        const float xb = centre_x(b);
        const ValueReading va = written_value(a);
        const ValueReading vb = written_value(b);
        if (!(xb - xa >= s) || !is_note_or_rest(va.kind) || !is_note_or_rest(vb.kind) ||
            va.duration != vb.duration || va.duration == 0 || va.duration % 2 != 0) {
            continue;
        }
        const bool bracketed = std::ranges::any_of(signs.twos, [&](const Detection* t) {
            return std::fabs(t->x1 - xa) <= s && std::fabs(t->x2 - xb) <= s;
        });
        const bool numbered =
            compound && number_near((xa + xb) / 2.0f) &&
            std::ranges::none_of(signs.threes, [&](const Detection* t) {
                return std::fabs(t->x1 - xa) <= TUPLET_THREE_REACH * s && t->x2 >= xb;
            });
        if (bracketed || numbered) {
            sets.duplets.insert(a.peak_rank);
            sets.duplets.insert(b.peak_rank);
        }
    }
    return sets;
}

// Whether another value symbol within 0.33 x 0.25 spacings outscores `d` (or scores the same
// and comes earlier).
bool is_duplicate(std::span<const Detection* const> symbols, size_t index, float s) {
    const Detection& d = *symbols[index];
    for (size_t k = 0; k < symbols.size(); ++k) {
        const Detection& other = *symbols[k];
        if (k == index || !is_value(other) ||
            !(std::fabs(centre_x(other) - centre_x(d)) <= DUPLICATE_DX * s) ||
            !(std::fabs(centre_y(other) - centre_y(d)) <= DUPLICATE_DY * s)) {
            continue;
        }
        if (other.score > d.score || (other.score == d.score && k < index)) {
            return true;
        }
    }
    return false;
}

// A chord partner that confirms the extra dots the note's reading reads.
bool dots_confirmed(std::span<const Detection* const> symbols, const Detection& d,
                    const TokenReading& reading, const context::ContextReadings* context, float s) {
    for (const Detection* other : symbols) {
        if (other == &d || other->class_name != d.class_name || other->grace ||
            !(std::fabs(centre_x(*other) - centre_x(d)) <= PARTNER_DX * s) ||
            !(std::fabs(centre_y(*other) - centre_y(d)) >= PARTNER_DY * s)) {
            continue;
        }
        const TokenReading partner = reading_of(context, *other);
        if (readings_agree_on_chord(reading, partner) && partner.dots == reading.dots &&
            partner.dots_confidence >= SURE_DOTS) {
            return true;
        }
    }
    return false;
}

// The length of a value symbol.
uint32_t duration_of(std::span<const Detection* const> symbols, const Detection& d,
                     const ValueReading& written, const TokenReading& reading,
                     const beams::BeamDurationMap& beams, const TupletSets& tuplets,
                     const context::ContextReadings* context, uint32_t measure_length, float s) {
    if (written.kind == ValueKind::MeasureRest) {
        return measure_length;
    }
    uint32_t duration = written.duration;
    const bool reads_same_kind = (written.kind == ValueKind::Note && reading.category == 0) ||
                                 (written.kind == ValueKind::Rest && reading.category == 1);
    if (reading.exists() && d.score < SURE_SCORE && reading.class_confidence >= SURE_CLASS &&
        reads_same_kind) {
        duration = tokens::dotted_duration(reading.base_ticks, d.dots);
    }
    const bool triplet = tuplets.triplets.contains(d.peak_rank);
    const bool duplet = tuplets.duplets.contains(d.peak_rank);
    if (const auto beamed = beams.find(d.peak_rank); beamed != beams.end() && !triplet && !duplet) {
        duration = beamed->second;
    }
    if (written.kind == ValueKind::Note && reading.exists() && reading.dots > d.dots &&
        reading.dots_confidence >= SURE_DOTS && dots_confirmed(symbols, d, reading, context, s)) {
        duration = tokens::value_of_class(d.class_name, reading.dots).duration;
    }
    if (triplet && duration % 3 == 0) {
        duration = duration / 3 * 2;
    } else if (duplet && duration % 2 == 0) {
        duration = duration / 2 * 3;
    }
    return duration;
}

// The voice of a symbol. `rise` is how far above the staff's middle line it lies, in spaces.
uint16_t voice_of(const Detection& d, const TokenReading& reading, Pass mode, bool rest,
                  float rise) {
    if (mode == Pass::StemVoices) {
        // Two voices on one staff: the upper one's stems point up and its rests sit high, the
        // lower one's stems point down and its rests sit low. Other symbols read as plain.
        if (rest ? rise >= STEM_VOICE_REST_RISE : stem_clearly(d.stem_dist, STEM_UP)) {
            return 1;
        }
        if (rest ? rise <= -STEM_VOICE_REST_RISE : stem_clearly(d.stem_dist, STEM_DOWN)) {
            return 2;
        }
        mode = Pass::Plain;
    }
    const bool trusted = reading.exists() && reading.voice_confidence >= TRUSTED_VOICE;
    if (mode == Pass::Plain) {
        return d.voice_slot && d.voice_slot->confidence >= SURE_SLOT ? d.voice_slot->slot : 1;
    }
    if (d.voice_slot && d.voice_slot->confidence >= SURE_SLOT) {
        return !trusted || d.voice_slot->confidence >= TRUSTED_SLOT ? d.voice_slot->slot
                                                                    : reading.voice;
    }
    return trusted ? reading.voice : 1;
}

// The last event placed in a voice and how far the voice reaches.
struct VoiceState {
    const Detection* previous = nullptr;
    std::vector<const Detection*> heads; // the heads of the voice's last chord, `previous` first
    TokenReading reading;
    float x = 0.0f;
    uint32_t duration = 0;
    uint32_t start = 0;
    bool rest = false;
    uint32_t end = 0;
};

// The position of a notehead on its staff and how sure it is.
struct Position {
    int32_t steps = 0;
    float confidence = COMPUTED_POSITION;
    bool uncertain = false;
};

Position position_of(const Detection& d, float q) {
    Position position{static_cast<int32_t>(q)};
    if (!d.staff_position) {
        return position;
    }
    const int32_t g = d.staff_position->position;
    const float k = d.staff_position->confidence;
    const int32_t apart = std::abs(position.steps - g);
    if (k >= POSITION_ESTIMATE && apart <= 1) {
        position.steps = g;
        position.confidence = std::max(k, POSITION_FLOOR);
    } else if (apart > 1) {
        if (d.score >= PLACED_SCORE && std::abs(position.steps) > 7) {
            position.confidence = FAR_POSITION;
        } else {
            position.confidence = UNCERTAIN_POSITION;
            position.uncertain = true;
        }
    }
    return position;
}

// The alteration of an accidental placed just left of the note, marking it used; none when
// there is no such accidental.
std::optional<int8_t> own_accidental(std::span<const Detection* const> symbols, const Detection& d,
                                     float s, std::set<const Detection*>& used) {
    const float x = centre_x(d);
    const float y = centre_y(d);
    const Detection* best = nullptr;
    int8_t alter = 0;
    float best_cost = 0.0f;
    for (const Detection* a : symbols) {
        const auto* kind = std::ranges::find(ACCIDENTALS, a->class_name, &Accidental::name);
        if (kind == ACCIDENTALS.end() || used.contains(a)) {
            continue;
        }
        const float ax = centre_x(*a);
        const float dy = std::fabs(centre_y(*a) + kind->rise * s - y);
        if (!(ax >= x - ACCIDENTAL_FAR * s && ax <= x - ACCIDENTAL_NEAR * s) ||
            !(dy <= ACCIDENTAL_DY * s)) {
            continue;
        }
        const float cost = 2.0f * dy + (x - ax);
        if (best == nullptr || cost < best_cost) {
            best = a;
            best_cost = cost;
            alter = kind->alter;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    used.insert(best);
    return alter;
}

// Whether a head at staff position `p` (steps above the middle line) beyond the first ledger
// line shows that ledger line in the page's pixels: a row near it, between the head and the
// staff or through the head, dark across the head's width and a little beyond on both sides.
// A note glyph of a tempo mark, or a chord symbol's letter read as a head, stands clear of
// the staff with no ledger line under it. A page without its pixels shows nothing to judge:
// the head counts as placed.
bool shows_its_ledger_line(const page_core::PageImage& page, const Staff& staff, const Detection& d,
                           float p) {
    if (!page.holds_its_pixels() || page.width == 0 || page.height == 0) {
        return true;
    }
    const float s = staff.spacing;
    const float side = p > 0.0f ? 1.0f : -1.0f;
    const float ledger_y = staff.centre_y - side * 3.0f * s;
    const auto clamp_x = [&](float v) {
        return static_cast<int64_t>(std::clamp(v, 0.0f, static_cast<float>(page.width - 1)));
    };
    const auto clamp_y = [&](float v) {
        return static_cast<int64_t>(std::clamp(v, 0.0f, static_cast<float>(page.height - 1)));
    };
    const int64_t x0 = clamp_x(std::floor(d.x1 - LEDGER_REACH * s));
    const int64_t x1 = clamp_x(std::ceil(d.x2 + LEDGER_REACH * s));
    const int64_t y0 = clamp_y(std::floor(ledger_y - LEDGER_ROWS * s));
    const int64_t y1 = clamp_y(std::ceil(ledger_y + LEDGER_ROWS * s));
    if (x1 <= x0) {
        return true;
    }
    const auto at = [&](int64_t x, int64_t y) {
        return page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)];
    };
    uint8_t paper = 0;
    for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) {
            paper = std::max(paper, at(x, y));
        }
    }
    const int64_t columns = x1 - x0 + 1;
    for (int64_t y = y0; y <= y1; ++y) {
        int64_t dark = 0;
        for (int64_t x = x0; x <= x1; ++x) {
            const uint8_t v = at(x, y);
            if (v <= LEDGER_INK || int{v} + LEDGER_CONTRAST <= int{paper}) {
                ++dark;
            }
        }
        if (dark * 100 >= LEDGER_COVER_PERCENT * columns) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t middle_line_index(const model::Clef& clef) noexcept {
    int32_t base = 32;
    if (clef.sign == model::ClefSign::F) {
        base = 24;
    } else if (clef.sign == model::ClefSign::C) {
        base = 28;
    }
    return base + 6 + 7 * int32_t{clef.octave_change} - 2 * int32_t{clef.line};
}

model::Pitch pitch_of_index(int32_t index) noexcept {
    // Steps from C, as letters A = 0 .. G = 6.
    constexpr std::array<uint8_t, 7> LETTER_OF_STEP{2, 3, 4, 5, 6, 0, 1};
    const int32_t octave = index >= 0 ? index / 7 : -((-index + 6) / 7);
    const int32_t step = index - 7 * octave;
    return model::Pitch{LETTER_OF_STEP[static_cast<size_t>(step)], 0,
                        static_cast<int8_t>(std::clamp(octave, -128, 127))};
}

std::optional<model::SourceRegion> source_region(const page_core::PageImage& page,
                                                 const Detection& detection, uint64_t page_index) {
    const page_core::PageRect rect = page.transform.to_source_rect(
        page_core::PageRect{detection.x1, detection.y1, detection.x2, detection.y2});
    const auto width = static_cast<float>(page.transform.source_width);
    const auto height = static_cast<float>(page.transform.source_height);
    const auto unit = [](float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 1.0f); };
    const float left = unit(rect.x0 / width);
    const float top = unit(rect.y0 / height);
    const float right = unit(rect.x1 / width);
    const float bottom = unit(rect.y1 / height);
    const model::SourceRegion region{page_index, left, top, right - left, bottom - top};
    if (!region.is_valid()) {
        return std::nullopt;
    }
    return region;
}

bool key_read_from_an_accidental(std::span<const Detection* const> symbols, const Detection& sign,
                                 float spacing) {
    const std::optional<int8_t> key = tokens::key_of_class(sign.class_name);
    if (!key || (*key != 1 && *key != -1)) {
        return false;
    }
    return std::ranges::any_of(symbols, [&](const Detection* d) {
        const float gap = d->x1 - sign.x2;
        return written_value(*d).kind == ValueKind::Note && !d->grace &&
               gap >= -ACCIDENTAL_OVERLAP * spacing && gap <= ACCIDENTAL_GAP * spacing &&
               std::fabs(centre_y(*d) - centre_y(sign)) <= ACCIDENTAL_HEIGHT * spacing;
    });
}

std::vector<ReadEvent>
build_staff_events(const page_core::PageImage& page, uint64_t page_index, uint8_t staff_number,
                   const Staff& staff, const model::Attributes& attributes,
                   std::span<const Detection* const> symbols, const beams::BeamDurationMap& beams,
                   const context::ContextReadings* context, Pass mode, PageNotes& page_notes) {
    const float s = staff.spacing;
    const uint32_t measure_length = bar_length(attributes);
    const model::Clef clef = staff_number >= 1 && staff_number <= attributes.clefs.size()
                                 ? attributes.clefs[staff_number - 1]
                                 : model::Clef{};
    // A clef printed inside the measure changes the pitches from there on; so does a key
    // printed after the measure's first note or rest. Signs before it are the measure's own
    // opening signs, read into `attributes`.
    int32_t middle = middle_line_index(clef);
    int8_t fifths = attributes.key.fifths;
    const TupletSets tuplets = find_tuplets(symbols, attributes, s, context);

    std::vector<ReadEvent> events;
    std::vector<alignment::OnsetCandidate> candidates;
    std::vector<std::array<float, 3>> stems;
    std::map<uint16_t, VoiceState> voices;
    std::map<std::pair<uint8_t, int8_t>, int8_t> accidentals;
    std::set<const Detection*> used;

    for (size_t index = 0; index < symbols.size(); ++index) {
        const Detection& d = *symbols[index];
        const ValueReading written = written_value(d);
        if (written.kind == ValueKind::None) {
            if (const std::optional<model::Clef> changed = tokens::clef_of_class(d.class_name);
                changed && d.score >= CLEF_SCORE && !events.empty()) {
                middle = middle_line_index(*changed);
            }
            if (const std::optional<int8_t> key = tokens::key_of_class(d.class_name);
                key && d.score >= KEY_SCORE && !events.empty() &&
                !key_read_from_an_accidental(symbols, d, s)) {
                // The new key governs the notes after it, over the accidentals before.
                fifths = *key;
                accidentals.clear();
            }
            continue;
        }
        // Symbols standing clear of the staff are no notes or rests of it: a head beyond the
        // ledger lines without its ledger line (a tempo mark's note, a chord symbol), a rest
        // far outside.
        {
            const float p = (staff.centre_y - centre_y(d)) * 2.0f / s;
            if (written.kind == ValueKind::Note
                    ? std::fabs(p) > LEDGER_POSITION && !shows_its_ledger_line(page, staff, d, p)
                    : std::fabs(p) > FAR_REST_POSITION) {
                continue;
            }
        }
        if (d.grace) {
            page_notes.insert(model::PageNote::fixed(model::PageNote::Kind::GraceNotes));
            continue;
        }
        if (is_duplicate(symbols, index, s)) {
            continue;
        }
        const TokenReading reading = reading_of(context, d);
        const bool rest = written.kind != ValueKind::Note;
        const uint32_t duration =
            duration_of(symbols, d, written, reading, beams, tuplets, context, measure_length, s);
        const uint16_t voice = voice_of(d, reading, mode, rest, (staff.centre_y - centre_y(d)) / s);
        std::optional<uint32_t> hint;
        if (mode == Pass::VoiceFollowing && reading.exists() && reading.voice == voice &&
            reading.onset_confidence >= HINT_ONSET) {
            hint = reading.onset_ticks;
        }

        const float x = centre_x(d);
        VoiceState& state = voices[voice];
        bool chord = false;
        if (!rest && state.previous != nullptr && !state.rest &&
            !stems_part_voices(*state.previous, d)) {
            // A head under one of the chord's heads joins it: the chord's first head may be
            // one set beside the stem for a second, a head's width left of the others. So does
            // a head over one that makes a second with a head of the chord, read before it.
            const float dx = std::fabs(x - state.x);
            const auto second_to_chord = [&](const Detection& head) {
                return std::ranges::any_of(state.heads, [&](const Detection* in_chord) {
                    return heads_of_a_second(page, symbols, *in_chord, head, s);
                });
            };
            const auto under_a_head = [&] {
                return std::ranges::any_of(state.heads, [&](const Detection* head) {
                    return std::fabs(x - centre_x(*head)) < CLOSE_CHORD * s;
                });
            };
            const auto over_a_second = [&] {
                return std::ranges::any_of(symbols, [&](const Detection* other) {
                    return other != &d && !other->grace &&
                           written_value(*other).kind == ValueKind::Note &&
                           std::fabs(x - centre_x(*other)) < CLOSE_CHORD * s &&
                           std::ranges::find(state.heads, other) == state.heads.end() &&
                           second_to_chord(*other);
                });
            };
            // Cheaper tests first: a second's pixels are read only where the places do not decide.
            chord = under_a_head() || second_to_chord(d) || over_a_second() ||
                    (dx <= WIDE_CHORD * s && duration == state.duration &&
                     readings_agree_on_chord(state.reading, reading));
        }
        uint32_t start = chord ? state.start : state.end;
        if (!chord && hint && *hint > state.end &&
            base_core::saturating_add(*hint, duration) <= measure_length) {
            start = *hint;
        }
        state.end = std::max(state.end, base_core::saturating_add(start, duration));
        if (chord) {
            state.heads.push_back(&d);
        } else {
            state.previous = &d;
            state.heads.assign(1, &d);
            state.reading = reading;
            state.x = x;
            state.duration = duration;
            state.start = start;
            state.rest = rest;
        }

        ReadEvent event;
        event.region = source_region(page, d, page_index);
        event.start = start;
        event.duration = duration;
        event.voice = voice;
        event.staff_number = staff_number;
        if (rest) {
            event.rest_marker = REST_MARKER;
            event.confidence = d.score;
            event.reason = d.score < CONFIDENT ? REASON_FAINT_REST : REASON_CONFIDENT;
        } else {
            const float p = (staff.centre_y - centre_y(d)) * 2.0f / s;
            if (!(std::fabs(p) <= MAX_POSITION)) {
                page_notes.insert(model::PageNote::fixed(model::PageNote::Kind::UnplacedNotehead));
                continue;
            }
            const float q = std::clamp(std::round(p), -128.0f, 127.0f);
            const Position position = position_of(d, q);
            model::Pitch pitch = pitch_of_index(middle + position.steps);
            if (!pitch.is_midi_playable()) {
                page_notes.insert(model::PageNote::fixed(model::PageNote::Kind::UnplacedNotehead));
                continue;
            }
            event.confidence = std::min(d.score, position.confidence);
            event.reason = position.uncertain             ? REASON_POSITION
                           : event.confidence < CONFIDENT ? REASON_FAINT_NOTE
                                                          : REASON_CONFIDENT;
            const std::pair<uint8_t, int8_t> place{pitch.step, pitch.octave};
            if (const std::optional<int8_t> own = own_accidental(symbols, d, s, used)) {
                accidentals[place] = *own;
                pitch.alter = *own;
                event.accidental_printed = true;
            } else if (const auto remembered = accidentals.find(place);
                       remembered != accidentals.end()) {
                pitch.alter = remembered->second;
            } else {
                pitch.alter = model::Key::alter_for_step(fifths, pitch.step);
            }
            event.pitch = pitch;
        }
        events.push_back(event);
        candidates.push_back({reading, x});
        stems.push_back(d.stem_dist);
    }

    if (context != nullptr) {
        alignment::align_onsets(events, candidates, measure_length, ALIGNMENT_TOLERANCE * s);
        if (mode == Pass::VoiceFollowing) {
            voices::share_two_stem_notes(events, stems, measure_length);
        }
    }
    meter::raise_complete_voices(events, measure_length);
    return events;
}

namespace {

// The other values a note's sources give it: its class, the context's reading and the beams
// counted on the image, and one beam more or less than counted. A note with dots or in a
// tuplet keeps its value.
std::vector<uint32_t> other_values(const Detection& d, const beams::BeamDurationMap& beams,
                                   const context::ContextReadings* context) {
    std::vector<uint32_t> values;
    const ValueReading written = written_value(d);
    if (written.kind != ValueKind::Note || d.grace || d.dots != 0) {
        return values;
    }
    values.push_back(written.duration);
    const TokenReading reading = reading_of(context, d);
    if (reading.exists() && reading.category == 0 && reading.dots == 0) {
        values.push_back(reading.base_ticks);
    }
    if (const auto beamed = beams.find(d.peak_rank); beamed != beams.end()) {
        values.push_back(beamed->second);
        values.push_back(beamed->second * 2);
        values.push_back(beamed->second / 2);
    }
    std::erase_if(values, [](uint32_t v) { return v < MIN_REPAIR_VALUE || v > MAX_REPAIR_VALUE; });
    std::ranges::sort(values);
    const auto [first, last] = std::ranges::unique(values);
    values.erase(first, last);
    return values;
}

// The values of one flag more and one fewer than a note's class, for a note a quarter or shorter
// with no dots, no beams counted and no grace.
std::vector<uint32_t> flag_changes(const Detection& d, const beams::BeamDurationMap& beams) {
    const ValueReading written = written_value(d);
    if (written.kind != ValueKind::Note || d.grace || d.dots != 0 || written.duration > 480 ||
        beams.contains(d.peak_rank)) {
        return {};
    }
    std::vector<uint32_t> values{written.duration / 2, written.duration * 2};
    std::erase_if(values, [](uint32_t v) { return v < MIN_REPAIR_VALUE || v > MAX_REPAIR_VALUE; });
    return values;
}

// Runs of three values alike that were not read as a triplet (no bracket, no onsets read in
// thirds): those under a tuplet number, or with `unnumbered` those under none.
std::vector<Run> unread_triplets(std::span<const Detection* const> symbols, const TupletSets& read,
                                 float s, bool unnumbered,
                                 const context::ContextReadings* context) {
    const TupletSigns signs = tuplet_signs(symbols);
    std::vector<Run> runs = spaced_runs(value_symbols(symbols), s, context);
    std::erase_if(runs, [&](const Run& run) { return numbered(run, signs, s) == unnumbered; });
    // A bracket drawn over other notes of the measure marks the triplet there.
    if (unnumbered && !signs.threes.empty()) {
        std::erase_if(runs, [&](const Run& run) { return !bracketed(run, signs, s); });
    }
    std::erase_if(runs, [&](const Run& run) {
        const ValueReading first = written_value(*run[0]);
        return !std::ranges::all_of(run, [&](const Detection* d) {
            const ValueReading value = written_value(*d);
            return is_note_or_rest(value.kind) && value.duration == first.duration &&
                   value.duration % 3 == 0 && d->dots == 0 &&
                   !read.triplets.contains(d->peak_rank) && !read.duplets.contains(d->peak_rank);
        });
    });
    return runs;
}

// Whether three notes of `third` ticks follow each other from an onset on a multiple of their
// span, as a triplet does.
bool triplet_on_its_beat(std::span<const ReadEvent> events, uint32_t third) {
    const auto note_at = [&](uint32_t start) {
        return std::ranges::any_of(events, [&](const ReadEvent& e) {
            return !e.is_rest() && e.duration == third && e.start == start;
        });
    };
    return std::ranges::any_of(events, [&](const ReadEvent& e) {
        return !e.is_rest() && e.duration == third && e.start % (3 * third) == 0 &&
               note_at(e.start + third) && note_at(e.start + 2 * third);
    });
}

// A chord's heads hang from one stem and last as long as each other, but each head's value is
// read on its own (a beam counted once too often at one head). Where a chord's notes were read
// with different values, they all take the one their voice goes on from: the start of the
// voice's next event, or the measure's end where the chord ends the voice. When no head's value
// does, the chord stays as read.
void give_chords_one_value(std::vector<ReadEvent>& events, uint32_t measure_length) {
    for (size_t i = 0; i < events.size(); ++i) {
        const ReadEvent& lead = events[i];
        if (lead.is_rest()) {
            continue;
        }
        const auto same_voice = [&](const ReadEvent& e) {
            return e.staff_number == lead.staff_number && e.voice == lead.voice;
        };
        const auto in_chord = [&](const ReadEvent& e) {
            return !e.is_rest() && same_voice(e) && e.start == lead.start;
        };
        const bool mixed = std::ranges::any_of(
            events, [&](const ReadEvent& e) { return in_chord(e) && e.duration != lead.duration; });
        if (!mixed) {
            continue;
        }
        uint32_t next = measure_length;
        for (const ReadEvent& e : events) {
            if (same_voice(e) && e.start > lead.start) {
                next = std::min(next, e.start);
            }
        }
        if (next <= lead.start) {
            continue;
        }
        const uint32_t value = next - lead.start;
        if (std::ranges::none_of(
                events, [&](const ReadEvent& e) { return in_chord(e) && e.duration == value; })) {
            continue;
        }
        for (ReadEvent& e : events) {
            if (in_chord(e)) {
                e.duration = value;
            }
        }
    }
}

// The measure's events as read and, where they leave it unfilled, repaired.
std::vector<ReadEvent> read_staff_values(const page_core::PageImage& page, uint64_t page_index,
                                         uint8_t staff_number, const Staff& staff,
                                         const model::Attributes& attributes,
                                         std::span<const Detection* const> symbols,
                                         const context::ContextReadings* context,
                                         PageNotes& page_notes) {
    const beams::BeamDurationMap beams = beams::beam_durations(page, staff, symbols);
    const uint32_t measure_length = bar_length(attributes);
    Pass mode = Pass::Plain;
    std::vector<ReadEvent> events =
        build_staff_events(page, page_index, staff_number, staff, attributes, symbols, beams,
                           context, Pass::Plain, page_notes);
    if (context != nullptr) {
        std::set<uint16_t> read_voices;
        for (const Detection* d : symbols) {
            if (d->grace || !is_value(*d)) {
                continue;
            }
            const TokenReading reading = context->token(d->peak_rank);
            if (reading.exists() && reading.voice_confidence >= CONFIDENT_VOICE) {
                read_voices.insert(reading.voice);
            }
        }
        if (read_voices.size() >= 2) {
            std::vector<ReadEvent> following =
                build_staff_events(page, page_index, staff_number, staff, attributes, symbols,
                                   beams, context, Pass::VoiceFollowing, page_notes);
            if (!(voices::measure_fill_cost(events, measure_length) <
                  voices::measure_fill_cost(following, measure_length))) {
                events = std::move(following);
                mode = Pass::VoiceFollowing;
            }
        }
    }
    if (voices::measure_fill_cost(events, measure_length) == 0) {
        return events;
    }
    // Two voices read as one, or parted wrongly: parted by their stems, they fill the measure.
    std::vector<ReadEvent> parted =
        build_staff_events(page, page_index, staff_number, staff, attributes, symbols, beams,
                           context, Pass::StemVoices, page_notes);
    if (voices::measure_fill_cost(parted, measure_length) == 0) {
        return parted;
    }
    // The voices do not fill the measure. When exactly one note, taking another value its
    // sources give it, makes them fill it exactly, that note's value was misread; three notes
    // under a tuplet number read as a triplet count as one such change. Where several notes
    // would each fill it, the one whose new value the context reads is taken, if it is the
    // only such one. When none fills it, three notes alike under no number may be a triplet
    // whose number was missed, where they then start on a beat of their span.
    std::vector<ReadEvent> repair;
    size_t repairs = 0;
    const auto filled = [&](const beams::BeamDurationMap& trial,
                            std::optional<uint32_t> triplet_third =
                                std::nullopt) -> std::optional<std::vector<ReadEvent>> {
        std::vector<ReadEvent> again =
            build_staff_events(page, page_index, staff_number, staff, attributes, symbols, trial,
                               context, mode, page_notes);
        if (voices::measure_fill_cost(again, measure_length) != 0 ||
            (triplet_third && !triplet_on_its_beat(again, *triplet_third))) {
            return std::nullopt;
        }
        return again;
    };
    const auto fills = [&](const beams::BeamDurationMap& trial,
                           std::optional<uint32_t> triplet_third = std::nullopt) {
        std::optional<std::vector<ReadEvent>> again = filled(trial, triplet_third);
        if (!again) {
            return false;
        }
        repair = std::move(*again);
        ++repairs;
        return true;
    };
    // The one note whose value, taken from `values_of` it, fills the measure: each note's first
    // such value, and of several notes the only one whose value the context reads. Several
    // notes and no such one count as two repairs.
    const auto single_change = [&](const auto& values_of) {
        std::vector<std::pair<std::vector<ReadEvent>, bool>> changes;
        for (const Detection* d : symbols) {
            for (const uint32_t value : values_of(*d)) {
                beams::BeamDurationMap trial = beams;
                trial[d->peak_rank] = value;
                if (std::optional<std::vector<ReadEvent>> again = filled(trial)) {
                    const TokenReading reading = reading_of(context, *d);
                    const bool read_so =
                        reading.exists() && reading.category == 0 && reading.base_ticks == value;
                    changes.emplace_back(std::move(*again), read_so);
                    break;
                }
            }
        }
        if (changes.size() > 1) {
            std::erase_if(changes, [](const auto& change) { return !change.second; });
            if (changes.size() != 1) {
                repairs = 2;
                return;
            }
        }
        if (changes.size() == 1) {
            repair = std::move(changes.front().first);
            repairs = 1;
        }
    };
    single_change([&](const Detection& d) { return other_values(d, beams, context); });
    if (repairs > 1) {
        return events;
    }
    const TupletSets read = find_tuplets(symbols, attributes, staff.spacing, context);
    const auto as_triplet = [](const Run& run, beams::BeamDurationMap& trial) {
        const uint32_t third = written_value(*run[0]).duration / 3 * 2;
        for (const Detection* d : run) {
            trial[d->peak_rank] = third;
        }
        return third;
    };
    const auto try_triplets = [&](const std::vector<Run>& runs, bool unnumbered) {
        for (const Run& run : runs) {
            beams::BeamDurationMap trial = beams;
            const uint32_t third = as_triplet(run, trial);
            fills(trial, unnumbered ? std::optional(third) : std::nullopt);
            if (repairs > 1) {
                return;
            }
        }
    };
    const std::vector<Run> numbered = unread_triplets(symbols, read, staff.spacing, false, context);
    try_triplets(numbered, false);
    if (repairs == 0) {
        // Several triplets under numbers, none of which fills the measure alone: all of them
        // together, where no two share a note, count as one change.
        std::set<uint64_t> members;
        beams::BeamDurationMap trial = beams;
        bool apart = numbered.size() >= 2;
        for (const Run& run : numbered) {
            for (const Detection* d : run) {
                apart = apart && members.insert(d->peak_rank).second;
            }
            as_triplet(run, trial);
        }
        if (apart) {
            fills(trial);
        }
    }
    if (repairs == 0) {
        // A tuplet number the detector missed: three notes alike under no number.
        try_triplets(unread_triplets(symbols, read, staff.spacing, true, context), true);
    }
    if (repairs == 0) {
        // Last, a flag the detector missed or read where none is drawn: a note no beam joins,
        // a quarter or shorter, one flag more or less than its class.
        single_change([&](const Detection& d) { return flag_changes(d, beams); });
    }
    return repairs == 1 ? repair : events;
}

} // namespace

std::vector<ReadEvent> read_staff_measure(const page_core::PageImage& page, uint64_t page_index,
                                          uint8_t staff_number, const Staff& staff,
                                          const model::Attributes& attributes,
                                          std::span<const Detection* const> symbols,
                                          const context::ContextReadings* context,
                                          PageNotes& page_notes) {
    std::vector<ReadEvent> events = read_staff_values(page, page_index, staff_number, staff,
                                                      attributes, symbols, context, page_notes);
    give_chords_one_value(events, bar_length(attributes));
    return events;
}

} // namespace omr_core::lumerra::notes
