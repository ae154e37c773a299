/*
 * Generates the same score on every call. Each part is built bar by bar: a Builder appends events
 * to the current measure, and the upper staff cycles through four rhythmic patterns chosen by the
 * bar index. Note ids come from one counter that runs on through all bars and parts.
 * notation_music() keeps one such score together with its bar spans for callers to share.
 */
#include "notation_score.hpp"

#include <string>

#include "score_core/timeline/compile.hpp"

namespace bench_support {

namespace {

using namespace score_core::model;

// A quarter is 6 units and a 4/4 bar 24, so the durations in each pattern below must add up to 24
// per voice.
constexpr uint16_t DIVISIONS = 6; // an eighth triplet note is 2

// Holds references, so a Builder passed by value still writes to the same bar and advances the
// same id counter.
struct Builder {
    Measure& bar;
    uint64_t& id;

    // Finish with the returned reference before the next add, because growing bar.events can
    // invalidate it.
    Event& add(uint32_t start, uint32_t duration, Pitch pitch, uint16_t voice = 1,
               uint8_t staff = 1) {
        bar.events.push_back(Event::make_note(id++, start, duration, voice, staff, pitch));
        return bar.events.back();
    }
};

// Three eighths in the time of two: 2 * 3 = 6 units shared by three notes gives each a duration of
// 2.
Notations triplet_note(std::vector<TupletMark> marks) {
    Notations n;
    n.tuplet_marks = std::move(marks);
    n.actual_notes = 3;
    n.normal_notes = 2;
    n.written_type = "eighth";
    return n;
}

TupletMark tuplet_mark(TupletType type) {
    TupletMark mark;
    mark.type = type;
    mark.tuplet_actual = 3;
    mark.tuplet_normal = 2;
    return mark;
}

// One bar of the upper staff; `octave` moves the part's register.
void upper_staff(Builder b, std::size_t bar, int8_t octave) {
    const auto pitch = [octave](uint8_t step, int8_t up = 0) {
        return Pitch{step, 0, static_cast<int8_t>(octave + up)};
    };
    switch (bar % 4) {
    case 0: {
        // A chord (its C tied from the bar before), four beamed eighths, a quarter.
        Event& c = b.add(0, 6, pitch(2));
        // Closes the tie opened by the last pattern, which always comes just before this one,
        // except in bar 0. Both notes use step 2 in the part's octave and must keep the same pitch
        // for the tie to join them.
        c.note->tie_stop = bar > 0;
        b.add(0, 6, pitch(4));
        b.add(0, 6, pitch(6));
        for (uint32_t i = 0; i < 4; ++i) {
            // The start moves with the bar: bar 4 gives steps 4, 5, 6, 0 at 6, 9, 12 and 15. The
            // octave does not rise when the step wraps to 0.
            b.add(6 + 3 * i, 3, pitch(static_cast<uint8_t>((bar + i) % 7)));
        }
        b.add(18, 6, pitch(3, 1));
        break;
    }
    case 1: {
        // An eighth triplet, a quarter and a half.
        for (uint32_t i = 0; i < 3; ++i) {
            Event& n = b.add(2 * i, 2, pitch(static_cast<uint8_t>(2 + i)));
            std::vector<TupletMark> marks;
            // Only the outer notes carry a mark; the middle one gets an empty list but still the
            // 3:2 ratio.
            if (i == 0) {
                marks.push_back(tuplet_mark(TupletType::Start));
            } else if (i == 2) {
                marks.push_back(tuplet_mark(TupletType::Stop));
            }
            b.bar.set_notations(n, triplet_note(std::move(marks)));
        }
        b.add(6, 6, pitch(1, 1));
        b.add(12, 12, pitch(5));
        break;
    }
    case 2: {
        // Eight eighths under a slur.
        for (uint32_t i = 0; i < 8; ++i) {
            // Leaps of three steps modulo 7: bar 2 gives 2, 5, 1, 4, 0, 3, 6, 2.
            Event& n = b.add(3 * i, 3, pitch(static_cast<uint8_t>((i * 3 + bar) % 7)));
            if (i == 0) {
                n.note->slurs.push_back({true, 1});
            } else if (i == 7) {
                n.note->slurs.push_back({false, 1});
            }
        }
        break;
    }
    default: {
        // A quarter with an accidental, a rest, and a half tied into the next bar.
        b.add(0, 6, Pitch{3, 1, octave});
        b.bar.events.push_back(Event::make_rest(b.id++, 6, 6, 1, 1));
        Event& tied = b.add(12, 12, pitch(2));
        tied.note->tie_start = true;
        break;
    }
    }
}

} // namespace

Score notation_score() {
    Score score;
    uint64_t id = 1;
    for (std::size_t p = 0; p < NOTATION_PARTS; ++p) {
        const std::string number = std::to_string(p + 1);
        Part part = Part::make("P" + number, "Part " + number);
        Attributes attributes = p == 0 ? Attributes::grand_staff() : Attributes::defaults();
        attributes.divisions = DIVISIONS;
        // Parts 0 and 2 sit in octave 5, parts 1 and 3 in octave 4.
        const int8_t octave = static_cast<int8_t>(p == 3 ? 4 : 5 - (p % 2));
        for (std::size_t b = 0; b < NOTATION_BARS; ++b) {
            attributes.key.fifths = b < 58 ? 2 : -1;
            Measure bar = Measure::make(std::to_string(b + 1), attributes);
            Builder builder{bar, id};
            upper_staff(builder, b, octave);
            // These events start again at 0 after the upper staff's, so the bar's event list is
            // not in order of start time.
            if (p == 0) {
                // The bass staff: two half-note chords in voice 2.
                for (uint32_t h = 0; h < 2; ++h) {
                    builder.add(12 * h, 12, Pitch{static_cast<uint8_t>((b + h) % 7), 0, 2}, 2, 2);
                    builder.add(12 * h, 12, Pitch{static_cast<uint8_t>((b + h + 2) % 7), 0, 3}, 2,
                                2);
                }
            }
            // Indices are one below the printed bar numbers: the repeat opens at bar 41, the first
            // ending is bar 47 and the second bar 48.
            if (b == 40) {
                bar.forward_repeat = true;
            }
            if (b == 46) {
                bar.endings.push_back({{1}, EndingLocation::Left, EndingType::Start});
                bar.endings.push_back({{1}, EndingLocation::Right, EndingType::Stop});
                bar.backward_repeat = 2;
            }
            if (b == 47) {
                bar.endings.push_back({{2}, EndingLocation::Left, EndingType::Start});
                bar.endings.push_back({{2}, EndingLocation::Right, EndingType::Discontinue});
            }
            // The integer division comes first, so bars 1, 30, 59 and 88 get tempos of 80, 88, 96
            // and 104.
            if (b % 29 == 0) {
                TempoDirection tempo;
                tempo.metronome =
                    Metronome{"quarter", 0, std::to_string(80 + b / 29 * 8), false, false};
                tempo.sound_tempo = static_cast<float>(80 + b / 29 * 8);
                bar.tempo_directions.push_back(tempo);
            }
            part.bars.push_back(std::move(bar));
        }
        score.parts.push_back(std::move(part));
    }
    // The counter already stands one past the last id used, so notes added later cannot collide
    // with these.
    score.next_stable_note_id = id;
    return score;
}

// The spans are computed from the stored score, so the score has to be in place first; both are
// const afterwards and stay in step.
const NotationMusic& notation_music() {
    static const NotationMusic music = [] {
        NotationMusic m{notation_score(), {}};
        m.bars = score_core::timeline::bar_spans(m.score, NOTATION_TICKS_PER_QUARTER);
        return m;
    }();
    return music;
}

} // namespace bench_support
