#include "omr_core/engine/lumerra/read/measures.hpp"

#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"
#include "omr_core/engine/lumerra/notes/note_building.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/read/key_signs.hpp"
#include "omr_core/engine/lumerra/read/measure_window.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"
#include "omr_core/engine/lumerra/tokens/class_names.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace omr_core::lumerra::read {
namespace {

using Kind = model::PageNote::Kind;

constexpr float NOTED_SCORE = 0.55f;
constexpr float SIGN_SCORE = 0.4f;
// Clefs are taken from this score on: a clef class the detector learnt from fewer pages (the C
// clefs), and the smaller clef of a change inside a staff, can come out fainter than
// SIGN_SCORE where they are plainly printed.
constexpr float CLEF_SCORE = 0.25f;
// A system's clef begins within this many spaces of its staff's start; read from
// SURE_OPENING_CLEF on, its box is where it is printed.
constexpr float SYSTEM_CLEF_REACH = 3.0f;
constexpr float SURE_OPENING_CLEF = 0.5f;
// A key at a system's start, where keys are printed again, is taken from this score on when
// the page's other evidence agrees or is silent.
constexpr float SYSTEM_KEY_SCORE = 0.25f;
constexpr uint16_t DIVISIONS = 480;
constexpr model::TimeSignature COMMON_TIME{4, 4};

constexpr std::array<std::string_view, 5> READ_ACCIDENTALS{
    "accid_flat", "accid_dflat", "accid_sharp", "accid_dsharp", "accid_natural"};

void raise(PageNotes& notes, Kind kind) {
    notes.insert(model::PageNote::fixed(kind));
}

std::optional<Kind> note_of_detection(std::string_view name) {
    if (name.starts_with("tuplet")) {
        return Kind::TupletTiming;
    }
    if (name.starts_with("ending_") || name.starts_with("repeatMark_") || name == "multiRpt" ||
        name == "mRpt") {
        return Kind::EndingsAndNavigation;
    }
    if (name.starts_with("octave_")) {
        return Kind::OctaveSigns;
    }
    if (name.starts_with("accid_")) {
        return std::ranges::find(READ_ACCIDENTALS, name) == READ_ACCIDENTALS.end()
                   ? std::optional(Kind::Accidental)
                   : std::nullopt;
    }
    if (name == "note_x" || name == "rest_x" || name == "multiRest" || name == "meterSig_x") {
        return Kind::UnreadRhythm;
    }
    return std::nullopt;
}

// A key signature's signs stand about a spacing apart, so its box tells their count too.
constexpr float KEY_SIGN_WIDTH = 0.97f; // spacings

// What a key signature's detection shows: its class's key, or one sign more or fewer where
// the signs counted in the page's pixels say so and the box is as wide as that count, not the
// class's; and the count itself. The detector's classes of neighbouring keys look alike; the
// stems it has missed or added are plain in the pixels.
struct KeySignReading {
    std::optional<int8_t> key;
    std::optional<int> counted;
};

KeySignReading read_key_sign(const page_core::PageImage& page, const StaffSymbols& staff,
                             const Detection& d) {
    const std::optional<int8_t> key = tokens::key_of_class(d.class_name);
    if (!key || *key == 0 || !(staff.staff.spacing > 0.0f)) {
        return {key, std::nullopt};
    }
    const int named = std::abs(int{*key});
    const std::optional<int> counted = counted_key_signs(page, staff, d, *key > 0);
    if (!counted || std::abs(*counted - named) != 1) {
        return {key, counted};
    }
    const float width = (d.x2 - d.x1) / (KEY_SIGN_WIDTH * staff.staff.spacing);
    if (!(std::abs(static_cast<float>(*counted) - width) <
          std::abs(static_cast<float>(named) - width))) {
        return {key, counted};
    }
    return {static_cast<int8_t>(*key > 0 ? *counted : -*counted), counted};
}

// The signs one staff's attribute zone shows. Of keys and meters a later sign replaces an
// earlier one. So does a clef: a system's clef may be followed by the clef its first bar
// changes to; of clefs read over one another, one sign read twice, the likeliest is taken.
struct OpeningSigns {
    std::optional<model::Clef> clef;
    std::optional<int8_t> key;
    float key_score = 0.0f; // the score of the key's detection
    std::optional<model::TimeSignature> meter;
};

OpeningSigns opening_signs(const page_core::PageImage& page, const StaffSymbols& staff,
                           std::span<const Detection* const> zone) {
    OpeningSigns signs;
    const Detection* clef_read = nullptr;
    for (const Detection* d : zone) {
        const auto clef = tokens::clef_of_class(d->class_name);
        const float least = clef ? CLEF_SCORE : SIGN_SCORE;
        if (!(d->score >= least)) {
            continue;
        }
        if (clef &&
            (clef_read == nullptr || d->x1 >= clef_read->x2 || d->score >= clef_read->score)) {
            // The small "8" of a smaller clef after it is easily missed: the same clef without
            // its octave mark restates the clef read before it.
            const bool same_but_mark = signs.clef && clef->octave_change == 0 &&
                                       clef->sign == signs.clef->sign &&
                                       clef->line == signs.clef->line;
            if (!same_but_mark) {
                signs.clef = clef;
            }
            clef_read = d;
        }
        if (const auto key = read_key_sign(page, staff, *d).key) {
            signs.key = key;
            signs.key_score = d->score;
        }
        if (const auto meter = tokens::meter_of_class(d->class_name)) {
            signs.meter = meter;
        }
    }
    return signs;
}

// The clefs a staff shows, from the score clefs are taken at.
std::vector<const Detection*> clefs_shown(const StaffSymbols& staff) {
    std::vector<const Detection*> clefs;
    std::ranges::copy_if(staff.detections, std::back_inserter(clefs), [](const Detection* d) {
        return tokens::clef_of_class(d->class_name) && d->score >= CLEF_SCORE;
    });
    return clefs;
}

// Whether a clef stands where a system's clef does, at its staff's start.
bool at_staff_start(const StaffSymbols& staff, const Detection& clef) {
    return clef.x1 <= staff.staff.left + SYSTEM_CLEF_REACH * staff.staff.spacing;
}

// Whether every staff of a system opens with a clef read surely, at its start.
bool opens_with_sure_clefs(const systems::System& system) {
    return std::ranges::all_of(system.staves, [](const StaffSymbols& staff) {
        return std::ranges::any_of(clefs_shown(staff), [&](const Detection* d) {
            return d->score >= SURE_OPENING_CLEF && at_staff_start(staff, *d);
        });
    });
}

// The clef staff `k` of the first system opens with where the detector missed it: the clef a
// later system's same staff opens with, a staff's clef being restated at every system's start,
// taken from the first system after it that shows a clef on that staff. None when the first
// system shows one (a change inside it, or a courtesy clef at its end, makes the next system
// open with another clef), or when the first clef shown after it does not stand at its staff's
// start.
std::optional<model::Clef> clef_restated_later(std::span<const systems::System> systems, size_t k) {
    if (systems.empty() || k >= systems[0].staves.size() ||
        !clefs_shown(systems[0].staves[k]).empty()) {
        return std::nullopt;
    }
    for (const systems::System& system : systems.subspan(1)) {
        if (system.staves.size() != systems[0].staves.size()) {
            return std::nullopt;
        }
        const StaffSymbols& staff = system.staves[k];
        const std::vector<const Detection*> clefs = clefs_shown(staff);
        if (clefs.empty()) {
            continue;
        }
        const Detection* opening = nullptr;
        for (const Detection* d : clefs) {
            if (at_staff_start(staff, *d) && (opening == nullptr || d->score > opening->score)) {
                opening = d;
            }
        }
        return opening != nullptr ? tokens::clef_of_class(opening->class_name) : std::nullopt;
    }
    return std::nullopt;
}

// The key a system announces past its last barline (a courtesy key for the next system),
// read from its detections there; none when it shows none.
std::optional<int8_t> announced_key(const systems::System& system) {
    if (system.barlines.empty()) {
        return std::nullopt;
    }
    const float last = system.barlines.back().x;
    std::optional<int8_t> key;
    for (const StaffSymbols& staff : system.staves) {
        for (const Detection* d : staff.detections) {
            if (centre_x(*d) > last && d->score >= SIGN_SCORE) {
                if (const auto read = tokens::key_of_class(d->class_name)) {
                    key = read;
                }
            }
        }
    }
    return key;
}

// The key a system prints inside its music, past its opening signs and before its last
// barline (a key change in mid-system); none when it prints none.
std::optional<int8_t> key_inside_system(const systems::System& system) {
    if (system.barlines.size() < 2) {
        return std::nullopt;
    }
    const float first = system.barlines.front().x;
    const float last = system.barlines.back().x;
    std::optional<int8_t> key;
    for (const StaffSymbols& staff : system.staves) {
        const MeasureWindow opening = measure_window(staff, first, system.barlines[1].x);
        for (const Detection* d : staff.detections) {
            const float x = centre_x(*d);
            if (x > first && x < last && d->score >= SIGN_SCORE &&
                std::ranges::find(opening.attribute_zone, d) == opening.attribute_zone.end() &&
                !notes::key_read_from_an_accidental(staff.detections, *d, staff.staff.spacing)) {
                if (const auto read = tokens::key_of_class(d->class_name)) {
                    key = read;
                }
            }
        }
    }
    return key;
}

// Whether a system plainly opens with no key signature: every staff shows its clef and no
// sign's stroke after it.
bool shows_no_key_at_start(const page_core::PageImage& page, const systems::System& system) {
    if (system.barlines.size() < 2 || system.staves.empty()) {
        return false;
    }
    return std::ranges::all_of(system.staves, [&](const StaffSymbols& staff) {
        return no_key_after_clef(page, staff, system.barlines[0].x, system.barlines[1].x) ==
               std::optional<bool>(true);
    });
}

// The key signatures the page's systems show at their starts, read together. The detector
// gives a key of many accidentals a lower score than a single sign needs, or names one
// accidental too many or too few on one system, but each system repeats the key: the
// scores each key gets at the systems' starts are added up. The systems show a key when the
// largest sum is at least what one sign needs; which key is then weighed with the sums of
// the keys one accidental away, since a misread count lands next to the right one. A sign's
// box also counts, at half its score, for the key one sign away that its width points to.
// Where most of a key's detections on the page have their signs counted in the pixels, and
// most of those counts agree on one sign more or fewer, that count is the key the page shows.
// A key changes between systems where a system announces one past its end or prints another
// than it opens with inside its music, or where two systems' starts plainly show keys two or
// more signs apart, or one a key and the other none: the sums run over the systems up to such
// a change only, so that a later key does not stand in for an earlier one.
class SystemStartKeys {
public:
    SystemStartKeys(const page_core::PageImage& page, std::span<const systems::System> systems)
        : weights_(systems.size() + 1), to_end_(systems.size() + 1) {
        // weights_[i] holds the sums over systems i.. to the next change of key, to_end_[i]
        // those to the page's end.
        shown_.resize(systems.size());
        std::optional<int8_t> next_plain;
        for (size_t i = systems.size(); i-- > 0;) {
            const systems::System& system = systems[i];
            Weights own = start_weights(page, system);
            std::optional<int8_t> plain = strongest(own, SIGN_SCORE);
            shown_[i] = strongest(own, SYSTEM_KEY_SCORE);
            if (!shown_[i] && shows_no_key_at_start(page, system)) {
                // A start that plainly shows no key counts as one sign's score for none, and
                // the keys of later systems are not its own.
                own[MOST_FIFTHS] += SIGN_SCORE;
                plain = int8_t{0};
                shown_[i] = int8_t{0};
            }
            const std::optional<int8_t> inside = key_inside_system(system);
            const bool joined = i + 1 < systems.size() && plain != int8_t{0} &&
                                !announced_key(system) && !(inside && plain && *inside != *plain) &&
                                !apart(plain, next_plain);
            next_plain = plain;
            weights_[i] = joined ? weights_[i + 1] : Weights{};
            to_end_[i] = to_end_[i + 1];
            for (size_t k = 0; k < own.size(); ++k) {
                weights_[i][k] += own[k];
                to_end_[i][k] += own[k];
            }
        }
    }

