#include "notation_core/placement/bar_contents.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "base_core/check.hpp"
#include "notation_core/measure_access.hpp"
#include "notation_core/notation.hpp"
#include "notation_core/placement/key_glyphs.hpp"
#include "notation_core/spacing.hpp"
#include "score_core/timeline/timeline.hpp"

namespace notation_core::placement {

namespace {

using score_core::model::Clef;
using score_core::model::Event;
using score_core::model::Measure;

constexpr float STEM_LENGTH = 3.2f;
constexpr float STEM_OFFSET = 0.55f;
constexpr float SECOND_SHIFT = 1.18f;
// Beams: the distance between two, at the reference staff space, and a hook's length.
constexpr float BEAM_SPACING = 6.0f;
constexpr float BEAM_HOOK = 1.1f;
// A rest of a two-voice staff moves off the middle line by whole spaces, at least this
// many, until it stands this far from the other voices' heads.
constexpr int REST_LEAST_MOVE = 2;
constexpr int REST_MOST_MOVE = 12;
constexpr float REST_CLEARANCE = 0.25f;
// How far a rest's ink may reach past its staff's outer line towards a neighbouring staff.
constexpr float REST_INNER_REACH = 2.0f;
constexpr float HEAD_HALF_HEIGHT = 0.5f;
constexpr float HEAD_HALF_WIDTH = 0.59f;
constexpr float WHOLE_HEAD_HALF_WIDTH = 0.844f;
// Accidentals, in spaces: their gap from the head and pitch between slots (as painted), a
// sign's width and how far up or down it reaches from its note's centre.
constexpr float VOICE_ACCIDENTAL_GAP = 0.23f;
constexpr float VOICE_ACCIDENTAL_PITCH = 1.85f;
constexpr float VOICE_ACCIDENTAL_WIDTH = 1.0f;
constexpr float VOICE_ACCIDENTAL_REACH = 1.5f;
// Half a beam's thickness, and the shortest stem of a beam moved off another voice's heads.
constexpr float VOICE_BEAM_HALF = 0.26f;
constexpr float VOICE_SHORTEST_BEAMED_STEM = 2.5f;
// An unbeamed note's flag: its reach right of the stem and along it from the stem's end.
constexpr float FLAG_WIDTH = 1.1f;
constexpr float FLAG_LENGTH = 2.8f;

using detail::note_voices;
using detail::NoteVoices;
using detail::staff_clef;
using detail::staff_of;

// Chord key: staff, voice, start.
using ChordKey = std::tuple<uint8_t, uint16_t, uint32_t>;

ChordKey chord_key(const Event& e) {
    return {staff_of(e), e.voice, e.start};
}

// The bar's length in divisions from its ticks (at least 1).
float bar_length(const score_core::timeline::BarSpan& span, const Measure& m,
                 uint32_t ticks_per_quarter) {
    const double ticks = span.end_tick > span.start_tick
                             ? static_cast<double>(span.end_tick - span.start_tick)
                             : 0.0;
    const double divisions = std::max<uint16_t>(m.attributes.divisions, 1);
    const double length = ticks * divisions / std::max<uint32_t>(ticks_per_quarter, 1);
    return length < 1.0 ? 1.0f : static_cast<float>(length);
}

float fraction_of(uint32_t divisions, float length) {
    return std::min(static_cast<float>(divisions) / length, 1.0f);
}

uint8_t flags_of(const EngravedNote& n) {
    return static_cast<uint8_t>(n.glyph_kind >> 16);
}

bool has_stem(const EngravedNote& n) {
    return ((n.glyph_kind >> 8) & 0xFF) != 0;
}

std::string tuplet_label(const notation::TupletGroup& g) {
    if (g.show_number == 0 || g.show_kind == score_core::model::ShowNumber::None) {
        return {};
    }
    std::string label = std::to_string(g.actual);
    if (g.show_kind == score_core::model::ShowNumber::Both && g.has_normal != 0) {
        label += ':';
        label += std::to_string(g.normal);
    }
    return label;
}

float head_half_width_of(const EngravedNote& n) {
    return ((n.glyph_kind >> 8) & 0xFFu) != 0 || (n.glyph_kind & 0xFFu) == 0
               ? HEAD_HALF_WIDTH
               : WHOLE_HEAD_HALF_WIDTH;
}

// A tuplet mark placed in this bar, for stacking.
struct PlacedTuplet {
    uint8_t staff = 1;
    bool below = false;
    float left = 0.0f;
    float right = 0.0f;
    float y = 0.0f;
};

// Where a rest of a staff of several voices stands: from the middle line it moves up (the
// upper voice) or down by whole spaces, at least two, until its ink clears the heads of the
// other voices' notes on its staff that share its column and the beams of other voices over
// it, its ink staying between `least` and `most` (the staff's own room, never between two
// staves). Where no such place is clear within that room it tries smaller moves and the
// other side, and at worst stands at its first place, beside the other voices' heads.
std::pair<float, float> rest_beside_voices(const EngravedRest& rest, bool upper, uint8_t staff,
                                           uint16_t voice, const std::vector<EngravedNote>& notes,
                                           const std::vector<const Event*>& note_events,
                                           const std::vector<Beam>& beams, float least, float most,
                                           float space) {
    const RestInk ink = rest_ink(rest.value);
    const float direction = upper ? -1.0f : 1.0f;
    const auto within = [&](float y) {
        return y + ink.top * space >= least - 1e-3f * space &&
               y + ink.bottom * space <= most + 1e-3f * space;
    };
    // The heads of other voices in the rest's column at x.
    const auto in_column = [&](const EngravedNote& n, std::size_t i, float x) {
        if (n.voice == voice || staff_of(*note_events[i]) != staff) {
            return false;
        }
        const float head = (n.glyph_kind & 0xFF00u) != 0 ? HEAD_HALF_WIDTH : WHOLE_HEAD_HALF_WIDTH;
        return std::fabs(n.head_x - x) < (ink.half_width + head) * space;
    };
    const auto clear_at = [&](float y) {
        const float top = y + ink.top * space;
        const float bottom = y + ink.bottom * space;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const EngravedNote& n = notes[i];
            if (!in_column(n, i, rest.x)) {
                continue;
            }
            const float head_top = n.y - HEAD_HALF_HEIGHT * space;
            const float head_bottom = n.y + HEAD_HALF_HEIGHT * space;
            if (bottom + REST_CLEARANCE * space > head_top &&
                top - REST_CLEARANCE * space < head_bottom) {
                return false;
            }
        }
        // Another voice's beams over the rest's column (a rest breaks its own voice's).
        for (const Beam& b : beams) {
            if (b.staff != staff || rest.x < b.x0 || rest.x > b.x1) {
                continue;
            }
            const float t = b.x1 > b.x0 ? (rest.x - b.x0) / (b.x1 - b.x0) : 0.0f;
            const float beam_y = b.y0 + (b.y1 - b.y0) * t;
            if (!(bottom + REST_CLEARANCE * space <= beam_y - VOICE_BEAM_HALF * space ||
                  top - REST_CLEARANCE * space >= beam_y + VOICE_BEAM_HALF * space)) {
                return false;
            }
        }
        return true;
    };
    const auto at = [&](int k) { return rest.y + direction * static_cast<float>(k) * space; };
    for (int k = REST_LEAST_MOVE; k <= REST_MOST_MOVE; ++k) {
        if (within(at(k)) && clear_at(at(k))) {
            return {rest.x, at(k)};
        }
    }
    for (int k = REST_LEAST_MOVE - 1; k >= -REST_MOST_MOVE; --k) {
        if (within(at(k)) && clear_at(at(k))) {
            return {rest.x, at(k)};
        }
    }
    // Its first place within the room, beside (left of) the other voices' heads there.
    float y = at(REST_LEAST_MOVE);
    y = std::min(y, most - ink.bottom * space);
    y = std::max(y, least - ink.top * space);
    float x = rest.x;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const EngravedNote& n = notes[i];
        if (in_column(n, i, rest.x)) {
            x = std::min(x, n.head_x -
                                (head_half_width_of(n) + ink.half_width + REST_CLEARANCE) * space);
        }
    }
    return {x, y};
}

