#pragma once

// Counts of drawn results a musician would call wrong, read off a part's engraving records,
// and generated scores to count them over: piano and ensemble parts with several voices,
// slurs of every length, ties over bar lines, voltas and forced line breaks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/engraving.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_engraving_audit {

using namespace notation_core::placement;

// Glyph widths of the music font in staff spaces: the widest clef, the widest accidental
// of a key signature, and half of a time signature digit.
inline constexpr float CLEF_WIDTH = 2.8f;
inline constexpr float KEY_ACCIDENTAL_WIDTH = 1.0f;
inline constexpr float TIME_DIGIT_HALF_WIDTH = 0.9f;

// The right edge of the clefs, key signature and time signature at a system's start
// (its first bar's left when it shows none).
inline float header_right(const Engraving& e, std::span<const EngravedSystem> systems,
                          uint64_t system, float space) {
    const EngravedSystem& s = systems[static_cast<std::size_t>(system)];
    float right = s.bars.empty() ? s.x : s.bars.front().left;
    for (const SystemHeader& h : e.system_headers) {
        if (h.system != system) {
            continue;
        }
        for (const ClefGlyph& c : h.clefs) {
            right = std::max(right, c.x + CLEF_WIDTH * space);
        }
        for (const KeyAccidentalGlyph& k : h.key) {
            right = std::max(right, k.x + KEY_ACCIDENTAL_WIDTH * space);
        }
    }
    // A time signature of the first bar stands before its first note.
    const float first_bar_right = s.bars.empty() ? s.right : s.bars.front().right;
    for (const TimeSignatureMark& t : e.time_signatures) {
        if (t.system == system && t.x < first_bar_right) {
            const float digits = std::max(t.beats, t.beat_type) >= 10 ? 2.0f : 1.0f;
            right = std::max(right, t.x + digits * TIME_DIGIT_HALF_WIDTH * space);
        }
    }
    return right;
}

// The height of a slur's drawn bow over its chord: the arc's middle lies half of 1.1 x
// height beyond it.
inline float slur_bow(const NoteLink& l) {
    return 0.55f * l.height;
}

// Several voices on a staff, in staff spaces: a notehead's half width (a whole note's) and
// half height; an unbeamed flag's reach right of its stem and along it from the stem's end;
// half a beam's thickness and the distance between two beams; an accidental's reach up and
// down from its note's centre and its width by alteration.
inline constexpr float HEAD_HALF_WIDTH = 0.59f;
inline constexpr float WHOLE_HEAD_HALF_WIDTH = 0.844f;
inline constexpr float HEAD_HALF_HEIGHT = 0.5f;
inline constexpr float FLAG_WIDTH = 1.1f;
inline constexpr float FLAG_LENGTH = 2.8f;
inline constexpr float BEAM_HALF = 0.26f;
inline constexpr float BEAM_PITCH = 6.0f / 8.5f;
inline constexpr float ACCIDENTAL_REACH = 1.3f;
inline constexpr float ACCIDENTAL_GAP = 0.23f;
inline constexpr float ACCIDENTAL_PITCH = 1.85f;
// How far a rest's ink may reach past its staff's line that faces another staff.
inline constexpr float REST_REACH = 2.0f;
// Ink that comes closer than this counts as touching (px), beyond rounding.
inline constexpr float TOUCH = 0.05f;

inline bool has_stem(const EngravedNote& n) {
    return ((n.glyph_kind >> 8) & 0xFFu) != 0;
}
inline uint32_t flag_count(const EngravedNote& n) {
    return (n.glyph_kind >> 16) & 0xFFu;
}
inline float head_half_width(const EngravedNote& n) {
    return has_stem(n) || (n.glyph_kind & 0xFFu) == 0 ? HEAD_HALF_WIDTH : WHOLE_HEAD_HALF_WIDTH;
}
inline float accidental_width(int8_t alter) {
    switch (alter) {
    case -1:
        return 226.0f / 250.0f;
    case 0:
        return 168.0f / 250.0f;
    case 1:
        return 249.0f / 250.0f;
    default:
        return alter > 1 ? 247.0f / 250.0f : 411.0f / 250.0f;
    }
}