    // The key that the starts of system `first` and the later ones up to a change of key
    // show together.
    std::optional<int8_t> from(size_t first) const { return chosen(weights_[first]); }

    // The key that the starts of system `first` and every later one show together.
    std::optional<int8_t> to_end(size_t first) const { return chosen(to_end_[first]); }

    // Two readings show different keys, not one key misread: keys two or more signs apart, or
    // a key and none.
    static bool apart(std::optional<int8_t> a, std::optional<int8_t> b) {
        return a && b && (std::abs(*a - *b) >= 2 || (*a == 0) != (*b == 0));
    }

    // Whether system `index` plainly opens with no key signature.
    bool opens_without_key(size_t index) const { return shown_[index] == int8_t{0}; }

    // The key system `index` opens with, read at its start alone: from its detections or, where
    // it plainly shows none, 0.
    std::optional<int8_t> shown(size_t index) const { return shown_[index]; }

    // Whether the system after `index` opens in a third key, neither `key` nor `running`: the
    // key changed at `index` and changes again there, no sign misread at `index`.
    bool changes_again(size_t index, int8_t key, int8_t running) const {
        if (index + 1 >= shown_.size()) {
            return false;
        }
        const std::optional<int8_t> next =
            from(index + 1).or_else([&] { return shown(index + 1); });
        return next && *next != key && *next != running;
    }

