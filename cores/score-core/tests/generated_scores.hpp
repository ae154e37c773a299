/*
 * Builds random but repeatable MusicXML documents as strings, one class for varied keys and
 * spellings and one for tuplets with rounded durations. In both, partwise() writes the frame and
 * works down through parts, bars, staves and voices to single notes, appending to one string while
 * a seeded generator makes the choices. The text is never read back, so the voice writers track
 * the position themselves and fill a bar to exactly 4 * divisions. That is what lets the next
 * voice start with a backup of the full bar length.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Seeded MusicXML texts for round-trip properties: a few parts of one or two staves, one or
// two voices a staff, keys that change between and inside bars, and notes that spell their
// alteration with an alter, with an accidental only, or not at all, so that the same step and
// octave often comes back in a bar with another alteration. Chords, rests, ties, forward
// moves and grace notes are mixed in. The same seed always gives the same text.
namespace generated_scores {

// All choices come from one generator in the order the code runs, so adding, dropping or moving a
// single draw changes the rest of the text for a given seed.
class ScoreText {
public:
    explicit ScoreText(uint32_t seed) : random_(seed) {}

    std::string partwise() {
        // Starts the text afresh, while the generator carries on from where it stopped. The text
        // that belongs to a seed is therefore that of the first call on a new object.
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n";
        const int parts = pick(1, 3);
        out_ += "  <part-list>\n";
        for (int p = 1; p <= parts; ++p) {
            out_ += "    <score-part id=\"P" + std::to_string(p) + "\"><part-name>Part " +
                    std::to_string(p) + "</part-name></score-part>\n";
        }
        out_ += "  </part-list>\n";
        for (int p = 1; p <= parts; ++p) {
            write_part(p);
        }
        out_ += "</score-partwise>\n";
        return out_;
    }

private:
    // Both ends are included, and `low` must not be above `high`.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // The draw runs from 1 to 100, so 0 never succeeds, 100 always does, and 6 succeeds for the
    // draws 1 to 6.
    bool chance(int percent) { return pick(1, 100) <= percent; }

    void write_part(int number) {
        out_ += "  <part id=\"P" + std::to_string(number) + "\">\n";
        const int staves = pick(1, 2);
        const int divisions = std::vector<int>{1, 2, 4, 6, 12}[static_cast<size_t>(pick(0, 4))];
        const int bars = pick(2, 6);
        for (int bar = 1; bar <= bars; ++bar) {
            out_ += "    <measure number=\"" + std::to_string(bar) + "\">\n";
            // Bar 1 must state the divisions, as durations have no unit without them. Later bars
            // repeat the same divisions and meter about three times in ten, with a newly drawn
            // key.
            if (bar == 1 || chance(30)) {
                out_ += "      <attributes><divisions>" + std::to_string(divisions) +
                        "</divisions><key><fifths>" + std::to_string(pick(-7, 7)) +
                        "</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time>";
                if (staves == 2) {
                    out_ += "<staves>2</staves><clef number=\"1\"><sign>G</sign><line>2</line>"
                            "</clef><clef number=\"2\"><sign>F</sign><line>4</line></clef>";
                }
                out_ += "</attributes>\n";
            }
            write_bar(staves, divisions);
            out_ += "    </measure>\n";
        }
        out_ += "  </part>\n";
    }

    void write_bar(int staves, int divisions) {
        // Four quarters of 4/4: 24 at 6 divisions. write_voice stops at exactly this length, so a
        // backup by it lands on the start of the bar.
        const int length = 4 * divisions;
        bool first_group = true;
        for (int staff = 1; staff <= staves; ++staff) {
            const int voices = pick(1, 2);
            for (int voice = 1; voice <= voices; ++voice) {
                if (!first_group) {
                    out_ += "      <backup><duration>" + std::to_string(length) +
                            "</duration></backup>\n";
                }
                first_group = false;
                // Gives voices 1 and 2 on the first staff and 5 and 6 on the second, so no voice
                // number is shared between staves.
                write_voice(staff, staves, voice + (staff - 1) * 4, divisions, length);
            }
        }
    }

    void write_voice(int staff, int staves, int voice, int divisions, int length) {
        int position = 0;
        while (position < length) {
            if (chance(6)) {
                // A key change inside the bar: later notes read with the new key.
                out_ += "      <attributes><key><fifths>" + std::to_string(pick(-7, 7)) +
                        "</fifths></key></attributes>\n";
            }
            // A grace note takes no time, so `position` stays as it is.
            if (chance(5)) {
                write_grace(staff, staves, voice);
            }
            std::vector<int> lengths{divisions, 2 * divisions};
            // Half of an odd number is not a whole duration: 1 division offers lengths 1 and 2,
            // while 4 offers 4, 8 and 2.
            if (divisions % 2 == 0) {
                lengths.push_back(divisions / 2);
            }
            int duration =
                lengths[static_cast<size_t>(pick(0, static_cast<int>(lengths.size()) - 1))];
            // Cuts the note at the barline: at position 14 of 16, a drawn length of 8 becomes 2.
            // The loop condition leaves at least 1, so a duration is never zero.
            duration = std::min(duration, length - position);
            // A gap may neither open a voice nor reach the barline, so the last thing written in a
            // voice is a note or a rest and the position still ends at `length`.
            if (position > 0 && chance(5) && duration < length - position) {
                out_ += "      <forward><duration>" + std::to_string(duration) +
                        "</duration></forward>\n";
                position += duration;
                continue;
            }
            const bool rest = chance(12);
            // A chord adds one or two notes of the same duration to the first, and the position
            // moves on once for the whole group.
            const int chord = rest ? 0 : (chance(20) ? pick(1, 2) : 0);
            for (int member = 0; member <= chord; ++member) {
                write_note(staff, staves, voice, duration, rest, member > 0);
            }
            position += duration;
        }
    }

    void write_pitch() {
        // Few steps and octaves, so that a step and octave often comes back in a bar.
        static constexpr char STEPS[] = {'F', 'C', 'B', 'E', 'G'};
        out_ += "<pitch><step>";
        // Appended on its own, because adding a char to a string literal would move the pointer
        // instead of joining text.
        out_ += STEPS[pick(0, 4)];
        out_ += "</step>";
        // Of ten equal draws, 0 to 3 write an alter, 4 to 6 leave an accidental without one, and 7
        // to 9 write neither.
        const int spelling = pick(0, 9);
        if (spelling < 4) {
            out_ += "<alter>" + std::to_string(pick(-2, 2)) + "</alter>";
        }
        out_ += "<octave>" + std::to_string(pick(4, 5)) + "</octave></pitch>";
        if (spelling >= 4 && spelling < 7) {
            // An accidental without an alter: the reader takes the accidental's alteration.
            static constexpr const char* WORDS[] = {"sharp", "flat", "natural", "double-sharp",
                                                    "flat-flat"};
            // Held back because the accidental element comes after the duration and voice, which
            // the caller writes once this returns.
            pending_accidental_ = WORDS[pick(0, 4)];
        }
    }

    void write_note(int staff, int staves, int voice, int duration, bool rest, bool chord) {
        out_ += "      <note>";
        if (chord) {
            out_ += "<chord/>";
        }
        if (rest) {
            out_ += "<rest/>";
        } else {
            write_pitch();
        }
        out_ += "<duration>" + std::to_string(duration) + "</duration>";
        // Decided once and used twice, so that the tie element and the tied notation agree. Rests
        // draw nothing here.
        const bool tie = !rest && chance(10);
        if (tie) {
            out_ += "<tie type=\"start\"/>";
        }
        out_ += "<voice>" + std::to_string(voice) + "</voice>";
        if (!pending_accidental_.empty()) {
            out_ += "<accidental>" + pending_accidental_ + "</accidental>";
            // Emptied at once, or the next note would repeat this accidental.
            pending_accidental_.clear();
        }
        if (staves > 1) {
            out_ += "<staff>" + std::to_string(staff) + "</staff>";
        }
        if (tie) {
            out_ += "<notations><tied type=\"start\"/></notations>";
        }
        out_ += "</note>\n";
    }

    void write_grace(int staff, int staves, int voice) {
        out_ += "      <note><grace/>";
        write_pitch();
        out_ += "<voice>" + std::to_string(voice) + "</voice>";
        if (!pending_accidental_.empty()) {
            out_ += "<accidental>" + pending_accidental_ + "</accidental>";
            pending_accidental_.clear();
        }
        if (staves > 1) {
            out_ += "<staff>" + std::to_string(staff) + "</staff>";
        }
        out_ += "</note>\n";
    }

    std::mt19937 random_;
    std::string out_;
    // Set by write_pitch and used up by the note or grace note that called it, so it is empty
    // between notes.
    std::string pending_accidental_;
};

// Seeded MusicXML texts of tuplets, some nested in another tuplet, whose written durations
// are whole divisions: a group of n notes over a span that n does not divide is written with
// rounded durations and then a backup (rounded up) or a forward (rounded down) to the span's
// end, as notation programs write them. Members are often chords, one or two voices a staff,
// one or two staves. The same seed always gives the same text.
class TupletScoreText {
public:
    explicit TupletScoreText(uint32_t seed) : random_(seed) {}

    std::string partwise() {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">\n"
               "  <part-list>\n    <score-part id=\"P1\"><part-name>Tuplets</part-name>"
               "</score-part>\n  </part-list>\n  <part id=\"P1\">\n";
        const int staves = pick(1, 2);
        // None of these is a multiple of 7, so groups of 7 are always rounded, whereas 3 goes
        // evenly into 480.
        const int divisions =
            std::vector<int>{3, 12, 160, 480, 1000}[static_cast<size_t>(pick(0, 4))];
        const int bars = pick(1, 4);
        for (int bar = 1; bar <= bars; ++bar) {
            out_ += "    <measure number=\"" + std::to_string(bar) + "\">\n";
            if (bar == 1) {
                out_ += "      <attributes><divisions>" + std::to_string(divisions) +
                        "</divisions><key><fifths>0</fifths></key><time><beats>4</beats>"
                        "<beat-type>4</beat-type></time>";
                if (staves == 2) {
                    out_ += "<staves>2</staves><clef number=\"1\"><sign>G</sign><line>2</line>"
                            "</clef><clef number=\"2\"><sign>F</sign><line>4</line></clef>";
                }
                out_ += "</attributes>\n";
            }
            const int length = 4 * divisions;
            bool first_group = true;
            for (int staff = 1; staff <= staves; ++staff) {
                const int voices = pick(1, 2);
                for (int voice = 1; voice <= voices; ++voice) {
                    if (!first_group) {
                        // Returning to the bar's start for another voice is not counted in
                        // corrections_back_.
                        move(-length);
                    }
                    first_group = false;
                    write_voice(staff, staves, voice + (staff - 1) * 4, divisions, length);
                }
            }
            out_ += "    </measure>\n";
        }
        out_ += "  </part>\n</score-partwise>\n";
        return out_;
    }

    // How many backups inside a voice (not between voices) the last text holds.
    int corrections_back() const { return corrections_back_; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // Direction is given by the sign, but the written duration is positive. Zero writes nothing,
    // which is what a group that comes out even needs.
    void move(int ticks) {
        if (ticks < 0) {
            out_ += "      <backup><duration>" + std::to_string(-ticks) + "</duration></backup>\n";
        } else if (ticks > 0) {
            out_ += "      <forward><duration>" + std::to_string(ticks) + "</duration></forward>\n";
        }
    }

    void write_voice(int staff, int staves, int voice, int divisions, int length) {
        int position = 0;
        while (position < length) {
            const int room = length - position;
            // One or two quarters, cut to what is left of the bar.
            const int span = std::min(room, divisions * pick(1, 2));
            static constexpr int COUNTS[] = {3, 5, 6, 7};
            const int count = COUNTS[pick(0, 3)];
            // With fewer divisions than members a note would be shorter than one division: 5 notes
            // do not fit a span of 3. The span then becomes one plain note, as it also does in
            // some 15 of 100 other cases.
            if (span < count || chance(15)) {
                write_note(staff, staves, voice, span, 0, 0, false, false);
                position += span;
                continue;
            }
            // Written durations of one member of `count` over `span`, rounded one way for the
            // whole group.
            const bool up = chance(50);
            // For 7 notes over 480, rounding up gives 69 each, 483 in all, and a backup of 3;
            // rounding down gives 68, 476 in all, and a forward of 4.
            const int written = std::max(1, up ? (span + count - 1) / count : span / count);
            // -1 matches no member, so the group stays without an inner tuplet.
            const int nested_at = chance(40) ? pick(0, count - 1) : -1;
            const int inner_count = COUNTS[pick(0, 1)];
            int at = 0;
            for (int member = 0; member < count; ++member) {
                // The inner group takes the place of one member and is written only if its notes
                // can last at least 2 divisions; otherwise the member is an ordinary note.
                if (member == nested_at && written >= 2 * inner_count) {
                    const bool inner_up = chance(50);
                    // Rounded separately from the outer group: 5 notes in a member of 69 last 14
                    // or 13 each, 70 or 65 in all. `at` adds up what was really written, so one
                    // move after the group settles both roundings.
                    const int inner = inner_up ? (written + inner_count - 1) / inner_count
                                               : written / inner_count;
                    for (int i = 0; i < inner_count; ++i) {
                        write_note(staff, staves, voice, inner, count * inner_count,
                                   2 * inner_count, i == 0, i + 1 == inner_count);
                        at += inner;
                    }
                    continue;
                }
                write_note(staff, staves, voice, written, count, count - 1, member == 0,
                           member + 1 == count);
                at += written;
            }
            if (at > span) {
                ++corrections_back_;
            }
            move(span - at);
            // Advances by the span and not by `at`, since the move has already put the text back
            // on the exact end. Rounding thus never builds up from group to group.
            position += span;
        }
    }

    void write_note(int staff, int staves, int voice, int duration, int actual, int normal,
                    bool starts, bool stops) {
        const bool rest = chance(8);
        // Chord members repeat the duration with a chord mark, so the caller counts that duration
        // once.
        const int chord = rest ? 0 : (chance(35) ? pick(1, 2) : 0);
        for (int member = 0; member <= chord; ++member) {
            out_ += "      <note>";
            if (member > 0) {
                out_ += "<chord/>";
            }
            if (rest) {
                out_ += "<rest/>";
            } else {
                static constexpr char STEPS[] = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};
                out_ += "<pitch><step>";
                out_ += STEPS[pick(0, 6)];
                out_ += "</step><octave>" + std::to_string(pick(3, 5)) + "</octave></pitch>";
            }
            out_ += "<duration>" + std::to_string(duration) + "</duration>";
            out_ += "<voice>" + std::to_string(voice) + "</voice>";
            // An `actual` of 0 marks a note outside a tuplet, which gets no ratio.
            if (actual > 0) {
                out_ += "<time-modification><actual-notes>" + std::to_string(actual) +
                        "</actual-notes><normal-notes>" + std::to_string(normal) +
                        "</normal-notes></time-modification>";
            }
            if (staves > 1) {
                out_ += "<staff>" + std::to_string(staff) + "</staff>";
            }
            // Written on the first chord member only, so that a chord does not open or close the
            // group more than once. Groups have at least 3 members, so no note is both start and
            // stop.
            if (actual > 0 && member == 0 && (starts || stops)) {
                out_ += std::string("<notations><tuplet type=\"") + (starts ? "start" : "stop") +
                        "\"/></notations>";
            }
            out_ += "</note>\n";
        }
    }

    std::mt19937 random_;
    std::string out_;
    // Goes up once for each group whose written durations run past its span, inner rounding
    // included.
    int corrections_back_ = 0;
};

// The text of generated score number `seed`.
inline std::string partwise(uint32_t seed) {
    // A new object for each call, so the generator starts from the seed again and repeated calls
    // agree.
    return ScoreText(seed).partwise();
}

} // namespace generated_scores