float head_half_width(const EngravedNote& n) {
    return head_half_width_of(n);
}

bool same_chord(const EngravedNote& a, const EngravedNote& b) {
    return a.staff == b.staff && a.voice == b.voice && a.start == b.start;
}

// Moves the chord of `notes[index]` (its voice's notes starting with it) by `dx`.
void move_chord(std::vector<EngravedNote>& notes, std::size_t index, float dx) {
    const EngravedNote key = notes[index];
    for (EngravedNote& n : notes) {
        if (same_chord(n, key)) {
            n.column_x += dx;
            n.head_x += dx;
            n.stem_x += dx;
        }
    }
}

// Heads of different voices starting together on one staff: a unison of two notes with the
// same head and dots shares one head (both stand on the column, each with its own stem);
// any other heads that would overlap stand off, the lower voice's chord moving left until
// they clear (a third or further voice's chord moving out to its own side). The accidentals
// of the notes starting together line up left of all their heads, and one that would still
// meet another voice's head moves left past it.
void stand_voices_apart(std::vector<EngravedNote>& notes,
                        const std::vector<const Event*>& note_events,
                        const std::vector<std::size_t>& ranks, float space) {
    const auto upper_of = [&](std::size_t i, std::size_t j) {
        return notes[i].voice < notes[j].voice ? i : j;
    };
    // A chord that moves may meet another: a few rounds settle them.
    bool moved = true;
    for (int round = 0; round < 3 && moved; ++round) {
        moved = false;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            for (std::size_t j = i + 1; j < notes.size(); ++j) {
                const EngravedNote& a = notes[i];
                const EngravedNote& b = notes[j];
                if (a.staff != b.staff || a.voice == b.voice || a.start != b.start ||
                    std::abs(a.step - b.step) >= 2) {
                    continue;
                }
                const bool unison = a.step == b.step &&
                                    note_events[i]->note->pitch == note_events[j]->note->pitch &&
                                    (a.glyph_kind & 0xFFu) == (b.glyph_kind & 0xFFu) &&
                                    has_stem(a) == has_stem(b) &&
                                    (a.glyph_kind >> 24) == (b.glyph_kind >> 24) &&
                                    a.displaced == 0 && b.displaced == 0 && a.stem_up != b.stem_up;
                if (unison) {
                    // Both onto the column both voices share.
                    const std::size_t up = upper_of(i, j);
                    const std::size_t down = up == i ? j : i;
                    const float column = (notes[up].column_x + notes[down].column_x) / 2.0f;
                    moved = moved || notes[up].column_x != column || notes[down].column_x != column;
                    move_chord(notes, up, column - notes[up].column_x);
                    move_chord(notes, down, column - notes[down].column_x);
                    continue;
                }
                const float need = (head_half_width(a) + head_half_width(b)) * space;
                const float gap = std::fabs(a.head_x - b.head_x);
                if (gap >= need - 1e-3f * space) {
                    continue;
                }
                // A third or further voice stands off outwards, to its own side.
                const std::size_t outer = ranks[i] > ranks[j] ? i : j;
                if (ranks[outer] >= 2) {
                    const std::size_t inner = outer == i ? j : i;
                    const float side = spacing::voice_offset(ranks[outer]) > 0.0f ? 1.0f : -1.0f;
                    const float to = notes[inner].head_x + side * need - notes[outer].head_x;
                    if (side * to > 0.0f) {
                        move_chord(notes, outer, to);
                        moved = true;
                    }
                    continue;
                }
                const std::size_t up = upper_of(i, j);
                const std::size_t down = up == i ? j : i;
                // The lower voice stands left of the upper one.
                const float target = notes[up].head_x - need;
                move_chord(notes, down, std::min(0.0f, target - notes[down].head_x));
                if (notes[down].head_x > notes[up].head_x - need + 1e-3f * space) {
                    move_chord(notes, up, notes[down].head_x + need - notes[up].head_x);
                }
                moved = true;
            }
        }
    }
    // On a staff of several voices the accidentals of the notes starting together share one
    // layout left of the leftmost head among them: no sign stands between two voices' heads.
    for (EngravedNote& n : notes) {
        if (n.has_accidental == 0) {
            continue;
        }
        const float own = n.head_x - head_half_width(n) * space;
        float left = own;
        for (const EngravedNote& m : notes) {
            if (m.staff == n.staff && m.start == n.start && m.voice != n.voice) {
                left = std::min(left, m.head_x - head_half_width(m) * space);
            }
        }
        n.accidental_shift = own - left;
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EngravedNote& n = notes[i];
        if (n.has_accidental == 0) {
            continue;
        }
        for (int tries = 0; tries < 4; ++tries) {
            const float right =
                n.head_x - head_half_width(n) * space -
                (VOICE_ACCIDENTAL_GAP + VOICE_ACCIDENTAL_PITCH * n.accidental_slot) * space -
                n.accidental_shift;
            const float left = right - VOICE_ACCIDENTAL_WIDTH * space;
            bool met = false;
            for (const EngravedNote& m : notes) {
                const float half = head_half_width(m) * space;
                met = met || (m.staff == n.staff && m.voice != n.voice &&
                              std::fabs(m.y - n.y) < VOICE_ACCIDENTAL_REACH * space &&
                              m.head_x + half > left && m.head_x - half < right);
            }
            if (!met || n.accidental_slot == 255) {
                break;
            }
            ++n.accidental_slot;
        }
    }
}