    // The key the page shows where its detections read `key`: one sign more or fewer where
    // the pixels count that on most of them.
    int8_t corrected(int8_t key) const {
        if (key == 0 || key < -MOST_FIFTHS || key > MOST_FIFTHS) {
            return key;
        }
        const Tally& tally = tallies_[static_cast<size_t>(key + MOST_FIFTHS)];
        if (tally.counted < 2 || static_cast<float>(tally.counted) <
                                     COUNTED_SHARE * static_cast<float>(tally.detections)) {
            return key;
        }
        const auto most = std::ranges::max_element(tally.counts);
        const auto signs = static_cast<int>(most - tally.counts.begin());
        if (static_cast<float>(*most) < AGREED_SHARE * static_cast<float>(tally.counted) ||
            std::abs(signs - std::abs(int{key})) != 1) {
            return key;
        }
        return static_cast<int8_t>(key > 0 ? signs : -signs);
    }

private:
    static constexpr float COUNTED_SHARE = 0.75f; // of a key's detections counted in the pixels
    static constexpr float AGREED_SHARE = 0.75f;  // of those counts on one number of signs
    static constexpr int8_t MOST_FIFTHS = 7;
    static constexpr float NEIGHBOUR_SHARE = 0.6f;
    static constexpr float WIDTH_SHARE = 0.5f;

