#pragma once

// Counts of drawn results a musician would call wrong, read off a part's engraving records,
// and generated scores to count them over: piano and ensemble parts with several voices,
// slurs of every length, ties over bar lines, voltas and forced line breaks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "kestro_core/components/staff/placement/engraving.hpp"
#include "staff_fixtures.hpp"

namespace staff_engraving_audit {

using namespace kestro_core::staff::placement;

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

struct Counts {
    std::size_t slurs_in_one_system = 0;
    std::size_t tall_slurs = 0; // bowing more than max(2.5 spaces, a quarter of the span)
    std::size_t links_entering = 0;
    std::size_t links_over_header = 0; // starting in a new system over its clef and key
    std::size_t voltas_at_start = 0;
    std::size_t voltas_over_header = 0;

    Counts& operator+=(const Counts& o) {
        slurs_in_one_system += o.slurs_in_one_system;
        tall_slurs += o.tall_slurs;
        links_entering += o.links_entering;
        links_over_header += o.links_over_header;
        voltas_at_start += o.voltas_at_start;
        voltas_over_header += o.voltas_over_header;
        return *this;
    }
};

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
        Event* last_note = nullptr;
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
                const bool tied_in =
                    first_in_bar && last_note != nullptr && last_note->note->tie_start;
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
                    p = last_note->note->pitch;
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
                m.events.push_back(std::move(e));
                last_note = &m.events.back();
                first_in_bar = false;
            }
            if (last_note != nullptr && last_note->start + last_note->duration != length) {
                last_note = nullptr;
            }
        }
    }
    return part_of(std::move(measures));
}

} // namespace staff_engraving_audit