// Keeps a beam group of `voice` off the heads, stems and flags of the other voices on its
// staff: its beams (from `first_beam` on) move towards their own heads while the stems stay
// at least VOICE_SHORTEST_BEAMED_STEM long, else out past that ink. Returns whether they
// stand clear.
bool clear_other_voices(std::span<const BeamChord> group, uint16_t voice, uint8_t staff,
                        std::vector<EngravedNote>& notes,
                        const std::vector<const Event*>& note_events, std::vector<Beam>& beams,
                        std::size_t first_beam, float space) {
    if (first_beam >= beams.size() || group.empty()) {
        return true;
    }
    const Beam main = beams[first_beam];
    const float q = main.stems_up != 0 ? 1.0f : -1.0f; // heads below the beam when 1
    const auto beam_at = [&](float x) {
        const float t = main.x1 > main.x0 ? (x - main.x0) / (main.x1 - main.x0) : 0.0f;
        return main.y0 + (main.y1 - main.y0) * t;
    };
    // The beams' band, measured away from the heads: from the main line to the innermost level.
    float inner = 0.0f;
    for (std::size_t k = first_beam; k < beams.size(); ++k) {
        inner = std::max(inner, q * (beams[k].y0 - beam_at(beams[k].x0)));
    }
    float towards = INFINITY; // how far the beams may move towards their heads
    for (const BeamChord& chord : group) {
        for (const std::size_t i : chord) {
            towards = std::min(towards, q * (notes[i].y - notes[i].stem_end) -
                                            VOICE_SHORTEST_BEAMED_STEM * space - inner);
        }
    }
    float move_in = 0.0f;  // towards the heads
    float move_out = 0.0f; // away from them
    float moved = 0.0f;    // how far the beams have moved towards their heads so far
    const float band_near = -VOICE_BEAM_HALF * space;
    const float band_far = inner + VOICE_BEAM_HALF * space;
    const float room = REST_CLEARANCE * space;
    // Ink from x0 to x1 between y0 and y1: distances towards the beam's own heads from its
    // main line, met where the ink stands under the beams.
    const auto avoid = [&](float x0, float x1, float y0, float y1) {
        const float l = std::max(x0, main.x0);
        const float r = std::min(x1, main.x1);
        if (l > r) {
            return;
        }
        float near = INFINITY;
        float far = -INFINITY;
        for (const float x : {l, r}) {
            for (const float y : {y0, y1}) {
                near = std::min(near, q * (y - beam_at(x)) - moved);
                far = std::max(far, q * (y - beam_at(x)) - moved);
            }
        }
        if (far + room <= band_near || near >= band_far + room) {
            return;
        }
        move_in = std::max(move_in, far + room - band_near);
        move_out = std::max(move_out, band_far + room - near);
    };
    const auto measure = [&] {
        move_in = 0.0f;
        move_out = 0.0f;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const EngravedNote& n = notes[i];
            if (n.voice == voice || staff_of(*note_events[i]) != staff) {
                continue;
            }
            const float half = head_half_width(n) * space;
            avoid(n.head_x - half, n.head_x + half, n.y - HEAD_HALF_HEIGHT * space,
                  n.y + HEAD_HALF_HEIGHT * space);
            if (has_stem(n)) {
                avoid(n.stem_x, n.stem_x, n.y, n.stem_end);
                if (n.beamed == 0 && flags_of(n) > 0) {
                    const float tip =
                        n.stem_end + (n.stem_up != 0 ? 1.0f : -1.0f) * FLAG_LENGTH * space;
                    avoid(n.stem_x, n.stem_x + FLAG_WIDTH * space, n.stem_end, tip);
                }
            }
        }
    };
    // Towards the heads while the stems stay long enough, else out past the ink, as many
    // times as the ink met on the way needs.
    measure();
    if (move_in <= 0.0f && move_out <= 0.0f) {
        return true;
    }
    const bool inwards = move_in <= towards;
    for (int round = 0; round < 8 && (move_in > 0.0f || move_out > 0.0f); ++round) {
        if (inwards && moved + move_in > towards) {
            break;
        }
        moved += inwards ? move_in : -move_out;
        measure();
    }
    const float dy = q * moved;
    for (std::size_t k = first_beam; k < beams.size(); ++k) {
        beams[k].y0 += dy;
        beams[k].y1 += dy;
    }
    for (const BeamChord& chord : group) {
        for (const std::size_t i : chord) {
            notes[i].stem_end += dy;
        }
    }
    return move_in <= 0.0f && move_out <= 0.0f;
}