    // The key with as many signs as the detection's box is wide for, when that is one sign
    // more or fewer than its class names: the misread count the box points to.
    static std::optional<int8_t> key_as_wide(const Detection& d, int8_t key, const Staff& staff) {
        const int signs = std::abs(int{key});
        if (signs == 0 || !(staff.spacing > 0.0f)) {
            return std::nullopt;
        }
        const float width = (d.x2 - d.x1) / (KEY_SIGN_WIDTH * staff.spacing);
        if (!(width >= 0.5f && width < static_cast<float>(MOST_FIFTHS) + 0.5f)) {
            return std::nullopt;
        }
        const auto wide = static_cast<int>(std::lround(width));
        if (std::abs(wide - signs) != 1) {
            return std::nullopt;
        }
        return static_cast<int8_t>(key > 0 ? wide : -wide);
    }

    using Weights = std::array<float, 2 * MOST_FIFTHS + 1>;

    // The key the sums show: none below one sign's score, else weighed with its neighbours.
    std::optional<int8_t> chosen(const Weights& weights) const {
        const auto best = std::ranges::max_element(weights);
        if (!(*best >= SIGN_SCORE)) {
            return std::nullopt;
        }
        if (best == weights.begin() + MOST_FIFTHS) {
            return int8_t{0};
        }
        size_t choice = 0;
        float choice_weight = -1.0f;
        for (size_t k = 0; k < weights.size(); ++k) {
            if (k == size_t{MOST_FIFTHS}) {
                continue;
            }
            const float below = k > 0 ? weights[k - 1] : 0.0f;
            const float above = k + 1 < weights.size() ? weights[k + 1] : 0.0f;
            const float weight = weights[k] + NEIGHBOUR_SHARE * (below + above);
            if (weight > choice_weight) {
                choice = k;
                choice_weight = weight;
            }
        }
        return corrected(static_cast<int8_t>(static_cast<int>(choice) - MOST_FIFTHS));
    }

    // The scores each key gets at one system's start, its detections tallied for the page.
    Weights start_weights(const page_core::PageImage& page, const systems::System& system) {
        Weights weights{};
        if (system.barlines.size() < 2) {
            return weights;
        }
        for (const StaffSymbols& staff : system.staves) {
            const MeasureWindow window =
                measure_window(staff, system.barlines[0].x, system.barlines[1].x);
            for (const Detection* d : window.attribute_zone) {
                const KeySignReading reading = read_key_sign(page, staff, *d);
                const std::optional<int8_t> key = reading.key;
                if (key && *key >= -MOST_FIFTHS && *key <= MOST_FIFTHS && d->score > 0.0f &&
                    d->score <= 1.0f) {
                    Tally& tally = tallies_[static_cast<size_t>(*key + MOST_FIFTHS)];
                    ++tally.detections;
                    if (reading.counted) {
                        ++tally.counted;
                        ++tally.counts[static_cast<size_t>(*reading.counted)];
                    }
                    weights[static_cast<size_t>(*key + MOST_FIFTHS)] += d->score;
                    if (const std::optional<int8_t> wide = key_as_wide(*d, *key, staff.staff)) {
                        weights[static_cast<size_t>(*wide + MOST_FIFTHS)] += WIDTH_SHARE * d->score;
                    }
                }
            }
        }
        return weights;
    }

    // The key of the largest score, when that is at least `least`.
    static std::optional<int8_t> strongest(const Weights& weights, float least) {
        const auto best = std::ranges::max_element(weights);
        if (!(*best >= least)) {
            return std::nullopt;
        }
        return static_cast<int8_t>(static_cast<int>(best - weights.begin()) - MOST_FIFTHS);
    }

