/*
 * Breaks a part's bars into lines for a given view width and staff space, then stacks the lines as
 * systems with pixel positions for their bars. layout_systems drives the work: bar_widths gives
 * two widths per bar, one for opening a line and one for standing inside it, and staff_extents
 * then tells how far ink leaves the staff so that the vertical gaps can grow. Both widths include
 * clef, key and time room from measure_attributes_width. y grows downward, and glyph sizes are in
 * staff spaces until multiplied by `space`. The functions keep no state between calls.
 */
#include "notation_core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "notation_core/measure_access.hpp"
#include "notation_core/notation.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/key_glyphs.hpp"
#include "notation_core/spacing.hpp"
#include "score_core/timeline/timeline.hpp"

namespace notation_core::layout {

namespace {

using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::timeline::BarSpan;

using detail::LEFT_MARGIN;
using detail::REFERENCE_SPACE;

// Three states: 1 for an explicit yes, 0 for an explicit no, 2 for no mark. layout_systems breaks
// the line on 1, keeps a bar with its predecessor when both its marks are 0, and leaves the choice
// to the widths otherwise.
uint8_t print_mark(const std::optional<bool>& mark) {
    return mark ? (*mark ? 1 : 0) : 2;
}

using detail::decimal_digits;
using detail::measure_at;
using detail::staff_clef;

// A value that is not a number becomes 0.
float finite_or_zero(float v) {
    // An infinity passes through unchanged; NaN alone is replaced.
    return std::isnan(v) ? 0.0f : v;
}

} // namespace

// Reach of the clef glyph above and below the line it sits on, in staff spaces. Any sign other
// than G or F gets the C clef's values, so the caller must deal with tablature and absent clefs
// first, as staff_extents does.
std::pair<float, float> clef_box(ClefSign sign, int8_t octave) {
    if (sign == ClefSign::G) {
        switch (octave) {
        case -2:
            return {4.392f, 3.524f};
        case -1:
            return {4.392f, 3.512f};
        case 1:
            return {5.28f, 2.632f};
        case 2:
            return {5.276f, 2.632f};
        default:
            return {4.392f, 2.632f};
        }
    }
    if (sign == ClefSign::F) {
        switch (octave) {
        case -2:
            return {1.048f, 2.968f};
        case -1:
            return {1.048f, 2.976f};
        case 1:
            return {1.98f, 2.54f};
        case 2:
            return {1.984f, 2.54f};
        default:
            return {1.048f, 2.54f};
        }
    }
    // C clef.
    if (octave == 0) {
        return {2.024f, 2.024f};
    }
    if (octave == -1) {
        return {2.024f, 2.964f};
    }
    if (octave >= 1) {
        return {3.024f, 2.024f};
    }
    // Reached by octave changes of -2 and lower, which add one space downward, just as positive
    // ones add one upward.
    return {2.024f, 3.024f};
}

namespace {

// Metronome marks shown above and below a measure's staff.
std::pair<uint32_t, uint32_t> metronome_rows(const Measure& m) {
    // The counts are rows, not heights: layout_systems multiplies them by its text row height. A
    // direction without a metronome, or with a hidden one, takes no row.
    uint32_t above = 0;
    uint32_t below = 0;
    for (const auto& d : m.tempo_directions) {
        if (!d.metronome || d.metronome->print_object_off) {
            continue;
        }
        (d.placement_below ? below : above) += 1;
    }
    return {above, below};
}

// The room a bar's start takes without clef, key or time: a gap, and more before a forward
// repeat.
float attributes_base_width(const Measure& m, float space) {
    // The gap shrinks with the staff space but stops at 6 px, while the repeat's extra room scales
    // without a floor. At the reference space a bar start takes 10 px, or 24 px with a forward
    // repeat.
    const float scale = space / REFERENCE_SPACE;
    float base = std::fmax(10.0f * scale, 6.0f);
    if (m.forward_repeat || m.forward_repeat_after) {
        base += 14.0f * scale;
    }
    return base;
}

// The far end of every stem on a staff that holds two or more voices, from the staff's
// top line, by event index: the upper (lowest numbered) voice's stems point up, every other
// voice's down, 3.2 spaces from the head; a beamed note's stem reaches its beam, which lies
// at most the group's clamped rise beyond the group's farthest plain stem end, plus half
// the beam's thickness. Empty for a staff of one voice.
std::map<std::size_t, float> voice_stem_ends(const Measure& m, uint64_t measure,
                                             uint8_t staff_number, const Clef& clef, float space) {
    std::map<std::size_t, float> ends;
    // Most staves hold one voice: tell without building anything.
    std::optional<uint16_t> first_voice;
    bool several = false;
    for (const auto& e : m.events) {
        if (e.is_note() && detail::staff_of(e) == staff_number) {
            // The first note's voice is remembered, and a later note of another voice on this
            // staff settles the question. Rests don't count, so a voice holding nothing but rests
            // leaves the staff single-voiced.
            several |= first_voice && *first_voice != e.voice;
            first_voice = first_voice.value_or(e.voice);
        }
    }
    if (!several) {
        return ends;
    }
    // The ordered maps matter: the first key is the lowest voice number, and each voice's chords
    // come out ascending by start, the order in which the beam spans are then built.
    std::map<uint16_t, std::map<uint32_t, std::vector<std::size_t>>> chords; // voice, start
    for (std::size_t i = 0; i < m.events.size(); ++i) {
        const auto& e = m.events[i];
        if (e.is_note() && detail::staff_of(e) == staff_number) {
            chords[e.voice][e.start].push_back(i);
        }
    }
    const uint16_t upper = chords.begin()->first;
    const uint32_t unit = placement::beam_unit(m);
    const uint32_t offset = placement::beam_unit_offset(m, measure == 0);
    const float beam_half = 2.2f * space / REFERENCE_SPACE;
    std::vector<placement::BeamChordSpan> spans;
    // Points into `chords`, which must not change once filled. Entry c belongs to spans[c], so the
    // two vectors are cleared and extended together.
    std::vector<const std::vector<std::size_t>*> members;
    for (const auto& [voice, by_start] : chords) {
        // Direction factor: +1 for stems up, -1 for stems down. Subtracting a multiple of it moves
        // a y toward the stem's far end in either case.
        const float q = voice == upper ? 1.0f : -1.0f;
        spans.clear();
        members.clear();
        for (const auto& [start, chord] : by_start) {
            placement::BeamChordSpan span{start, 0, 0};
            for (const std::size_t i : chord) {
                const auto& e = m.events[i];
                const int32_t p = placement::staff_step(e.note->pitch, clef);
                // Step 0 is the middle line, two spaces below the top line, and step 4 is the top
                // line at y 0. Step 6 gives -1 space, above the staff.
                const float centre = static_cast<float>(4 - p) * space / 2.0f;
                ends[i] = centre - 3.2f * space * q;
                const auto kind = notation::note_glyph_kind(
                    notation::written_type(m, e.stable_note_id, e.duration));
                // A chord enters the beaming as a single span with its longest note's duration and
                // its largest flag count.
                span.duration = std::max(span.duration, e.duration);
                span.flags = std::max(span.flags, kind.flags);
            }
            spans.push_back(span);
            members.push_back(&chord);
        }
        // Each run is half-open over chord indexes, so its last chord is end - 1.
        for (const auto& [first, end] : placement::beam_runs(spans, unit, offset)) {
            const float s_first = ends[members[first]->front()];
            const float s_last = ends[members[end - 1]->back()];
            // The rise between the run's outer stems is limited to one space either way, and its
            // sign is dropped because the bound must hold for both slopes. `space` must not be
            // negative, since std::clamp needs its low bound not above its high one.
            const float rise = std::fabs(std::clamp(s_last - s_first, -space, space));
            float reach = s_first;
            for (std::size_t c = first; c < end; ++c) {
                for (const std::size_t i : *members[c]) {
                    reach = q > 0.0f ? std::fmin(reach, ends[i]) : std::fmax(reach, ends[i]);
                }
            }
            // Moves the farthest plain end outward by the rise and half the beam. With stems up,
            // space 8 and ends at -4 and 2, the rise is 6 and the reach is -10 less beam_half. The
            // whole run gets this one value, a bound rather than each stem's exact end.
            reach -= q * (rise + beam_half);
            for (std::size_t c = first; c < end; ++c) {
                for (const std::size_t i : *members[c]) {
                    ends[i] = reach;
                }
            }
        }
    }
    return ends;
}

} // namespace

std::vector<BarWidth> bar_widths(std::span<const BarSpan> bars, std::size_t first,
                                 std::size_t count, uint32_t ticks_per_quarter, const Part* part,
                                 float space, uint8_t staves) {
    std::vector<BarWidth> out;
    // A start past the last bar gives an empty result, which also keeps the subtraction below from
    // wrapping.
    if (first >= bars.size()) {
        return out;
    }
    // Clipping the count before adding it lets a caller pass a huge count without overflowing the
    // sum.
    const std::size_t end = first + std::min(count, bars.size() - first);
    out.reserve(end - first);
    const float scale = space / REFERENCE_SPACE;
    // At least 1, so that a zero resolution can't divide by zero.
    const double tpq = std::max<uint32_t>(ticks_per_quarter, 1);
    for (std::size_t q = first; q < end; ++q) {
        const BarSpan& bar = bars[q];
        const double ticks = bar.end_tick > bar.start_tick
                                 ? static_cast<double>(bar.end_tick - bar.start_tick)
                                 : 0.0;
        const float quarters = static_cast<float>(ticks / tpq);
        // The least width by duration: four quarters give 4 x 26 + 18 = 122 px at the reference
        // space, while one quarter's 44 is raised to 68.
        const float duration_width = std::fmax(68.0f, quarters * 26.0f + 18.0f) * scale;
        // A bar without a measure keeps these values: its duration width in both places and no
        // break marks.
        BarWidth w{duration_width, duration_width, 2, 2};
        if (const Measure* m = measure_at(part, bar.measure_index)) {
            // Inside a line, changes are measured against the bar standing before this one in
            // `bars`. At a line's start the neighbour is the preceding measure by index, and it
            // decides nothing but whether the time signature shows.
            const Measure* mid_neighbour =
                q == 0 ? nullptr : measure_at(part, bars[q - 1].measure_index);
            const Measure* start_neighbour =
                bar.measure_index == 0 ? nullptr : measure_at(part, bar.measure_index - 1);
            const auto accidentals = measure_accidentals(*m);
            const auto columns = spacing::measure_columns(*m, accidentals, space);
            const float content = columns.lead + columns.width;
            w.mid = std::fmax(duration_width,
                              measure_attributes_width(*m, mid_neighbour, staves, false, space) +
                                  content);
            // At a line's start the clef, key and time come on top of the room the notes
            // need, so that the first bar of a line spaces its notes like the others.
            const float base = attributes_base_width(*m, space);
            const float header =
                measure_attributes_width(*m, start_neighbour, staves, true, space) - base;
            // The header is added after the maximum, whereas `mid` has its marks inside it. With
            // duration width 122, base 10, content 80 and marks taking 40, the bar is 122 + 40 =
            // 162 at a line's start but max(122, 50 + 80) = 130 within a line.
            w.first = std::fmax(duration_width, base + content) + header;
            w.new_system = print_mark(m->new_system);
            w.new_page = print_mark(m->new_page);
        }
        out.push_back(w);
    }
    return out;
}

uint8_t max_staff_count(std::span<const Measure> measures) {
    // Starts at 1, so an empty span still counts as one staff.
    uint8_t n = 1;
    for (const Measure& m : measures) {
        n = std::max(n, Measure::staff_count(m.attributes));
    }
    return n;
}

uint8_t view_staff_count(const Part* part) {
    if (part == nullptr || part->bars.empty()) {
        return 1;
    }
    // Capped at two staves, matching layout_systems, which has a single gap between a first and a
    // second staff.
    return std::min<uint8_t>(max_staff_count(part->bars), 2);
}

float measure_attributes_width(const Measure& m, const Measure* previous, uint8_t staves,
                               bool at_line_start, float space) {
    // Without a neighbour, or at a line's start, there is nothing to compare with, so clef and key
    // are counted in full.
    const bool compare = !at_line_start && previous != nullptr;
    bool clef_shown = false;
    for (uint8_t s = 1; s <= staves; ++s) {
        const bool has_entry = s <= m.attributes.clefs.size();
        const Clef clef = staff_clef(m, s);
        if (!compare) {
            // A clef entry with no sign takes no room, but a staff lacking an entry altogether is
            // counted as showing a clef.
            clef_shown |= clef.sign != ClefSign::None || !has_entry;
        } else {
            clef_shown |= clef.sign != ClefSign::None && clef != staff_clef(*previous, s);
        }
    }
    // One clef's width serves all staves, as their clefs stand above one another. Inside a line
    // the clef is drawn at 0.78 size, so 3.25 spaces become 2.535.
    const float c = clef_shown ? (at_line_start ? 3.25f : 3.25f * 0.78f) * space : 0.0f;

    const int8_t fifths = m.attributes.key.fifths;
    float k = 0.0f;
    // An unchanged key takes no room inside a line. A changed one needs its own accidentals, at
    // most 7, plus the naturals cancelling the old key, at 1.1 spaces apiece; at a line's start no
    // naturals are counted.
    if (!(compare && previous->attributes.key.fifths == fifths)) {
        std::size_t count = static_cast<std::size_t>(std::min(std::abs(int{fifths}), 7));
        if (compare) {
            const ClefSign sign =
                m.attributes.clefs.empty() ? ClefSign::G : m.attributes.clefs.front().sign;
            count +=
                notation::cancelling_naturals(previous->attributes.key.fifths, fifths, sign).size();
        }
        k = static_cast<float>(count) * 1.1f * space;
    }

    const uint8_t beats = m.attributes.beats;
    const uint8_t beat_type = m.attributes.beat_type;
    float t = 0.0f;
    // Unlike clef and key, the time signature is compared even at a line's start, so a new line
    // alone doesn't repeat it.
    if (previous == nullptr || previous->attributes.beats != beats ||
        previous->attributes.beat_type != beat_type) {
        // The number with more digits sets the width: 12/8 takes two digits, 4 spaces, and 3/4
        // takes 2.
        const uint32_t largest = std::max({uint32_t{beats}, uint32_t{beat_type}, uint32_t{1}});
        t = 2.0f * space * static_cast<float>(decimal_digits(largest));
    }

    const float base = attributes_base_width(m, space);
    const float marks = c + k + t;
    // The extra 2.04 spaces come once, and just when something is shown. A clef at a line's start
    // with 3/4 and no key accidentals needs 3.25 + 2 + 2.04 = 7.29 spaces beyond the base.
    return marks > 0.0f ? base + (marks + 2.04f * space) : base;
}

// Returns px above the top line and px below the bottom line, neither negative. Clef, heads and
// stems compete by maximum, while tuplet room is added on top. A measure that isn't found yields
// zeros.
std::pair<float, float> staff_extents(const Part* part, uint64_t measure, uint8_t staff,
                                      float space) {
    const Measure* m = measure_at(part, measure);
    if (m == nullptr) {
        return {0.0f, 0.0f};
    }
    const uint8_t staff_number = staff == 0 ? 1 : staff;
    const Clef clef = staff_clef(*m, staff_number);

    float above = 0.0f;
    float below = 0.0f;
    switch (clef.sign) {
    case ClefSign::G:
    case ClefSign::F:
    case ClefSign::C: {
        const auto [up, down] = clef_box(clef.sign, clef.octave_change);
        const uint8_t line = std::clamp<uint8_t>(clef.line, 1, 5);
        const float u = static_cast<float>(5 - line);
        above = std::fmax(up - u, 0.0f) * space;
        below = std::fmax(down + u - 4.0f, 0.0f) * space;
        break;
    }
    case ClefSign::Tab:
        above = 1.056f * space;
        below = 0.992f * space;
        break;
    default:
        break;
    }

    const auto voice_ends = voice_stem_ends(*m, measure, staff_number, clef, space);
    for (std::size_t i = 0; i < m->events.size(); ++i) {
        const auto& e = m->events[i];
        if (e.is_rest() || detail::staff_of(e) != staff_number) {
            continue;
        }
        const int32_t p = placement::staff_step(e.note->pitch, clef);
        const float centre = static_cast<float>(4 - p) * space / 2.0f;
        float top = centre - space / 2.0f;
        float bottom = centre + space / 2.0f;
        const auto kind =
            notation::note_glyph_kind(notation::written_type(*m, e.stable_note_id, e.duration));
        // The map is keyed by index into the measure's events, so this loop must count rests and
        // other staves' events too. Stemless notes may have an entry, but their heads alone count.
        if (const auto end = voice_ends.find(i); kind.stem != 0 && end != voice_ends.end()) {
            top = std::fmin(top, end->second);
            bottom = std::fmax(bottom, end->second);
        } else if (kind.stem != 0) {
            // On a single-voice staff, notes above the middle line have stems down and the rest
            // have stems up, the middle line included. At step 6 the head reaches 1.5 spaces above
            // the staff, and the stem ends 2.2 spaces below the top line, still inside it.
            if (p > 0) {
                bottom = std::fmax(bottom, centre + 3.2f * space);
            } else {
                top = std::fmin(top, centre - 3.2f * space);
            }
        }
        above = std::fmax(above, -top);
        below = std::fmax(below, bottom - 4.0f * space);
    }
    above = finite_or_zero(std::fmax(above, 0.0f));
    below = finite_or_zero(std::fmax(below, 0.0f));

    float tuplet_above = 0.0f;
    float tuplet_below = 0.0f;
    for (const auto& g : notation::tuplet_groups(*m)) {
        if ((g.staff == 0 ? 1 : g.staff) != staff_number) {
            continue;
        }
        // Groups on the same side share one allowance, the largest, instead of adding up.
        const float need = (g.nesting >= 2 ? 4.5f : 2.5f) * space;
        if (g.placement == score_core::model::Placement::Above) {
            tuplet_above = std::fmax(tuplet_above, need);
        } else {
            tuplet_below = std::fmax(tuplet_below, need);
        }
    }
    return {finite_or_zero(above + tuplet_above), finite_or_zero(below + tuplet_below)};
}

std::vector<placement::EngravedSystem> layout_systems(std::span<const BarSpan> bars,
                                                      uint32_t ticks_per_quarter, const Part* part,
                                                      float view_width, float space) {
    std::vector<placement::EngravedSystem> systems;
    if (bars.empty()) {
        return systems;
    }
    const float scale = space / REFERENCE_SPACE;
    const uint8_t staves = view_staff_count(part);
    // A very narrow view is laid out as if it held the left margin plus two spaces, so the frame
    // can be wider than the view.
    const float frame = std::fmax(view_width, 2.0f * space + LEFT_MARGIN);
    const float available = frame - LEFT_MARGIN - scale;
    const auto widths = bar_widths(bars, 0, bars.size(), ticks_per_quarter, part, space, staves);

    // Lines of (bar index, width).
    std::vector<std::vector<std::pair<std::size_t, float>>> lines;
    std::vector<std::pair<std::size_t, float>> line;
    float line_sum = 0.0f;
    std::size_t i = 0;
    while (i < widths.size()) {
        // A group: a bar and the bars after it that are explicitly kept on its line.
        std::size_t group_end = i + 1;
        // Both marks must be an explicit no; an unmarked bar starts a new group. Marks 2, 0, 0, 2
        // on four bars give a group of three and a group of one.
        while (group_end < widths.size() && widths[group_end].new_system == 0 &&
               widths[group_end].new_page == 0) {
            ++group_end;
        }
        float group_sum = 0.0f;
        for (std::size_t b = i; b < group_end; ++b) {
            group_sum += widths[b].mid;
        }
        // Testing the group's first bar is enough, since the others carry no break marks. An empty
        // line accepts any group, so one wider than the view overflows on its own line and the
        // loop still advances.
        if (!line.empty() && (widths[i].new_system == 1 || widths[i].new_page == 1 ||
                              group_sum + line_sum > available)) {
            lines.push_back(std::move(line));
            // A moved-from vector has unspecified contents, so it is cleared before reuse.
            line.clear();
            line_sum = 0.0f;
        }
        for (std::size_t b = i; b < group_end; ++b) {
            // The bar that opens the line takes its wider start width, and this enters line_sum,
            // so later groups are tested against the room really left.
            const float w = line.empty() ? widths[b].first : widths[b].mid;
            line.emplace_back(b, w);
            line_sum += w;
        }
        i = group_end;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }

    // Height of one metronome row, at least 17 px however small the staff space.
    const float text_row = std::fmax(3.1f * space, 14.0f) + 3.0f;
    float top = 0.0f;
    systems.reserve(lines.size());
    for (const auto& bars_of_line : lines) {
        const std::size_t first_bar = bars_of_line.front().first;
        // A forced new page becomes extra space between systems; the first bar has nothing before
        // it to stand apart from.
        if (first_bar != 0 && widths[first_bar].new_page == 1) {
            top += 26.0f * scale;
        }
        // Maxima over the line's bars, because all bars of a system share the same staff
        // positions.
        uint32_t rows_above = 0;
        uint32_t rows_below = 0;
        float staff1_above = 0.0f;
        float between = 0.0f;
        float last_below = 0.0f;
        bool has_ending = false;
        for (const auto& [b, w] : bars_of_line) {
            const uint64_t mi = bars[b].measure_index;
            const Measure* m = measure_at(part, mi);
            if (m == nullptr) {
                continue;
            }
            has_ending = has_ending || !m->endings.empty();
            const auto [above, below] = metronome_rows(*m);
            rows_above = std::max(rows_above, above);
            rows_below = std::max(rows_below, below);
            const auto first_staff = staff_extents(part, mi, 1, space);
            const auto second_staff = staff_extents(part, mi, 2, space);
            const auto last_staff = staff_extents(part, mi, staves, space);
            staff1_above = std::fmax(staff1_above, first_staff.first);
            // Summed per bar before taking the maximum, so ink in different bars isn't stacked. If
            // one bar needs 10 px under the first staff and another 10 px over the second, the gap
            // must hold 10, not 20.
            between = std::fmax(between, first_staff.second + second_staff.first);
            last_below = std::fmax(last_below, last_staff.second);
        }
        placement::EngravedSystem system;
        system.x = 0.0f;
        system.top = top;
        // A volta bracket stands over the first staff's ink with its label inside its hook,
        // below the bar number.
        const float above_staff = has_ending
                                      ? std::fmax(detail::VOLTA_LEAST_RISE * space,
                                                  staff1_above + detail::VOLTA_INK_ROOM * space) +
                                            detail::VOLTA_STROKE
                                      : (staff1_above > 0.0f ? staff1_above + 0.2f * space : 0.0f);
        // Distance from the system's top to the first staff's top line: a fixed 14 px, the
        // metronome rows above, then the room for ink or volta brackets.
        system.head = 14.0f + static_cast<float>(rows_above) * text_row + above_staff;
        system.staff_gap = std::fmax(3.0f * space, between > 0.0f ? between + 0.2f * space : 0.0f);
        const float margin =
            std::fmax(26.0f * scale, last_below > 0.0f ? last_below + 0.2f * space : 0.0f);
        const float text_below = static_cast<float>(rows_below) * text_row;
        // With a single staff the gap is multiplied by zero and drops out; two staves take 8
        // spaces plus the gap.
        system.bottom = top + static_cast<float>(staves - 1) * system.staff_gap +
                        4.0f * space * static_cast<float>(staves) + system.head + margin +
                        text_below;

        float natural = 0.0f;
        for (const auto& [b, w] : bars_of_line) {
            natural += w;
        }
        // Lines are stretched to fill the width, the last one included, but not squeezed. With 900
        // px available and bars summing to 750 the factor is 1.2, so a 100 px bar becomes 120.
        const float factor = (available > natural && natural > 0.0f) ? available / natural : 1.0f;
        float left = system.x + LEFT_MARGIN;
        for (const auto& [b, w] : bars_of_line) {
            placement::EngravedBar bar;
            bar.left = left;
            bar.right = left + w * factor;
            bar.top = system.top;
            bar.bottom = system.bottom;
            bar.bar = b;
            bar.measure = bars[b].measure_index;
            system.bars.push_back(bar);
            // Each bar starts exactly where the one before ends, leaving no gaps between barlines.
            left = bar.right;
        }
        // A stretched line ends a scale's width before the frame's edge; its system ends at
        // that edge exactly, whatever the rounding of the sum of its bars.
        system.right = factor > 1.0f ? frame : std::fmax(left + scale, frame);
        top = system.bottom;
        systems.push_back(std::move(system));
    }
    return systems;
}

} // namespace notation_core::layout