// How many stems of a beam group of `voice` pass through the beams placed before
// `first_beam` of the other voices on its staff (`beam_voices` holds each beam's voice).
std::size_t stems_through_beams(std::span<const BeamChord> group, uint16_t voice,
                                const std::vector<EngravedNote>& notes,
                                const std::vector<Beam>& beams,
                                const std::vector<uint16_t>& beam_voices, std::size_t first_beam,
                                float space) {
    std::size_t count = 0;
    for (const BeamChord& chord : group) {
        for (const std::size_t i : chord) {
            const EngravedNote& n = notes[i];
            const float top = std::min(n.y, n.stem_end);
            const float bottom = std::max(n.y, n.stem_end);
            for (std::size_t k = 0; k < first_beam; ++k) {
                const Beam& b = beams[k];
                if (beam_voices[k] == voice || b.staff != n.staff || n.stem_x < b.x0 ||
                    n.stem_x > b.x1) {
                    continue;
                }
                const float t = b.x1 > b.x0 ? (n.stem_x - b.x0) / (b.x1 - b.x0) : 0.0f;
                const float y = b.y0 + (b.y1 - b.y0) * t;
                if (y + VOICE_BEAM_HALF * space > top && y - VOICE_BEAM_HALF * space < bottom) {
                    ++count;
                }
            }
        }
    }
    return count;
}

} // namespace

float BarTimeMap::x_at(float fraction) const {
    if (points.empty()) {
        return 0.0f;
    }
    const auto it = std::lower_bound(points.begin(), points.end(), fraction,
                                     [](const TimePoint& p, float f) { return p.fraction < f; });
    if (it == points.begin()) {
        return it->x;
    }
    if (it == points.end()) {
        return points.back().x;
    }
    const TimePoint& a = *(it - 1);
    const TimePoint& b = *it;
    const float t = (fraction - a.fraction) / (b.fraction - a.fraction);
    return a.x + (b.x - a.x) * t;
}

uint32_t beam_unit(const Measure& m) {
    const uint32_t d = uint32_t{std::max<uint16_t>(m.attributes.divisions, 1)} * 4 /
                       std::max<uint32_t>(m.attributes.beat_type, 1);
    if (m.attributes.beat_type == 8 && m.attributes.beats % 3 == 0) {
        return d == 0 ? 3 : 3 * d;
    }
    return std::max<uint32_t>(d, 1);
}