    std::vector<Weights> weights_;
    std::vector<Weights> to_end_;
    // Per system, the key its start shows, faintly or plainly (0: plainly none), if any.
    std::vector<std::optional<int8_t>> shown_;
    // Per key read, over the page: its detections, how many were counted, and to what.
    struct Tally {
        int detections = 0;
        int counted = 0;
        std::array<int, MOST_FIFTHS + 1> counts{};
    };
    std::array<Tally, 2 * MOST_FIFTHS + 1> tallies_{};
};

// The last sign of a kind printed in a measure after its opening signs (the attribute zone),
// as note building reads it (`read` gives the sign of a class name, or none), from the score
// `least` on; none when the measure prints none.
template <typename Read>
auto last_sign_after_opening(const MeasureWindow& window, Read read, float least)
    -> decltype(read(*window.symbols.front())) {
    const Detection* const* zone_end = window.attribute_zone.data() + window.attribute_zone.size();
    decltype(read(*window.symbols.front())) last;
    for (const Detection* const& d : window.symbols) {
        if (&d < zone_end && &d >= window.attribute_zone.data()) {
            continue;
        }
        if (d->score >= least) {
            if (const auto sign = read(*d)) {
                last = sign;
            }
        }
    }
    return last;
}

std::optional<model::Clef> clef_after_opening(const MeasureWindow& window) {
    return last_sign_after_opening(
        window, [](const Detection& d) { return tokens::clef_of_class(d.class_name); }, CLEF_SCORE);
}

std::optional<int8_t> key_after_opening(const MeasureWindow& window, float spacing) {
    return last_sign_after_opening(
        window,
        [&](const Detection& d) -> std::optional<int8_t> {
            if (notes::key_read_from_an_accidental(window.symbols, d, spacing)) {
                return std::nullopt;
            }
            return tokens::key_of_class(d.class_name);
        },
        SIGN_SCORE);
}

bool has_any(const model::AttributesChange& change) {
    return change != model::AttributesChange{};
}

uint64_t fitting_measures(const PageReading& reading) {
    return reading.measures.size() - meter::count_misfit_measures(reading.measures);
}

} // namespace

PageNotes detection_notes(std::span<const Detection> detections) {
    PageNotes notes;
    for (const Detection& d : detections) {
        if (!(d.score >= NOTED_SCORE)) {
            continue;
        }
        if (const std::optional<Kind> kind = note_of_detection(d.class_name)) {
            raise(notes, *kind);
        }
    }
    return notes;
}

