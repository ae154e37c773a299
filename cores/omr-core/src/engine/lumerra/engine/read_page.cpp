#include "omr_core/engine/lumerra/engine/read_page.hpp"

#include "omr_core/engine/lumerra/chord_gaps/chord_gaps.hpp"
#include "omr_core/engine/lumerra/context/decode.hpp"
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"
#include "omr_core/engine/lumerra/engine/models.hpp"
#include "omr_core/engine/lumerra/level/level_lines.hpp"
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"
#include "omr_core/engine/lumerra/meter/merge.hpp"
#include "omr_core/engine/lumerra/notes/note_building.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"
#include "omr_core/engine/lumerra/read/clef_marks.hpp"
#include "omr_core/engine/lumerra/read/measures.hpp"
#include "omr_core/engine/lumerra/staff/find_staves.hpp"
#include "omr_core/engine/lumerra/staff/measure_staves.hpp"
#include "omr_core/engine/lumerra/systems/systems.hpp"

#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <utility>

namespace omr_core::lumerra::engine {
namespace {

constexpr float FIRST_FACTOR = 10.6f;
constexpr std::array<float, 2> RETRY_FACTORS{9.8f, 11.5f};
constexpr float MIN_DARK_FRACTION = 0.005f;
constexpr uint32_t UNSTAFFED_SIZE = 2048;
constexpr uint32_t WIDE_UNSTAFFED_SIZE = 1120;

LumerraError stopped() {
    return {LumerraError::Stopped{}};
}

bool ends_the_pass(const LumerraError& error) {
    return std::holds_alternative<LumerraError::Stopped>(error.value) ||
           std::holds_alternative<LumerraError::Failed>(error.value);
}

// A page refused for its layout: systems of three staves or more.
bool refused_for_layout(const LumerraError& error) {
    const auto* no_staff = std::get_if<LumerraError::NoStaff>(&error.value);
    return no_staff != nullptr && no_staff->staves_per_system >= 3;
}

// Whether every bar fills its meter and no chord lost a note.
bool fits(const PageReading& reading) {
    return meter::count_misfit_measures(reading.measures) == 0 &&
           std::ranges::all_of(reading.measures, [](const ReadMeasure& measure) {
               return chord_gaps::find(measure.events).empty();
           });
}

// What `of` gives for each bar's attributes, following the reading's changes of attributes.
template <typename Of> auto per_bar(std::span<const ReadMeasure> measures, const Of& of) {
    model::Attributes running = model::Attributes::defaults();
    std::vector<decltype(of(running))> values;
    values.reserve(measures.size());
    for (const ReadMeasure& measure : measures) {
        if (measure.change) {
            model::Attributes::apply_change(*measure.change, running);
        }
        values.push_back(of(running));
    }
    return values;
}

// Each bar's length in its meter.
std::vector<uint64_t> bar_lengths(std::span<const ReadMeasure> measures) {
    return per_bar(measures, [](const model::Attributes& a) { return uint64_t{bar_length(a)}; });
}

uint64_t notes_end(const ReadMeasure& measure) {
    uint64_t end = 0;
    for (const ReadEvent& event : measure.events) {
        end = std::max<uint64_t>(end, event.end());
    }
    return end;
}

// Whether a bar `bar` long holds two bars' notes: they run on past one and a half bars (a
// barline missed).
bool holds_two_bars(const ReadMeasure& measure, uint64_t bar) {
    return 2 * notes_end(measure) > 3 * bar;
}

// Whether a bar shows a barline fault: it holds two bars' notes, or its notes end within half
// a bar, or it holds none (the piece a stray barline cut off).
bool barline_fault(const ReadMeasure& measure, uint64_t bar) {
    return holds_two_bars(measure, bar) || 2 * notes_end(measure) <= bar;
}

// The bars a reading shows a barline fault in.
uint64_t barline_faults(std::span<const ReadMeasure> measures) {
    const std::vector<uint64_t> lengths = bar_lengths(measures);
    uint64_t faults = 0;
    for (size_t i = 0; i < measures.size(); ++i) {
        faults += barline_fault(measures[i], lengths[i]) ? 1 : 0;
    }
    return faults;
}

// How many of `events` stand where one of `others` does.
size_t placed_among(std::span<const ReadEvent> events, std::span<const ReadEvent> others) {
    return static_cast<size_t>(std::ranges::count_if(events, [&](const ReadEvent& event) {
        return event.region && std::ranges::any_of(others, [&](const ReadEvent& other) {
                   return other.region && region_match(*event.region, *other.region);
               });
    }));
}

// Whether `events` and `others` stand in the same places, nine in ten of each.
bool same_notes(std::span<const ReadEvent> events, std::span<const ReadEvent> others) {
    return 10 * placed_among(events, others) >= 9 * events.size() &&
           10 * placed_among(others, events) >= 9 * others.size();
}

// A retry that read the page's barlines better may misread other bars. Each bar of the
// reading that holds two bars' notes takes the two bars of the retry that hold the same notes,
// and each bar a stray barline cut off (its notes end within half a bar) joins the bar beside
// it where the retry reads the two as one bar holding the same notes: nine in ten of the notes
// in the same places both ways, the retry's bars without a fault of their own. The reading
// takes them where it then shows fewer barline faults and no more bars misfit.
void mend_barlines_from(PageReading& reading, const PageReading& retry) {
    const std::vector<ReadMeasure>& bars = reading.measures;
    const std::vector<ReadMeasure>& others = retry.measures;
    const std::vector<uint64_t> lengths = bar_lengths(bars);
    const std::vector<uint64_t> other_lengths = bar_lengths(others);
    const auto sound = [&](size_t j) {
        return !others[j].events.empty() && !barline_fault(others[j], other_lengths[j]);
    };
    const auto joined = [](const ReadMeasure& a, const ReadMeasure& b) {
        std::vector<ReadEvent> both = a.events;
        both.insert(both.end(), b.events.begin(), b.events.end());
        return both;
    };
    std::vector<ReadMeasure> measures = bars;
    // Bars from `untouched` on have been mended; those before it keep their places.
    size_t untouched = bars.size();
    for (size_t k = bars.size(); k-- > 0;) {
        if (holds_two_bars(bars[k], lengths[k])) {
            for (size_t j = 0; j + 1 < others.size(); ++j) {
                if (sound(j) && sound(j + 1) &&
                    same_notes(bars[k].events, joined(others[j], others[j + 1]))) {
                    measures[k] = others[j];
                    measures.insert(measures.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                    others[j + 1]);
                    untouched = k;
                    break;
                }
            }
            continue;
        }
        if (!barline_fault(bars[k], lengths[k])) {
            continue;
        }
        // Joined with the bar after it (where that is as read), else with the one before it
        // (none before the first bar: k - 1 wraps past the bars).
        for (const size_t first : {k, k - 1}) {
            if (first >= bars.size() || first + 1 >= untouched) {
                continue;
            }
            const std::vector<ReadEvent> both = joined(bars[first], bars[first + 1]);
            std::optional<size_t> found;
            for (size_t j = 0; j < others.size() && !found; ++j) {
                if (sound(j) && same_notes(both, others[j].events)) {
                    found = j;
                }
            }
            if (found) {
                measures[first] = others[*found];
                measures.erase(measures.begin() + static_cast<std::ptrdiff_t>(first) + 1);
                untouched = first;
                k = first;
                break;
            }
        }
    }
    if (untouched < bars.size() && barline_faults(measures) < barline_faults(bars) &&
        meter::count_misfit_measures(measures) <= meter::count_misfit_measures(bars)) {
        reading.measures = std::move(measures);
    }
}

// The key each bar is read in.
std::vector<int8_t> bar_keys(std::span<const ReadMeasure> measures) {
    return per_bar(measures, [](const model::Attributes& a) { return a.key.fifths; });
}

// Each note the reading reads in its key's alteration takes the alteration of a note of `other`
// in the same place and on the same step that was read, in the same key, with a sign of its own
// (or one carried from a sign before it): a sign the detector saw at one scale and missed at
// another. A note read with a single sign takes a double one read there.
void keep_signs(PageReading& reading, std::span<const ReadMeasure> other) {
    const std::vector<int8_t> keys = bar_keys(reading.measures);
    const std::vector<int8_t> other_keys = bar_keys(other);
    for (size_t i = 0; i < reading.measures.size(); ++i) {
        for (ReadEvent& event : reading.measures[i].events) {
            const int8_t in_key = model::Key::alter_for_step(keys[i], event.pitch.step);
            const int8_t alter = event.pitch.alter;
            const bool single = alter == 1 || alter == -1;
            if (event.is_rest() || !event.region || (alter != in_key && !single)) {
                continue;
            }
            // A sign where the reading has the key's alteration, or a double sign where it has
            // the single one.
            const auto better = [&](int8_t seen) {
                return alter == in_key ? seen != in_key : seen == 2 * alter;
            };
            for (size_t j = 0; j < other.size(); ++j) {
                if (other_keys[j] != keys[i]) {
                    continue;
                }
                const auto signed_there =
                    std::ranges::find_if(other[j].events, [&](const ReadEvent& e) {
                        return !e.is_rest() && e.region && region_match(*event.region, *e.region) &&
                               e.pitch.step == event.pitch.step &&
                               e.pitch.octave == event.pitch.octave && better(e.pitch.alter);
                    });
                if (signed_there != other[j].events.end()) {
                    event.pitch.alter = signed_there->pitch.alter;
                    break;
                }
            }
        }
    }
}

// The clef a bar's change sets on staff `staff`, if it sets one.
std::optional<model::Clef> clef_set(const ReadMeasure& measure, uint8_t staff) {
    if (!measure.change) {
        return std::nullopt;
    }
    std::optional<model::Clef> set;
    for (const model::ClefChange& change : measure.change->clef_changes) {
        if ((change.staff == 0 ? 1 : change.staff) == staff) {
            set = change.clef;
        }
    }
    return set;
}

// The events of one staff of a bar.
std::vector<ReadEvent> staff_events(const ReadMeasure& measure, uint8_t staff) {
    std::vector<ReadEvent> events;
    std::ranges::copy_if(measure.events, std::back_inserter(events),
                         [&](const ReadEvent& e) { return e.staff_number == staff; });
    return events;
}

// The notes of staff `staff` in `bar`, read under clef `from`, pitched again under clef `to`:
// each head keeps its place on the staff. A note keeps an accidental printed beside it, which
// holds for the notes after it at its new place in the bar; the others take the key's
// alteration of their new letter.
void pitch_again(ReadMeasure& bar, uint8_t staff, const model::Clef& from, const model::Clef& to,
                 int8_t fifths) {
    const int32_t shift = notes::middle_line_index(to) - notes::middle_line_index(from);
    std::map<std::pair<uint8_t, int8_t>, int8_t> printed;
    for (ReadEvent& event : bar.events) {
        if (event.staff_number != staff || event.is_rest()) {
            continue;
        }
        model::Pitch pitch = notes::pitch_of_index(event.pitch.diatonic_index() + shift);
        const std::pair<uint8_t, int8_t> place{pitch.step, pitch.octave};
        if (event.accidental_printed) {
            pitch.alter = event.pitch.alter;
            printed[place] = pitch.alter;
        } else if (const auto earlier = printed.find(place); earlier != printed.end()) {
            pitch.alter = earlier->second;
        } else {
            pitch.alter = model::Key::alter_for_step(fifths, pitch.step);
        }
        if (pitch.is_midi_playable()) {
            event.pitch = pitch;
        }
    }
}

// A small clef printed where the clef changes is seen by the detector at one scale and missed
// at another. `others` are a retry's bars, one for each of the reading's `bars` (a bar the
// retry reads nowhere left empty). Where one reads a clef change on a staff that the reading
// does not, the reading takes the change in every bar the new clef governs (up to the next
// clef either reads on that staff). Where the retry reads that staff's notes in the same places
// as the reading does in all those bars, the reading takes the retry's notes of that staff
// there; otherwise its own notes are pitched again under the new clef. A bar's attributes
// merge only where both readings agree on them, so without this the change would be lost.
void follow_clef_changes(std::vector<ReadMeasure>& bars, std::span<const ReadMeasure> others) {
    if (bars.size() != others.size()) {
        return;
    }
    uint8_t staves = 1;
    for (const ReadMeasure& measure : others) {
        for (const ReadEvent& event : measure.events) {
            staves = std::max(staves, event.staff_number);
        }
    }
    const std::vector<int8_t> keys = bar_keys(bars);
    for (uint8_t staff = 1; staff <= staves; ++staff) {
        // The clef each bar's notes on the staff were read under, before any change is taken.
        std::vector<std::optional<model::Clef>> read_under(bars.size());
        for (size_t i = 0; i < bars.size(); ++i) {
            const std::optional<model::Clef> set = clef_set(bars[i], staff);
            read_under[i] = set ? set : i > 0 ? read_under[i - 1] : std::nullopt;
        }
        for (size_t i = 1; i < bars.size(); ++i) {
            const std::optional<model::Clef> seen = clef_set(others[i], staff);
            if (!seen || clef_set(bars[i], staff)) {
                continue;
            }
            // The reading's clef on the staff here: the last one it set before this bar.
            std::optional<model::Clef> current;
            for (size_t k = i; k-- > 0 && !current;) {
                current = clef_set(bars[k], staff);
            }
            if (current == seen) {
                continue;
            }
            size_t end = i + 1;
            while (end < bars.size() && !clef_set(bars[end], staff) &&
                   !clef_set(others[end], staff)) {
                ++end;
            }
            bool same = true;
            for (size_t k = i; k < end && same; ++k) {
                const std::vector<ReadEvent> mine = staff_events(bars[k], staff);
                const std::vector<ReadEvent> theirs = staff_events(others[k], staff);
                same = !mine.empty() && same_notes(mine, theirs);
            }
            if (!same && !read_under[i]) {
                continue;
            }
            if (!bars[i].change) {
                bars[i].change = model::AttributesChange{};
            }
            bars[i].change->clef_changes.push_back(model::ClefChange{staff, *seen});
            for (size_t k = i; k < end; ++k) {
                if (!same) {
                    pitch_again(bars[k], staff, *read_under[k], *seen, keys[k]);
                    continue;
                }
                std::erase_if(bars[k].events,
                              [&](const ReadEvent& e) { return e.staff_number == staff; });
                const std::vector<ReadEvent> theirs = staff_events(others[k], staff);
                bars[k].events.insert(bars[k].events.end(), theirs.begin(), theirs.end());
                order::sort_measure_events(bars[k].events);
            }
        }
    }
}

// For each of the reading's bars, the bar of `other` holding the same notes, found in order;
// an empty bar where `other` reads none.
std::vector<ReadMeasure> matching_bars(const PageReading& reading, const PageReading& other) {
    std::vector<ReadMeasure> matched(reading.measures.size());
    size_t next = 0;
    for (size_t k = 0; k < reading.measures.size(); ++k) {
        const std::vector<ReadEvent>& events = reading.measures[k].events;
        if (events.empty()) {
            continue;
        }
        for (size_t j = next; j < other.measures.size(); ++j) {
            if (!other.measures[j].events.empty() && same_notes(events, other.measures[j].events)) {
                matched[k] = other.measures[j];
                next = j + 1;
                break;
            }
        }
    }
    return matched;
}

// The retry's bars merged into the reading's bars holding the same notes, as readings with as
// many bars are merged: a bar the retry reads to fit better takes its notes. A clef change the
// retry reads in such a bar is followed first.
void merge_matching_bars(PageReading& reading, const PageReading& retry) {
    std::vector<ReadMeasure> matched = matching_bars(reading, retry);
    follow_clef_changes(reading.measures, matched);
    PageReading aligned = reading;
    aligned.notes = retry.notes;
    for (size_t k = 0; k < matched.size(); ++k) {
        if (!matched[k].events.empty()) {
            aligned.measures[k] = std::move(matched[k]);
        }
    }
    meter::merge_readings(reading, std::move(aligned));
}

// Whether `others` reads, somewhere, one of the notes of every bar of `bars` holding three
// placed notes or more. A retry that lost a system (its staves not found at that scale) reads
// fewer bars, and so fewer faults, without reading the page better. (A bar of a stray note or
// two, a signature read as notes, may be rightly gone.)
bool keeps_every_bar(std::span<const ReadMeasure> bars, std::span<const ReadMeasure> others) {
    constexpr size_t FEW = 3;
    std::vector<ReadEvent> all;
    for (const ReadMeasure& other : others) {
        all.insert(all.end(), other.events.begin(), other.events.end());
    }
    return std::ranges::all_of(bars, [&](const ReadMeasure& bar) {
        const auto placed = std::ranges::count_if(
            bar.events, [](const ReadEvent& event) { return event.region.has_value(); });
        return static_cast<size_t>(placed) < FEW || placed_among(bar.events, all) > 0;
    });
}

// Whether a bar holds nothing: no note or rest, sign, repeat or barline style of its own.
bool is_empty_bar(const ReadMeasure& measure) {
    return measure.events.empty() && !measure.change && !measure.is_marked() &&
           measure.right_style == 0;
}

// The retry without the bars holding nothing where the reading has no such bar: a barline read
// twice, or a stray one between a system's signatures and its first barline, makes them.
void drop_empty_bars(std::vector<ReadMeasure>& retry, std::span<const ReadMeasure> reading) {
    if (std::ranges::none_of(reading, is_empty_bar)) {
        std::erase_if(retry, is_empty_bar);
    }
}

// Takes a retry into the reading. Readings with as many bars are merged bar by bar. A retry
// that found another number of bars saw a barline the reading missed, or left out one it read
// wrongly, as the detector does at one scale and not at another: it replaces the reading when
// it shows fewer barline faults and no more bars misfit, and reads every bar's notes. Bars it
// reads holding nothing, where the reading has none, are left out first. Misfits alone do not
// tell: a bar holding two bars' notes is one misfit, as is a bar a note short; a retry taken
// whole keeps the clef changes the reading read in bars holding the same notes. A retry not
// taken whole mends the reading's barlines where it can, and its bars holding the same notes
// as the reading's are merged in.
void take_or_merge_bars(PageReading& reading, PageReading retry) {
    if (retry.measures.size() == reading.measures.size() || retry.measures.empty()) {
        follow_clef_changes(reading.measures, retry.measures);
        meter::merge_readings(reading, std::move(retry));
        return;
    }
    drop_empty_bars(retry.measures, reading.measures);
    if (barline_faults(retry.measures) < barline_faults(reading.measures) &&
        meter::count_misfit_measures(retry.measures) <=
            meter::count_misfit_measures(reading.measures) &&
        keeps_every_bar(reading.measures, retry.measures)) {
        // The clef changes read so far, in bars the retry reads the same, are kept.
        const PageReading before = std::exchange(reading, std::move(retry));
        follow_clef_changes(reading.measures, matching_bars(reading, before));
        return;
    }
    if (retry.measures.size() == reading.measures.size()) {
        follow_clef_changes(reading.measures, retry.measures);
        meter::merge_readings(reading, std::move(retry));
        return;
    }
    mend_barlines_from(reading, retry);
    merge_matching_bars(reading, retry);
}

// The retry taken in as above, and then the signs either reading saw kept.
void take_or_merge(PageReading& reading, PageReading retry) {
    const std::vector<ReadMeasure> read_before = reading.measures;
    const std::vector<ReadMeasure> read_again = retry.measures;
    take_or_merge_bars(reading, std::move(retry));
    keep_signs(reading, read_before);
    keep_signs(reading, read_again);
}

uint32_t saturate_u32(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value > 4294967040.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

uint32_t model_input_size(const page_core::PageImage& page, float spacing, float factor) {
    const auto long_side = static_cast<float>(std::max(page.width, page.height));
    float blocks = long_side * factor;
    blocks = blocks / spacing;
    blocks = blocks * 0.03125f;
    return std::clamp<uint32_t>(saturate_u32(std::nearbyint(blocks)), 20, 128) * 32;
}

uint32_t unstaffed_input_size(const page_core::PageImage& page) {
    return page.height != 0 && page.width / page.height >= 3 ? WIDE_UNSTAFFED_SIZE : UNSTAFFED_SIZE;
}

std::expected<void, LumerraError> reading_control(const page_core::StopFlag& stop) {
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    return {};
}

std::expected<PageReading, LumerraError> read_page(LumerraModels& models,
                                                   const page_core::PageImage& page,
                                                   uint64_t page_index,
                                                   const page_core::StopFlag& stop) {
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    if (page.pixels.size() < uint64_t{page.width} * page.height) {
        return std::unexpected(LumerraError::unreadable("invalid grayscale page"));
    }
    const auto read_as =
        [&](const page_core::PageImage& read) -> std::expected<PageReading, LumerraError> {
        auto staves = staff::find_staves(read, stop);
        if (!staves) {
            return std::unexpected(std::move(staves.error()));
        }
        if (staves->empty() && !(read.dark_fraction() >= MIN_DARK_FRACTION)) {
            return std::unexpected(LumerraError{LumerraError::NoStaff{}});
        }
        auto detector = models.lock_detector();
        if (!detector) {
            return std::unexpected(std::move(detector.error()));
        }
        return read_passes(read, *staves, stop, [&](uint32_t target) {
            return read_pass(models, **detector, read, page_index, *staves, target, stop);
        });
    };
    // A photographed page whose lines bend is read levelled; the regions read on it are moved
    // back onto the page given. A page whose lines are level is read as it is, and so is a
    // levelled page that could not be read (the detector may miss on the resampled page what
    // it sees on the page as given).
    auto levelled = level::level_lines(page, stop);
    if (!levelled) {
        return std::unexpected(std::move(levelled.error()));
    }
    if (!*levelled) {
        return read_as(page);
    }
    auto reading = read_as((*levelled)->page);
    if (reading) {
        level::unlevel_regions(*reading, page.transform, (*levelled)->bend);
        return reading;
    }
    if (ends_the_pass(reading.error())) {
        return reading;
    }
    return read_as(page);
}

std::expected<PageReading, LumerraError> read_passes(const page_core::PageImage& page,
                                                     std::span<const Staff> staves,
                                                     const page_core::StopFlag& stop,
                                                     const PassReader& pass) {
    const std::optional<float> spacing =
        staves.empty() ? std::nullopt : std::optional(staff::median_spacing(staves));
    const auto size_at = [&](float factor) {
        return spacing ? model_input_size(page, *spacing, factor) : unstaffed_input_size(page);
    };
    const uint32_t first_target = size_at(FIRST_FACTOR);
    auto first = pass(first_target);
    if (!first) {
        return std::unexpected(std::move(first.error()));
    }
    PageReading reading = std::move(first->reading);
    std::vector<ties::TieCandidate> candidates = std::move(first->ties);
    for (const float factor : RETRY_FACTORS) {
        if (fits(reading)) {
            break;
        }
        if (stop.is_requested()) {
            return std::unexpected(stopped());
        }
        const uint32_t target = size_at(factor);
        if (target == first_target) {
            continue;
        }
        auto retry = pass(target);
        if (!retry) {
            if (std::holds_alternative<LumerraError::Stopped>(retry.error().value)) {
                return std::unexpected(std::move(retry.error()));
            }
            continue;
        }
        take_or_merge(reading, std::move(retry->reading));
        candidates.insert(candidates.end(), std::make_move_iterator(retry->ties.begin()),
                          std::make_move_iterator(retry->ties.end()));
    }
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    ties::link_ties(reading, candidates);
    if (const uint64_t misfits = meter::count_misfit_measures(reading.measures); misfits > 0) {
        reading.notes.insert(model::PageNote::durations_to_check(misfits));
    }
    return reading;
}

std::expected<PassReading, LumerraError>
read_pass(LumerraModels& models, detect::DetectorSessions& detector,
          const page_core::PageImage& page, uint64_t page_index, std::span<const Staff> staves,
          uint32_t target, const page_core::StopFlag& stop) {
    auto detections = detect::detect_symbols(detector, page, target, models.metadata(), stop);
    if (!detections) {
        return std::unexpected(std::move(detections.error()));
    }
    const std::vector<Staff> measure_staves = staff::staves_from_measures(page, *detections);
    const std::vector<Staff> merged = staff::merge_staves(staves, measure_staves, *detections);
    read::mark_octave_clefs(page, merged, *detections);
    read::place_c_clefs(merged, *detections);
    read::drop_clefs_read_from_meters(merged, *detections);
    return read_staff_lists(staves, measure_staves, merged, [&](std::span<const Staff> list) {
        return read_with_staves(models, page, page_index, *detections, list, stop);
    });
}

std::expected<PassReading, LumerraError> read_staff_lists(std::span<const Staff> pixel,
                                                          std::span<const Staff> measure,
                                                          std::span<const Staff> merged,
                                                          const StavesReader& read) {
    const auto staff_alignment = model::PageNote::fixed(model::PageNote::Kind::StaffAlignment);
    auto first = read(merged);
    if (first) {
        if (merged.size() != pixel.size()) {
            first->reading.notes.insert(staff_alignment);
        }
        return first;
    }
    if (ends_the_pass(first.error())) {
        return first;
    }
    // A page refused for its layout is read with the pixel staves alone, where they differ
    // (a staff the merge added may have made a system too large); the bar-box staves would
    // only read a score of many staves as one.
    const bool layout = refused_for_layout(first.error());
    if (!std::ranges::equal(merged, pixel)) {
        auto second = read(pixel);
        if (second || ends_the_pass(second.error()) || refused_for_layout(second.error())) {
            return second;
        }
    }
    if (layout) {
        return first;
    }
    if (!measure.empty()) {
        auto third = read(measure);
        if (third) {
            third->reading.notes.insert(staff_alignment);
            return third;
        }
        if (ends_the_pass(third.error())) {
            return third;
        }
    }
    return first;
}

std::expected<PassReading, LumerraError>
read_with_staves(LumerraModels& models, const page_core::PageImage& page, uint64_t page_index,
                 std::span<const Detection> detections, std::span<const Staff> staves,
                 const page_core::StopFlag& stop) {
    auto systems = systems::group_systems(page, staves, detections);
    if (!systems) {
        return std::unexpected(std::move(systems.error()));
    }
    std::expected<context::ContextReadings, LumerraError> readings;
    {
        auto context = models.lock_context();
        if (!context) {
            return std::unexpected(std::move(context.error()));
        }
        readings = context::decode_page(**context, *systems, stop);
    }
    if (!readings) {
        return std::unexpected(std::move(readings.error()));
    }
    auto measures = read::read_measures(page, page_index, *systems, detections, &*readings, stop);
    if (!measures) {
        return std::unexpected(std::move(measures.error()));
    }
    PassReading pass;
    pass.ties = ties::tie_candidates(detections, &*readings, page, page_index);
    std::vector<ties::TieCandidate> drawn =
        ties::drawn_tie_candidates(detections, page, page_index);
    pass.ties.insert(pass.ties.end(), std::make_move_iterator(drawn.begin()),
                     std::make_move_iterator(drawn.end()));
    pass.reading = std::move(*measures);
    return pass;
}

} // namespace omr_core::lumerra::engine