uint32_t beam_unit_offset(const Measure& m, bool first_bar) {
    if (!first_bar || !m.implicit) {
        return 0;
    }
    const uint32_t meter = Measure::meter_length(m.attributes).quotient;
    const uint32_t content = m.content_end();
    return content < meter ? meter - content : 0;
}

std::vector<std::pair<std::size_t, std::size_t>> beam_runs(std::span<const BeamChordSpan> chords,
                                                           uint32_t unit, uint32_t offset) {
    const uint64_t u = std::max<uint32_t>(unit, 1);
    const auto unit_of = [&](uint32_t start) { return (uint64_t{start} + offset) / u; };
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t first = 0;
    const auto close = [&](std::size_t end) {
        if (end - first >= 2) {
            runs.emplace_back(first, end);
        }
    };
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const BeamChordSpan& c = chords[i];
        const bool extends =
            i > first && c.flags >= 1 && chords[i - 1].flags >= 1 &&
            uint64_t{c.start} == uint64_t{chords[i - 1].start} + chords[i - 1].duration &&
            unit_of(c.start) == unit_of(chords[i - 1].start);
        if (!extends) {
            close(i);
            first = i;
        }
    }
    close(chords.size());
    return runs;
}

RestInk rest_ink(uint8_t value) {
    // The music font's rest boxes, a whole rest hanging from the line above its y.
    static constexpr std::array<RestInk, 7> INK = {{{-1.036f, -0.46f, 0.564f},
                                                    {-0.568f, 0.008f, 0.564f},
                                                    {-1.492f, 1.5f, 0.54f},
                                                    {-0.696f, 1.004f, 0.494f},
                                                    {-0.716f, 2.0f, 0.64f},
                                                    {-1.704f, 2.0f, 0.726f},
                                                    {-1.72f, 3.012f, 0.846f}}};
    return INK[std::min<std::size_t>(value, INK.size() - 1)];
}

void beam_group(std::span<const BeamChord> group, std::vector<EngravedNote>& notes,
                std::vector<Beam>& beams, uint8_t staff, uint64_t bar, float staff_space) {
    if (group.size() < 2) {
        return;
    }
    base_core::check(!(staff_space < 0.0f),
                     "a beam's slope is clamped by a staff space of at least 0");
    std::vector<std::size_t> members;
    for (const BeamChord& chord : group) {
        members.insert(members.end(), chord.begin(), chord.end());
    }
    if (members.empty()) {
        return;
    }
    const bool agree = std::all_of(members.begin(), members.end(), [&](std::size_t i) {
        return notes[i].stem_up == notes[members.front()].stem_up;
    });
    bool up = notes[members.front()].stem_up != 0;
    if (!agree) {
        std::size_t farthest = members.front();
        for (const std::size_t i : members) {
            if (std::abs(notes[i].step) >= std::abs(notes[farthest].step)) {
                farthest = i;
            }
        }
        up = notes[farthest].step < 0;
    }
    const float q = up ? 1.0f : -1.0f;
    float xmin = INFINITY;
    float xmax = -INFINITY;
    std::vector<float> default_ends;
    default_ends.reserve(members.size());
    for (const std::size_t i : members) {
        EngravedNote& n = notes[i];
        n.stem_up = up ? 1 : 0;
        n.stem_x = n.column_x + STEM_OFFSET * staff_space * q;
        n.head_x = n.column_x + (n.displaced != 0 ? SECOND_SHIFT * staff_space * q : 0.0f);
        default_ends.push_back(n.y - STEM_LENGTH * staff_space * q);
        xmin = std::min(xmin, n.stem_x);
        xmax = std::max(xmax, n.stem_x);
    }
    const float first_end = default_ends.front();
    const float rise = std::clamp(default_ends.back() - first_end, -staff_space, staff_space);
    const float slope = rise / std::max(xmax - xmin, 1.0f);
    const auto line = [&](float x) { return first_end + (x - xmin) * slope; };
    float shift = 0.0f;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const float d = line(notes[members[k]].stem_x) - default_ends[k];
        shift = up ? std::max(shift, d) : std::min(shift, d);
    }
    for (const std::size_t i : members) {
        notes[i].stem_end = line(notes[i].stem_x) - shift;
        notes[i].beamed = 1;
    }

    // The levels every chord has span the group; each further level spans the runs of
    // chords that have it, a lone chord getting a hook.
    std::vector<uint8_t> flags(group.size(), 0);
    std::vector<float> stems(group.size(), 0.0f);
    for (std::size_t c = 0; c < group.size(); ++c) {
        for (const std::size_t i : group[c]) {
            flags[c] = std::max(flags[c], flags_of(notes[i]));
        }
        stems[c] = group[c].empty() ? xmin : notes[group[c].front()].stem_x;
    }
    const uint8_t common = std::max<uint8_t>(*std::min_element(flags.begin(), flags.end()), 1);
    const uint8_t most = *std::max_element(flags.begin(), flags.end());
    const uint8_t stems_up = up ? 1 : 0;
    beams.push_back(
        {xmin, line(xmin) - shift, xmax, line(xmax) - shift, bar, staff, common, stems_up});
    const float spacing = BEAM_SPACING * staff_space / detail::REFERENCE_SPACE;
    for (uint8_t level = static_cast<uint8_t>(common + 1); level <= most; ++level) {
        const float o = static_cast<float>(level - 1) * spacing * q - shift;
        const auto at = [&](float x) { return line(x) + o; };
        std::size_t c = 0;
        while (c < group.size()) {
            if (flags[c] < level) {
                ++c;
                continue;
            }
            std::size_t end = c + 1;
            while (end < group.size() && flags[end] >= level) {
                ++end;
            }
            float x0 = stems[c];
            float x1 = stems[end - 1];
            if (end - c == 1) {
                const float hook = BEAM_HOOK * staff_space;
                x0 = c == 0 ? stems[c] : stems[c] - hook;
                x1 = c == 0 ? stems[c] + hook : stems[c];
            }
            beams.push_back({x0, at(x0), x1, at(x1), bar, staff, 1, stems_up});
            c = end;
        }
    }
}