std::expected<PageReading, LumerraError>
build_measures(const page_core::PageImage& page, uint64_t page_index,
               std::span<const systems::System> systems, std::span<const Detection> detections,
               const context::ContextReadings* context, std::optional<model::TimeSignature> meter,
               const page_core::StopFlag& stop) {
    PageReading reading;
    reading.notes = detection_notes(detections);
    reading.page_index = page_index;
    reading.page_size = {page.transform.source_width, page.transform.source_height};
    model::Attributes running = model::Attributes::defaults();
    running.divisions = DIVISIONS;
    const SystemStartKeys start_keys(page, systems);
    // Per staff, a clef printed inside the last measure read, after its opening signs: it
    // holds from there on, so the next measure opens with it unless it shows its own.
    std::vector<std::optional<model::Clef>> clef_inside;
    // Likewise a key printed inside the last measure read (the first staff's that shows one).
    std::optional<int8_t> key_inside;

    for (size_t system_index = 0; system_index < systems.size(); ++system_index) {
        if (stop.is_requested()) {
            return std::unexpected(LumerraError{LumerraError::Stopped{}});
        }
        const systems::System& system = systems[system_index];
        const std::vector<systems::BarlineMark>& marks = system.barlines;
        for (size_t slot = 0; slot + 1 < marks.size(); ++slot) {
            const bool first_measure = reading.measures.empty();
            const systems::BarlineMark& left = marks[slot];
            const systems::BarlineMark& right = marks[slot + 1];
            std::vector<MeasureWindow> windows;
            windows.reserve(system.staves.size());
            model::AttributesChange change;
            std::optional<int8_t> key;
            float key_score = 0.0f;
            std::optional<model::TimeSignature> time;
            for (size_t k = 0; k < system.staves.size(); ++k) {
                const auto staff_number = static_cast<uint8_t>(k + 1);
                windows.push_back(measure_window(system.staves[k], left.x, right.x));
                const OpeningSigns signs =
                    opening_signs(page, system.staves[k], windows.back().attribute_zone);
                std::optional<model::Clef> clef = signs.clef;
                if (!clef && k < clef_inside.size()) {
                    clef = clef_inside[k];
                }
                if (!clef && first_measure) {
                    clef = clef_restated_later(systems, k);
                    if (!clef && context != nullptr) {
                        clef = context->staff_clef(system_index, slot, k);
                    }
                    if (clef) {
                        raise(reading.notes, Kind::OpeningClef);
                    } else {
                        return std::unexpected(LumerraError::unreadable(NO_OPENING_CLEF));
                    }
                }
                if (clef) {
                    const model::Clef current =
                        k < running.clefs.size() ? running.clefs[k] : model::Clef{};
                    if (first_measure || *clef != current) {
                        change.clef_changes.push_back(model::ClefChange{staff_number, *clef});
                    }
                }
                if (signs.key) {
                    // Where the staves read different keys, the surer reading holds.
                    const int8_t shown = start_keys.corrected(*signs.key);
                    if (!key) {
                        key = shown;
                        key_score = signs.key_score;
                    } else if (shown != *key) {
                        raise(reading.notes, Kind::KeySignaturesDiffer);
                        if (signs.key_score > key_score) {
                            key = shown;
                            key_score = signs.key_score;
                        }
                    }
                }
                if (signs.meter) {
                    if (!time) {
                        time = signs.meter;
                    } else if (*signs.meter != *time) {
                        raise(reading.notes, Kind::TimeSignaturesDiffer);
                    }
                }
            }
            const bool key_shown = key.has_value();
            if (key && !first_measure && slot == 0 && *key != running.key.fifths &&
                start_keys.to_end(system_index) != key &&
                !(system_index > 0 && announced_key(systems[system_index - 1]) == key) &&
                !start_keys.changes_again(system_index, *key, running.key.fifths)) {
                // A new key at a system's start that the systems from here on do not show
                // together, and that the system before did not announce, is one sign misread,
                // not a change of key.
                key.reset();
            }
            if (!key && key_inside && *key_inside != running.key.fifths) {
                key = key_inside;
            }
            if (!key_shown && !key && !first_measure && slot == 0 &&
                start_keys.shown(system_index).value_or(0) != 0) {
                // A key seen faintly at a system's start: the one the systems from here up to
                // a change of key show together, where that is plainly another key (one sign
                // more or fewer is the running key misread).
                const std::optional<int8_t> pooled = start_keys.from(system_index);
                if (pooled && SystemStartKeys::apart(*pooled, running.key.fifths)) {
                    key = pooled;
                }
            }
            if (!key_shown && !key && !first_measure && slot == 0 && running.key.fifths != 0 &&
                start_keys.opens_without_key(system_index) &&
                start_keys.from(system_index) == int8_t{0} && opens_with_sure_clefs(system)) {
                // Every system restates its key: one plainly opening with none, after clefs
                // read surely, is in C major or A minor, the naturals that cancelled the key
                // having been missed.
                key = int8_t{0};
            }
            if (key) {
                change.key = model::Key{model::KeyMode::None, *key};
            }
            if (time) {
                change.time = time;
            }
            if (first_measure && !key && !start_keys.opens_without_key(system_index)) {
                // A key too faint to read here: the one the systems' starts show together,
                // else the one this start shows faintly, else the context's.
                std::optional<int8_t> read_key = start_keys.from(system_index);
                if (!read_key) {
                    read_key = start_keys.shown(system_index);
                }
                if (!read_key && context != nullptr) {
                    read_key = context->measure_key(system_index, slot);
                }
                if (read_key && *read_key != running.key.fifths) {
                    change.key = model::Key{model::KeyMode::None, *read_key};
                    raise(reading.notes, Kind::OpeningKey);
                }
            }
            if (first_measure && context != nullptr) {
                if (!time && meter) {
                    change.time = meter;
                    raise(reading.notes, Kind::OpeningTime);
                }
            }
            if (first_measure) {
                change.divisions = DIVISIONS;
                change.staff_count = static_cast<uint8_t>(system.staves.size());
            }
            model::Attributes::apply_change(change, running);

            clef_inside.assign(system.staves.size(), std::nullopt);
            key_inside.reset();
            for (size_t k = 0; k < system.staves.size(); ++k) {
                clef_inside[k] = clef_after_opening(windows[k]);
                if (!key_inside) {
                    key_inside = key_after_opening(windows[k], system.staves[k].staff.spacing);
                }
            }
            ReadMeasure measure;
            for (size_t k = 0; k < system.staves.size(); ++k) {
                std::vector<ReadEvent> events = notes::read_staff_measure(
                    page, page_index, static_cast<uint8_t>(k + 1), system.staves[k].staff, running,
                    windows[k].symbols, context, reading.notes);
                measure.events.insert(measure.events.end(), events.begin(), events.end());
            }
            order::sort_measure_events(measure.events);
            measure.repeat_end = right.repeat_end;
            measure.repeat_start = left.repeat_start;
            measure.repeat_times = 2;
            measure.left_style = 0;
            measure.right_style = right.style;
            if (has_any(change)) {
                measure.change = std::move(change);
            }
            reading.measures.push_back(std::move(measure));
        }
    }
    const bool any_note = std::ranges::any_of(reading.measures, [](const ReadMeasure& measure) {
        return std::ranges::any_of(measure.events,
                                   [](const ReadEvent& event) { return !event.is_rest(); });
    });
    if (!any_note) {
        return std::unexpected(LumerraError{LumerraError::NoStaff{}});
    }
    return reading;
}