// A rectangle of ink, x0 <= x1 and y0 <= y1.
struct Box {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

inline bool boxes_meet(const Box& a, const Box& b) {
    return a.x0 < b.x1 - TOUCH && b.x0 < a.x1 - TOUCH && a.y0 < b.y1 - TOUCH && b.y0 < a.y1 - TOUCH;
}

inline Box head_box(const EngravedNote& n, float space) {
    const float w = head_half_width(n) * space;
    const float h = HEAD_HALF_HEIGHT * space;
    return {n.head_x - w, n.y - h, n.head_x + w, n.y + h};
}

// The ink of a note other than its head: its stem (a line) and an unbeamed note's flag.
inline std::vector<Box> stem_and_flag(const EngravedNote& n, float space) {
    std::vector<Box> out;
    if (!has_stem(n)) {
        return out;
    }
    out.push_back({n.stem_x, std::min(n.y, n.stem_end), n.stem_x, std::max(n.y, n.stem_end)});
    if (n.beamed == 0 && flag_count(n) > 0) {
        const float toward_head = n.stem_up != 0 ? 1.0f : -1.0f;
        const float tip = n.stem_end + toward_head * FLAG_LENGTH * space;
        out.push_back({n.stem_x, std::min(n.stem_end, tip), n.stem_x + FLAG_WIDTH * space,
                       std::max(n.stem_end, tip)});
    }
    return out;
}

// The voice of a beam: the voice of the note whose stem ends nearest its line (within its
// band), or 0 when none does.
inline uint16_t beam_voice(const Engraving& e, const Beam& b, float space) {
    uint16_t voice = 0;
    float best = (BEAM_HALF + 3.0f * BEAM_PITCH) * space;
    for (const EngravedNote& n : e.notes) {
        if (n.bar != b.bar || n.staff != b.staff || n.beamed == 0 || n.stem_up != b.stems_up ||
            n.stem_x < b.x0 - 0.5f || n.stem_x > b.x1 + 0.5f) {
            continue;
        }
        const float t = b.x1 > b.x0 ? (n.stem_x - b.x0) / (b.x1 - b.x0) : 0.0f;
        const float d = std::fabs(n.stem_end - (b.y0 + (b.y1 - b.y0) * t));
        if (d < best) {
            best = d;
            voice = n.voice;
        }
    }
    return voice;
}

// Whether the beam's band (its levels towards its heads) meets `box` where they overlap
// in x.
inline bool beam_meets(const Beam& b, const Box& box, float space) {
    const float x0 = std::max(b.x0, box.x0);
    const float x1 = std::min(b.x1, box.x1);
    if (x0 > x1) {
        return false;
    }
    const auto at = [&](float x) {
        const float t = b.x1 > b.x0 ? (x - b.x0) / (b.x1 - b.x0) : 0.0f;
        return b.y0 + (b.y1 - b.y0) * t;
    };
    const float levels = static_cast<float>(std::max<uint8_t>(b.count, 1) - 1) * BEAM_PITCH;
    const float towards = b.stems_up != 0 ? 1.0f : -1.0f;
    float top = INFINITY;
    float bottom = -INFINITY;
    for (const float x : {x0, x1}) {
        const float y = at(x);
        const float far = y + towards * levels * space;
        top = std::min({top, y - BEAM_HALF * space, far - BEAM_HALF * space});
        bottom = std::max({bottom, y + BEAM_HALF * space, far + BEAM_HALF * space});
    }
    return box.y0 < bottom - TOUCH && top + TOUCH < box.y1;
}

struct Counts {
    std::size_t slurs_in_one_system = 0;
    std::size_t tall_slurs = 0; // bowing more than max(2.5 spaces, a quarter of the span)
    std::size_t links_entering = 0;
    std::size_t links_over_header = 0; // starting in a new system over its clef and key
    std::size_t voltas_at_start = 0;
    std::size_t voltas_over_header = 0;
    std::size_t beams = 0;
    std::size_t beams_on_other_voices = 0; // meeting another voice's head, stem or flag
    std::size_t accidentals = 0;
    std::size_t accidentals_on_heads = 0; // meeting another voice's head
    std::size_t rests = 0;
    std::size_t rests_between_staves = 0; // reaching past their staff towards the other one
    std::size_t heads_on_barlines = 0;    // a notehead meeting its bar's start or barline

