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

class ScoreText {
public:
    explicit ScoreText(uint32_t seed) : random_(seed) {}

    std::string partwise() {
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
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    void write_part(int number) {
        out_ += "  <part id=\"P" + std::to_string(number) + "\">\n";
        const int staves = pick(1, 2);
        const int divisions = std::vector<int>{1, 2, 4, 6, 12}[static_cast<size_t>(pick(0, 4))];
        const int bars = pick(2, 6);
        for (int bar = 1; bar <= bars; ++bar) {
            out_ += "    <measure number=\"" + std::to_string(bar) + "\">\n";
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
            if (chance(5)) {
                write_grace(staff, staves, voice);
            }
            std::vector<int> lengths{divisions, 2 * divisions};
            if (divisions % 2 == 0) {
                lengths.push_back(divisions / 2);
            }
            int duration =
                lengths[static_cast<size_t>(pick(0, static_cast<int>(lengths.size()) - 1))];
            duration = std::min(duration, length - position);
            if (position > 0 && chance(5) && duration < length - position) {
                out_ += "      <forward><duration>" + std::to_string(duration) +
                        "</duration></forward>\n";
                position += duration;
                continue;
            }
            const bool rest = chance(12);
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
        out_ += STEPS[pick(0, 4)];
        out_ += "</step>";
        const int spelling = pick(0, 9);
        if (spelling < 4) {
            out_ += "<alter>" + std::to_string(pick(-2, 2)) + "</alter>";
        }
        out_ += "<octave>" + std::to_string(pick(4, 5)) + "</octave></pitch>";
        if (spelling >= 4 && spelling < 7) {
            // An accidental without an alter: the reader takes the accidental's alteration.
            static constexpr const char* WORDS[] = {"sharp", "flat", "natural", "double-sharp",
                                                    "flat-flat"};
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
        const bool tie = !rest && chance(10);
        if (tie) {
            out_ += "<tie type=\"start\"/>";
        }
        out_ += "<voice>" + std::to_string(voice) + "</voice>";
        if (!pending_accidental_.empty()) {
            out_ += "<accidental>" + pending_accidental_ + "</accidental>";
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
    std::string pending_accidental_;
};

// The text of generated score number `seed`.
inline std::string partwise(uint32_t seed) {
    return ScoreText(seed).partwise();
}

} // namespace generated_scores