namespace {

// A barline mark between two measures of a system, by system and mark index.
struct MarkPlace {
    size_t system = 0;
    size_t mark = 0;
    size_t measure = 0; // the measure it ends
};

// Whether an ending's bracket, detected on the system, starts or ends within 1.5 spacings of
// the barline at `x`.
bool at_an_ending(const systems::System& system, float x) {
    constexpr float ENDING_REACH = 1.5f; // spacings
    constexpr float ENDING_SCORE = 0.4f;
    for (const StaffSymbols& staff : system.staves) {
        const float reach = ENDING_REACH * staff.staff.spacing;
        for (const Detection* d : staff.detections) {
            if (d->class_name == "ending_volta" && d->score >= ENDING_SCORE &&
                (std::fabs(d->x1 - x) <= reach || std::fabs(d->x2 - x) <= reach)) {
                return true;
            }
        }
    }
    return false;
}

// The plain marks read with less than a sure barline's score between two measures that both
// leave their bar unfilled: a stem or a bracket's hook read as a barline splits one bar in two.
std::vector<MarkPlace> doubtful_marks(std::span<const systems::System> systems,
                                      const std::vector<bool>& misfits) {
    std::vector<MarkPlace> places;
    size_t measure = 0;
    for (size_t i = 0; i < systems.size(); ++i) {
        const std::vector<systems::BarlineMark>& marks = systems[i].barlines;
        if (marks.size() < 2) {
            continue;
        }
        for (size_t j = 1; j + 1 < marks.size(); ++j) {
            const size_t left = measure + j - 1;
            // A repeat sign or a double or final barline parts bars however faint it is: a
            // pickup before a start repeat, two half bars at a double bar; so does a barline
            // where an ending's bracket starts or ends.
            const bool marked = marks[j].repeat_start || marks[j].repeat_end ||
                                marks[j].style != systems::BARLINE_PLAIN ||
                                at_an_ending(systems[i], marks[j].x);
            if (left + 1 < misfits.size() && !marked &&
                !(marks[j].score >= systems::SURE_BARLINE_SCORE) && misfits[left] &&
                misfits[left + 1]) {
                places.push_back({i, j, left});
            }
        }
        measure += marks.size() - 1;
    }
    return places;
}

// Whether a system's last stretch is its staves running on past the last barline found: bound
// on the right by the system's edge, not a barline, and less than half as wide as the median
// of its other stretches.
bool is_run_on(std::span<const systems::BarlineMark> marks) {
    if (marks.size() < 3 || marks.back().score > 0.0f) {
        return false;
    }
    std::vector<float> widths;
    widths.reserve(marks.size() - 2);
    for (size_t i = 0; i + 2 < marks.size(); ++i) {
        widths.push_back(marks[i + 1].x - marks[i].x);
    }
    const auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::ranges::nth_element(widths, middle);
    const float last = marks.back().x - marks[marks.size() - 2].x;
    return last < 0.5f * *middle;
}

// The systems without the stretch their staves run on past the last barline, where the
// reading of `measures` (one a stretch) found nothing there: no note, rest, sign or repeat.
// None when no system has such a stretch.
std::optional<std::vector<systems::System>>
without_run_ons(std::span<const systems::System> systems, std::span<const ReadMeasure> measures) {
    std::vector<systems::System> trimmed(systems.begin(), systems.end());
    bool any = false;
    size_t end = 0; // one past the system's last measure
    for (systems::System& system : trimmed) {
        if (system.barlines.size() < 2) {
            continue;
        }
        end += system.barlines.size() - 1;
        if (end > measures.size() || !is_run_on(system.barlines)) {
            continue;
        }
        const ReadMeasure& last = measures[end - 1];
        if (last.events.empty() && !last.change.has_value() && !last.repeat_start) {
            system.barlines.pop_back();
            any = true;
        }
    }
    return any ? std::optional(std::move(trimmed)) : std::nullopt;
}

// The systems without the marks at `places`.
std::vector<systems::System> without_marks(std::span<const systems::System> systems,
                                           std::span<const MarkPlace> places) {
    std::vector<systems::System> fewer(systems.begin(), systems.end());
    for (auto place = places.rbegin(); place != places.rend(); ++place) {
        std::vector<systems::BarlineMark>& marks = fewer[place->system].barlines;
        marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(place->mark));
    }
    return fewer;
}

// The length the misfit bars' notes make as read: the middle one of their ends.
uint32_t made_length(std::span<const ReadMeasure> measures) {
    const std::vector<bool> misfits = meter::misfit_flags(measures);
    std::vector<uint32_t> ends;
    for (size_t m = 0; m < measures.size(); ++m) {
        if (!misfits[m]) {
            continue;
        }
        uint32_t end = 0;
        for (const ReadEvent& event : measures[m].events) {
            end = std::max(end, event.end());
        }
        ends.push_back(end);
    }
    if (ends.empty()) {
        return 0;
    }
    std::ranges::nth_element(ends, ends.begin() + static_cast<std::ptrdiff_t>(ends.size() / 2));
    return ends[ends.size() / 2];
}