    Counts& operator+=(const Counts& o) {
        slurs_in_one_system += o.slurs_in_one_system;
        tall_slurs += o.tall_slurs;
        links_entering += o.links_entering;
        links_over_header += o.links_over_header;
        voltas_at_start += o.voltas_at_start;
        voltas_over_header += o.voltas_over_header;
        beams += o.beams;
        beams_on_other_voices += o.beams_on_other_voices;
        accidentals += o.accidentals;
        accidentals_on_heads += o.accidentals_on_heads;
        rests += o.rests;
        rests_between_staves += o.rests_between_staves;
        heads_on_barlines += o.heads_on_barlines;
        return *this;
    }
};

// Several voices on a staff: beams meeting the heads, stems or flags of another voice's notes
// in their bar; accidentals meeting another voice's head; and rests whose ink reaches more
// than REST_REACH past the line of their staff that faces the other staff.
inline void count_voice_faults(const Engraving& e, std::span<const EngravedSystem> systems,
                               float space, Counts& c) {
    for (const Beam& b : e.beams) {
        ++c.beams;
        const uint16_t voice = beam_voice(e, b, space);
        bool met = false;
        for (const EngravedNote& n : e.notes) {
            if (met || n.bar != b.bar || n.staff != b.staff || n.voice == voice) {
                continue;
            }
            met = beam_meets(b, head_box(n, space), space);
            for (const Box& box : stem_and_flag(n, space)) {
                met = met || beam_meets(b, box, space);
            }
        }
        c.beams_on_other_voices += met ? 1 : 0;
    }
    for (const EngravedNote& n : e.notes) {
        if (n.has_accidental == 0) {
            continue;
        }
        ++c.accidentals;
        const float right = n.head_x - head_half_width(n) * space -
                            (ACCIDENTAL_GAP + ACCIDENTAL_PITCH * n.accidental_slot) * space -
                            n.accidental_shift;
        const Box sign{right - accidental_width(n.accidental) * space,
                       n.y - ACCIDENTAL_REACH * space, right, n.y + ACCIDENTAL_REACH * space};
        const bool met = std::any_of(e.notes.begin(), e.notes.end(), [&](const EngravedNote& m) {
            return m.bar == n.bar && m.staff == n.staff && m.voice != n.voice &&
                   boxes_meet(sign, head_box(m, space));
        });
        c.accidentals_on_heads += met ? 1 : 0;
    }
    uint8_t staves = 1;
    for (const EngravedNote& n : e.notes) {
        staves = std::max(staves, n.staff);
    }
    for (const EngravedRest& r : e.rests) {
        staves = std::max(staves, r.staff);
    }
    for (const EngravedRest& r : e.rests) {
        ++c.rests;
        if (staves < 2) {
            continue;
        }
        const EngravedSystem* system = nullptr;
        for (const EngravedSystem& s : systems) {
            for (const EngravedBar& bar : s.bars) {
                system = bar.bar == r.bar ? &s : system;
            }
        }
        if (system == nullptr) {
            continue;
        }
        const float top = system->top + system->head +
                          static_cast<float>(r.staff - 1) * (system->staff_gap + 4.0f * space);
        const RestInk ink = rest_ink(r.value);
        const bool below = r.staff < staves &&
                           r.y + ink.bottom * space > top + (4.0f + REST_REACH) * space + TOUCH;
        const bool above = r.staff > 1 && r.y + ink.top * space < top - REST_REACH * space - TOUCH;
        c.rests_between_staves += below || above ? 1 : 0;
    }
}

inline Counts count_faults(const Engraving& e, std::span<const EngravedSystem> systems,
                           float space) {
    Counts c;
    for (const NoteLink& l : e.slurs) {
        const EngravedNote& a = e.notes[static_cast<std::size_t>(l.from)];
        const EngravedNote& b = e.notes[static_cast<std::size_t>(l.to)];
        if (a.system != b.system) {
            continue;
        }
        ++c.slurs_in_one_system;
        const float span = std::fabs(l.x1 - l.x0);
        if (slur_bow(l) > std::max(2.5f * space, span / 4.0f) + 1e-3f) {
            ++c.tall_slurs;
        }
    }
    for (const auto* links : {&e.slurs, &e.ties}) {
        for (const NoteLink& l : *links) {
            const EngravedNote& a = e.notes[static_cast<std::size_t>(l.from)];
            const EngravedNote& b = e.notes[static_cast<std::size_t>(l.to)];
            if (a.system == b.system) {
                continue;
            }
            ++c.links_entering;
            // The piece in the later system starts at its note's `system_left`.
            if (b.system_left < header_right(e, systems, b.system, space)) {
                ++c.links_over_header;
            }
        }
    }
    for (const EndingBracket& v : e.endings) {
        const EngravedSystem& s = systems[static_cast<std::size_t>(v.system)];
        if (s.bars.empty() || !(v.left < s.bars.front().right)) {
            continue;
        }
        ++c.voltas_at_start;
        if (v.left < header_right(e, systems, v.system, space)) {
            ++c.voltas_over_header;
        }
    }
    count_voice_faults(e, systems, space, c);
    for (const EngravedNote& n : e.notes) {
        const Box head = head_box(n, space);
        for (const EngravedSystem& s : systems) {
            for (const EngravedBar& bar : s.bars) {
                const auto meets = [&](float x) {
                    return head.x0 < x - TOUCH && x + TOUCH < head.x1;
                };
                if (bar.bar == n.bar && (meets(bar.left) || meets(bar.right))) {
                    ++c.heads_on_barlines;
                }
            }
        }
    }
    return c;
}

// A generated part of 10 to 17 bars: a piano (two staves, two voices on each now and then)
// or a single staff of one to three voices, in a random key and meter, with slurs over 2
// to 8 notes of a voice, ties into the next bar, a first and second ending, and line
// breaks where the seed says.
inline staff_fixtures::Part generated_part(uint32_t seed) {
    using namespace staff_fixtures;
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const bool piano = pick(0, 1) == 1;
    Attributes a = piano ? Attributes::grand_staff() : Attributes::defaults();
    a.divisions = 4;
    a.key.fifths = static_cast<int8_t>(pick(-5, 5));
    const int meter = pick(0, 2);
    a.beats = meter == 0 ? 4 : meter == 1 ? 3 : 6;
    a.beat_type = meter == 2 ? 8 : 4;
    const uint32_t length = meter == 0 ? 16u : meter == 1 ? 12u : 12u;
    const uint32_t beat = meter == 2 ? 6u : 4u;

    struct VoiceSpec {
        uint16_t voice;
        uint8_t staff;
        int low; // diatonic index (octave x 7 + step from C)
        int high;
    };
    std::vector<VoiceSpec> specs;
    const int layers = pick(1, 3);
    if (piano) {
        specs.push_back({1, 1, 4 * 7 + 2, 5 * 7 + 5});
        if (layers >= 2) {
            specs.push_back({2, 1, 4 * 7 + 0, 4 * 7 + 6});
        }
        specs.push_back({5, 2, 2 * 7 + 2, 3 * 7 + 4});
        if (layers == 3) {
            specs.push_back({6, 2, 2 * 7 + 0, 3 * 7 + 0});
        }
    } else {
        specs.push_back({1, 1, 4 * 7 + 3, 5 * 7 + 6});
        if (layers >= 2) {
            specs.push_back({2, 1, 4 * 7 + 0, 5 * 7 + 0});
        }
        if (layers == 3) {
            specs.push_back({3, 1, 3 * 7 + 5, 4 * 7 + 5});
        }
    }

    const int bars = pick(10, 17);
    std::vector<Measure> measures;
    for (int i = 0; i < bars; ++i) {
        Measure m = Measure::make(std::to_string(i + 1), a);
        if (i > 0 && pick(0, 4) == 0) {
            m.new_system = true;
        }
        measures.push_back(std::move(m));
    }
    // Endings over two bars, the first often at a line's start.
    const int ending_bar = pick(3, bars - 3);
    measures[ending_bar].endings = {{{1}, EndingLocation::Left, EndingType::Start},
                                    {{1}, EndingLocation::Right, EndingType::Stop}};
    measures[ending_bar].backward_repeat = 2;
    measures[ending_bar + 1].endings = {{{2}, EndingLocation::Left, EndingType::Start},
                                        {{2}, EndingLocation::Right, EndingType::Stop}};
    if (pick(0, 1) == 1) {
        measures[ending_bar].new_system = true;
    }

    uint64_t id = 1;
    static constexpr uint32_t VALUES[] = {1, 2, 2, 2, 4, 4, 4, 6, 8};
    for (const VoiceSpec& v : specs) {
        int index = pick(v.low, v.high);
        // The open slur of this voice: the notes left before it stops.
        int slur_left = 0;
        // The voice's last note so far: its pitch, whether it ties on, and where it ends (a
        // copy: the bar's events grow after it).
        struct LastNote {
            Pitch pitch;
            bool tie_start = false;
            uint32_t end = 0;
        };
        std::optional<LastNote> last_note;
        for (int i = 0; i < bars; ++i) {
            Measure& m = measures[static_cast<std::size_t>(i)];
            uint32_t t = 0;
            bool first_in_bar = true;
            while (t < length) {
                const uint32_t beat_left = beat - t % beat;
                uint32_t d = VALUES[pick(0, 8)];
                if (d > length - t) {
                    d = length - t;
                }
                if (d < beat && d > beat_left) {
                    d = beat_left;
                }
                const bool tied_in = first_in_bar && last_note && last_note->tie_start;
                if (pick(0, 9) == 0 && !tied_in && slur_left != 1) {
                    m.events.push_back(rest(id++, t, d, v.voice, v.staff));
                    t += d;
                    first_in_bar = false;
                    continue;
                }
                index = std::clamp(index + pick(-3, 3), v.low, v.high);
                Pitch p{static_cast<uint8_t>((index % 7 + 2) % 7), 0,
                        static_cast<int8_t>(index / 7)};
                if (pick(0, 7) == 0) {
                    p.alter = static_cast<int8_t>(pick(0, 1) == 0 ? -1 : 1);
                }
                // A note tied from the bar before repeats its pitch.
                if (tied_in) {
                    p = last_note->pitch;
                }
                Event e = note(id++, t, d, p, v.voice, v.staff);
                e.note->tie_stop = tied_in;
                if (slur_left > 0 && --slur_left == 0) {
                    e.note->slurs.push_back({false, 1});
                } else if (slur_left == 0 && pick(0, 5) == 0) {
                    e.note->slurs.push_back({true, 1});
                    slur_left = pick(1, 7);
                }
                t += d;
                if (t == length && i + 1 < bars && pick(0, 3) == 0) {
                    e.note->tie_start = true;
                }
                last_note = LastNote{e.note->pitch, e.note->tie_start, e.start + e.duration};
                m.events.push_back(std::move(e));
                first_in_bar = false;
            }
            if (last_note && last_note->end != length) {
                last_note.reset();
            }
        }
    }
    return part_of(std::move(measures));
}

} // namespace staff_engraving_audit