BarTimeMap engrave_bar_contents(const BarInput& in, Engraving& out) {
    const Measure& m = *in.measure;
    const EngravedBar& bar = *in.bar;
    const float space = in.space;
    const uint8_t staves = static_cast<uint8_t>(in.staves.size());

    // Accidentals and columns, and the time map that stretches them over the bar.
    const MeasureAccidentals accidentals = measure_accidentals(m);
    const spacing::MeasureColumns columns = spacing::measure_columns(m, accidentals, space);
    const float length = bar_length(*in.span, m, in.ticks_per_quarter);
    const float a = std::min(bar.left + in.inset + columns.lead, bar.right);
    const float available = std::max(bar.right - a, 0.0f);
    const float extra = std::max(available - columns.width, 0.0f);
    const float squeeze = columns.width > 0.0f ? std::min(available / columns.width, 1.0f) : 1.0f;
    BarTimeMap map;
    map.length = length;
    map.points.reserve(columns.columns.size() + 1);
    for (const auto& c : columns.columns) {
        const float f = fraction_of(c.start, length);
        map.points.push_back({f, a + squeeze * c.offset + extra * f});
    }
    map.points.push_back({1.0f, bar.right});

    // Voices per staff; a staff with two or more is multi-voice, its lowest voice on top.
    std::map<uint8_t, NoteVoices> voices = note_voices(m);

    // Chord extremes (the step farthest from the middle line) and seconds.
    std::map<ChordKey, int32_t> extremes;
    std::map<ChordKey, std::vector<const Event*>> chords;
    std::unordered_map<const Event*, int32_t> steps;
    for (const Event& e : m.events) {
        if (!e.is_note()) {
            continue;
        }
        const int32_t step = staff_step(e.note->pitch, staff_clef(m, staff_of(e)));
        steps[&e] = step;
        const ChordKey key = chord_key(e);
        chords[key].push_back(&e);
        auto [it, inserted] = extremes.try_emplace(key, step);
        if (!inserted) {
            const int32_t held = it->second;
            if (std::abs(step) > std::abs(held) || (std::abs(step) == std::abs(held) && step > 0)) {
                it->second = step;
            }
        }
    }
    // A note's stem goes up in the upper voices of a staff of several, else when its chord lies
    // below the middle line.
    const auto stem_up = [&](const Event& e) {
        const NoteVoices& staff_voices = voices[staff_of(e)];
        return staff_voices.several ? staff_voices.rank(e.voice) % 2 == 0
                                    : extremes[chord_key(e)] < 0;
    };

    // In a second, the lower head stands left of the upper one: from the head the stem starts
    // at (the lowest with the stem up, the highest with it down), each head a step from a head
    // in place is set beside the stem.
    std::unordered_map<const Event*, bool> displaced;
    for (auto& [key, members] : chords) {
        if (members.size() < 2) {
            continue;
        }
        std::vector<std::pair<int32_t, const Event*>> order;
        for (const Event* e : members) {
            order.emplace_back(e->note->pitch.diatonic_index(), e);
        }
        const bool up = stem_up(*members.front());
        std::stable_sort(order.begin(), order.end(), [up](const auto& x, const auto& y) {
            return up ? x.first < y.first : x.first > y.first;
        });
        bool previous_displaced = false;
        for (std::size_t i = 1; i < order.size(); ++i) {
            const bool d =
                std::abs(order[i - 1].first - order[i].first) == 1 && !previous_displaced;
            if (d) {
                displaced[order[i].second] = true;
            }
            previous_displaced = d;
        }
    }

    // Notes.
    std::vector<EngravedNote> notes;
    std::vector<const Event*> note_events;
    std::vector<std::size_t> ranks; // each note's voice's rank on a staff of several voices
    for (const Event& e : m.events) {
        const uint8_t staff = staff_of(e);
        if (!e.is_note() || staff > staves) {
            continue;
        }
        const StaffFrame& frame = in.staves[staff - 1];
        const NoteVoices& staff_voices = voices[staff];
        const int32_t step = steps[&e];
        const bool up = stem_up(e);
        const std::size_t rank = staff_voices.rank(e.voice);
        const float shift = staff_voices.several ? spacing::voice_offset(rank) * space : 0.0f;
        const float q = up ? 1.0f : -1.0f;
        EngravedNote n;
        n.note = e.stable_note_id;
        n.bar = bar.bar;
        n.system = in.system;
        n.step = step;
        n.column_x = map.x_at(fraction_of(e.start, length)) + shift;
        n.displaced = displaced.contains(&e) ? 1 : 0;
        n.head_x = n.column_x + (n.displaced != 0 ? SECOND_SHIFT * space * q : 0.0f);
        n.stem_x = n.column_x + STEM_OFFSET * space * q;
        n.y = step_y(step, frame.top, frame.space);
        n.stem_end = n.y - STEM_LENGTH * frame.space * q;
        n.start = e.start;
        n.duration = e.duration;
        n.system_left = in.system_left;
        n.system_right = in.system_right;
        n.voice = e.voice;
        n.staff = e.staff;
        n.octave = e.note->pitch.octave;
        n.pitch_step = e.note->pitch.step;
        n.glyph_kind =
            notation::note_glyph_kind(notation::written_type(m, e.stable_note_id, e.duration))
                .packed();
        if (const auto found = accidentals.find(e.stable_note_id); found != accidentals.end()) {
            n.has_accidental = 1;
            n.accidental = found->second.alter;
            n.accidental_slot = found->second.slot;
        }
        n.stem_up = up ? 1 : 0;
        notes.push_back(n);
        note_events.push_back(&e);
        ranks.push_back(staff_voices.several ? rank : 0);
    }

    stand_voices_apart(notes, note_events, ranks, space);

    // Beams: per staff and voice, chords by start, grouped within a beam unit.
    const uint32_t unit = beam_unit(m);
    const uint32_t offset = beam_unit_offset(m, bar.bar == 0);
    std::map<std::pair<uint8_t, uint16_t>, std::map<uint32_t, BeamChord>> by_voice;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        by_voice[{staff_of(*note_events[i]), notes[i].voice}][notes[i].start].push_back(i);
    }
    std::vector<Beam> beams;
    std::vector<uint16_t> beam_voices; // the voice of each beam
    std::vector<BeamChord> chords_in_order;
    std::vector<BeamChordSpan> spans;
    for (auto& [staff_voice, chords_of_voice] : by_voice) {
        const uint8_t staff = staff_voice.first;
        const float staff_space = in.staves[staff - 1].space;
        chords_in_order.clear();
        spans.clear();
        for (auto& [start, chord] : chords_of_voice) {
            BeamChordSpan span{start, 0, 0};
            for (const std::size_t i : chord) {
                span.duration = std::max(span.duration, notes[i].duration);
                span.flags = std::max(span.flags, flags_of(notes[i]));
            }
            chords_in_order.push_back(std::move(chord));
            spans.push_back(span);
        }
        for (const auto& [first, end] : beam_runs(spans, unit, offset)) {
            const auto group =
                std::span<const BeamChord>(chords_in_order).subspan(first, end - first);
            const std::size_t beams_before = beams.size();
            const uint16_t voice = staff_voice.second;
            // A third or further voice whose beam group still meets other voices' ink tries
            // its stems the other way, and keeps that where it meets less.
            const bool outer = !group.front().empty() && ranks[group.front().front()] >= 2;
            const auto place = [&] {
                beam_group(group, notes, beams, staff, bar.bar, staff_space);
                const bool clear = clear_other_voices(group, voice, staff, notes, note_events,
                                                      beams, beams_before, staff_space);
                if (!outer) {
                    return std::size_t{0};
                }
                return (clear ? 0u : 1u) + stems_through_beams(group, voice, notes, beams,
                                                               beam_voices, beams_before,
                                                               staff_space);
            };
            const std::size_t met = place();
            if (met > 0) {
                std::vector<std::pair<std::size_t, EngravedNote>> saved;
                for (const BeamChord& chord : group) {
                    for (const std::size_t i : chord) {
                        saved.emplace_back(i, notes[i]);
                        notes[i].stem_up = notes[i].stem_up != 0 ? 0 : 1;
                    }
                }
                std::vector<Beam> placed(beams.begin() + static_cast<long>(beams_before),
                                         beams.end());
                beams.resize(beams_before);
                if (place() >= met) {
                    for (const auto& [i, n] : saved) {
                        notes[i] = n;
                    }
                    beams.resize(beams_before);
                    beams.insert(beams.end(), placed.begin(), placed.end());
                }
            }
            beam_voices.resize(beams.size(), voice);
        }
    }

    // Tuplets, inner (shorter) ones first.
    auto groups = notation::tuplet_groups(m);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const notation::TupletGroup& x, const notation::TupletGroup& y) {
                         const uint32_t lx = x.end - x.start;
                         const uint32_t ly = y.end - y.start;
                         const uint8_t sx = x.staff == 0 ? 1 : x.staff;
                         const uint8_t sy = y.staff == 0 ? 1 : y.staff;
                         return std::tie(lx, sx, x.start) < std::tie(ly, sy, y.start);
                     });
    std::vector<TupletMark> tuplets;
    std::vector<PlacedTuplet> placed;
    for (const auto& g : groups) {
        const uint8_t staff = g.staff == 0 ? 1 : g.staff;
        if (staff > staves) {
            continue;
        }
        const std::string label = tuplet_label(g);
        if (label.empty() && g.bracket == 0) {
            continue;
        }
        const StaffFrame& frame = in.staves[staff - 1];
        const bool below = g.placement == score_core::model::Placement::Below;
        const float left = map.x_at(fraction_of(g.start, length)) - 0.3f * space;
        const float right = map.x_at(fraction_of(g.end, length)) + 0.9f * space;
        float y = below ? frame.top + 4.0f * frame.space : frame.top;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const EngravedNote& n = notes[i];
            if (staff_of(*note_events[i]) != staff || n.voice != g.voice || n.start < g.start ||
                n.start > g.end) {
                continue;
            }
            y = below ? std::max(y, n.y) : std::min(y, n.y);
            if (has_stem(n)) {
                y = below ? std::max(y, n.stem_end) : std::min(y, n.stem_end);
            }
        }
        y += (below ? 0.95f : -0.95f) * space;
        for (const PlacedTuplet& other : placed) {
            if (other.staff != staff || other.below != below || !(left < other.right) ||
                !(right > other.left)) {
                continue;
            }
            y = below ? std::max(y, other.y + 1.95f * space) : std::min(y, other.y - 1.95f * space);
        }
        placed.push_back({staff, below, left, right, y});
        tuplets.push_back(
            {label, bar.bar, left, right, y, g.bracket, static_cast<uint8_t>(below ? 1 : 0)});
    }

    // Rests. On a staff where two or more voices have events, a rest of the upper (lowest
    // numbered) voice moves up and a rest of any other voice down, by whole spaces, at
    // least two, until it clears the heads of the other voices in its column and their beams,
    // within its own staff's room.
    std::map<uint8_t, uint32_t> events_per_staff;
    // Per drawn staff: its lowest voice with events, and whether another voice has some.
    struct StaffVoices {
        std::optional<uint16_t> upper;
        bool several = false;
    };
    std::array<StaffVoices, 2> event_voices{};
    for (const Event& e : m.events) {
        const uint8_t staff = staff_of(e);
        ++events_per_staff[staff];
        if (staff <= event_voices.size()) {
            StaffVoices& v = event_voices[staff - 1];
            v.several |= v.upper && *v.upper != e.voice;
            v.upper = std::min(v.upper.value_or(e.voice), e.voice);
        }
    }
    const uint32_t whole_bar =
        std::max(m.content_end(), Measure::meter_length(m.attributes).quotient);
    std::vector<EngravedRest> rests;
    for (const Event& e : m.events) {
        const uint8_t staff = staff_of(e);
        if (!e.is_rest() || staff > staves) {
            continue;
        }
        const auto* record = m.notations_of(e.stable_note_id, e.duration);
        const bool rest_mark = record != nullptr && record->measure_rest;
        const bool whole =
            rest_mark || (events_per_staff[staff] == 1 && e.start == 0 && e.duration >= whole_bar);
        EngravedRest r;
        r.bar = bar.bar;
        if (rest_mark || (whole && (record == nullptr || !record->written_type))) {
            r.value = 0;
            r.dots = 0;
        } else {
            const auto written = notation::written_type(m, e.stable_note_id, e.duration);
            const auto index = written ? notation::note_value_index(written->type, written->dots)
                                       : notation::note_value_index({}, 0);
            if (index.value > 6) {
                continue;
            }
            r.value = index.value;
            r.dots = index.dots;
        }
        r.x = whole ? (map.x_at(0.0f) + bar.right) / 2.0f : map.x_at(fraction_of(e.start, length));
        r.staff = staff;
        // A rest of a third or further voice stands with its voice's notes, off the column.
        if (const NoteVoices& nv = voices[staff]; !whole && nv.several) {
            const std::size_t rank = nv.rank(e.voice);
            if (rank >= 2 && rank < nv.voices.size()) {
                r.x += spacing::voice_offset(rank) * space;
            }
        }
        const StaffFrame& frame = in.staves[staff - 1];
        r.y = frame.top + 2.0f * frame.space;
        if (const StaffVoices& v = event_voices[staff - 1]; v.several) {
            // Its staff's room: up to REST_INNER_REACH past a line facing another staff.
            const float least = staff > 1 ? frame.top - REST_INNER_REACH * frame.space : -INFINITY;
            const float most =
                staff < staves ? frame.top + (4.0f + REST_INNER_REACH) * frame.space : INFINITY;
            std::tie(r.x, r.y) = rest_beside_voices(r, e.voice == *v.upper, staff, e.voice, notes,
                                                    note_events, beams, least, most, frame.space);
        }
        rests.push_back(r);
    }

    out.beams.insert(out.beams.end(), beams.begin(), beams.end());
    out.tuplets.insert(out.tuplets.end(), std::make_move_iterator(tuplets.begin()),
                       std::make_move_iterator(tuplets.end()));
    out.notes.insert(out.notes.end(), notes.begin(), notes.end());
    out.rests.insert(out.rests.end(), rests.begin(), rests.end());
    return map;
}

} // namespace notation_core::placement