std::expected<PageReading, LumerraError>
read_with_meter(const page_core::PageImage& page, uint64_t page_index,
                std::span<const systems::System> systems, std::span<const Detection> detections,
                const context::ContextReadings* context, const page_core::StopFlag& stop) {
    auto first = build_measures(page, page_index, systems, detections, context, std::nullopt, stop);
    if (!first || context == nullptr) {
        return first;
    }
    const std::vector<ReadMeasure>& measures = first->measures;
    if (!measures.empty() && measures.front().change && measures.front().change->time) {
        return first;
    }
    const uint64_t first_misfits = meter::count_misfit_measures(measures);
    const std::optional<model::TimeSignature> read_time = context->measure_time(0, 0);
    for (const model::TimeSignature candidate : context->opening_time_candidates()) {
        if (candidate == COMMON_TIME) {
            continue;
        }
        const bool better = meter::meter_fits_better(measures, candidate, COMMON_TIME);
        const bool read = read_time == candidate;
        if (!better && !read) {
            continue;
        }
        auto again =
            build_measures(page, page_index, systems, detections, context, candidate, stop);
        if (!again) {
            return again;
        }
        const uint64_t misfits = meter::count_misfit_measures(again->measures);
        const bool taken = read && fitting_measures(*again) >= 2
                               ? misfits < first_misfits || (better && misfits <= first_misfits)
                               : better && misfits <= first_misfits;
        if (taken) {
            return again;
        }
    }
    // A meter the detector missed and the context does not offer, where common time leaves
    // most bars misfit (nine eighths read as four quarters, say): each other bar length once,
    // in the context's likeliest meter of that length. The one that leaves fewest bars misfit,
    // and of those the nearest to the length the misfit bars' notes make as read, is taken
    // where that is at most half as many as common time leaves, and three bars fit it at least.
    if (2 * first_misfits > measures.size()) {
        constexpr uint64_t LEAST_FITTING = 3;
        const uint32_t made = made_length(measures);
        std::vector<uint32_t> tried{bar_length(COMMON_TIME.beats, COMMON_TIME.beat_type)};
        std::optional<PageReading> best;
        uint64_t fewest = first_misfits;
        uint32_t nearest = 0;
        for (const model::TimeSignature candidate : context->opening_time_ranking()) {
            const uint32_t length = bar_length(candidate.beats, candidate.beat_type);
            if (std::ranges::find(tried, length) != tried.end()) {
                continue;
            }
            tried.push_back(length);
            auto again =
                build_measures(page, page_index, systems, detections, context, candidate, stop);
            if (!again) {
                return again;
            }
            const uint64_t misfits = meter::count_misfit_measures(again->measures);
            const uint32_t off = length > made ? length - made : made - length;
            if (misfits < fewest || (best && misfits == fewest && off < nearest)) {
                fewest = misfits;
                nearest = off;
                best = std::move(*again);
            }
        }
        if (best && 2 * fewest <= first_misfits && fitting_measures(*best) >= LEAST_FITTING) {
            return std::move(*best);
        }
    }
    return first;
}

} // namespace

std::expected<PageReading, LumerraError>
read_measures(const page_core::PageImage& page, uint64_t page_index,
              std::span<const systems::System> found, std::span<const Detection> detections,
              const context::ContextReadings* context, const page_core::StopFlag& stop) {
    auto first = read_with_meter(page, page_index, found, detections, context, stop);
    if (!first) {
        return first;
    }
    // Past a system's last barline, where its staves run on a little, there is no measure:
    // nothing is written there, and the stretch is far narrower than the system's measures.
    std::span<const systems::System> systems = found;
    const std::optional<std::vector<systems::System>> trimmed =
        without_run_ons(found, first->measures);
    if (trimmed) {
        systems = *trimmed;
        first = read_with_meter(page, page_index, systems, detections, context, stop);
        if (!first) {
            return first;
        }
    }
    std::vector<MarkPlace> places = doubtful_marks(systems, meter::misfit_flags(first->measures));
    if (places.empty()) {
        return first;
    }
    // Read again without them; a mark stays left out only where the bar it joins is filled.
    for (int round = 0; round < 2 && !places.empty(); ++round) {
        const std::vector<systems::System> fewer = without_marks(systems, places);
        auto again = read_with_meter(page, page_index, fewer, detections, context, stop);
        if (!again) {
            return again;
        }
        const std::vector<bool> misfits = meter::misfit_flags(again->measures);
        std::vector<MarkPlace> filled;
        for (size_t k = 0; k < places.size(); ++k) {
            // Each earlier left-out mark joined two measures into one.
            const size_t joined = places[k].measure - k;
            if (joined < misfits.size() && !misfits[joined]) {
                filled.push_back(places[k]);
            }
        }
        if (filled.size() == places.size()) {
            return again;
        }
        places = std::move(filled);
    }
    return first;
}

} // namespace omr_core::lumerra::read
