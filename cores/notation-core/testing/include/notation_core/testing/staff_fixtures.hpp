/*
 * Builds small scores in memory and reads the corpus scores from disk for tests of the staff view.
 * bar, note and rest make the pieces, part_of joins the measures into a part and spans_of gives
 * that part its time line. Starts and durations of events are in divisions of a quarter, while
 * spans are in ticks. engraved_note leads back from a model note's id to what was drawn for it, so
 * ids should be unique within a part.
 */
#pragma once

// Small scores for the staff view's tests, and the score core's corpus files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "notation_core/placement/engraving.hpp"
#include "score_core/model/score.hpp"
#include "score_core/musicxml/score_file.hpp"
#include "score_core/timeline/compile.hpp"

namespace staff_fixtures {

using namespace score_core::model;

// Letter steps.
inline constexpr uint8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6;

// The defaults give an empty 4/4 bar with one division to the quarter, so a quarter lasts 1 and
// the bar 4. Every bar gets the number "1".
inline Measure bar(uint16_t divisions = 1, int8_t fifths = 0, uint8_t beats = 4,
                   uint8_t beat_type = 4) {
    Attributes a = Attributes::defaults();
    a.divisions = divisions;
    a.key.fifths = fifths;
    a.beats = beats;
    a.beat_type = beat_type;
    return Measure::make("1", a);
}

// A pitch is written as step, alter, octave: {C, 0, 5} is the C above middle C.
inline Event note(uint64_t id, uint32_t start, uint32_t duration, Pitch pitch, uint16_t voice = 1,
                  uint8_t staff = 1) {
    return Event::make_note(id, start, duration, voice, staff, pitch);
}

inline Event rest(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice = 1,
                  uint8_t staff = 1) {
    return Event::make_rest(id, start, duration, voice, staff);
}

// The markings of an eighth-triplet note, with its tuplet marks.
inline Notations triplet_eighth(std::vector<TupletMark> marks) {
    Notations n;
    n.tuplet_marks = std::move(marks);
    n.actual_notes = 3;
    n.normal_notes = 2;
    n.written_type = "eighth";
    return n;
}

// A 3:2 tuplet mark.
inline TupletMark triplet_mark(TupletType type, uint8_t number = 1,
                               Placement placement = Placement::Above) {
    TupletMark m;
    m.type = type;
    m.number = number;
    m.placement = placement;
    m.tuplet_actual = 3;
    m.tuplet_normal = 2;
    return m;
}

inline Part part_of(std::vector<Measure> measures) {
    Part p = Part::make("P1", "Part");
    p.bars = std::move(measures);
    return p;
}

// Written bars, one per measure of `part`, of `ticks` each.
inline std::vector<score_core::timeline::BarSpan> spans_of(const Part& part, uint64_t ticks) {
    std::vector<score_core::timeline::BarSpan> out;
    // The meter is not looked at: with ticks of 1920 the second bar runs from 1920 to 3840
    // whatever its time signature.
    for (std::size_t i = 0; i < part.bars.size(); ++i) {
        score_core::timeline::BarSpan s;
        s.bar_position = i;
        s.measure_index = i;
        s.start_tick = i * ticks;
        s.end_tick = (i + 1) * ticks;
        s.length = {ticks, 480}; // in quarters at 480 ticks a quarter
        s.number_text = std::to_string(i + 1);
        out.push_back(s);
    }
    return out;
}

// Three parent steps lead from cores/<core>/tests/data up to cores. A trailing slash in the macro
// would use up one of them and end in the wrong directory.
inline std::filesystem::path corpus_dir() {
    // TAVRIN_TEST_DATA_DIR is the test binary's core's tests/data (cores/<core>/tests/data).
    const auto cores =
        std::filesystem::path(TAVRIN_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    return cores / "score-core" / "tests" / "data" / "musicxml" / "corpus";
}

inline std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        if (entry.path().extension() == ".musicxml") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes tests visit the files in the same
    // order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

inline Score read_corpus(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto opened = score_core::musicxml::read_score(bytes);
    // A file that cannot be read as a score yields an empty Score rather than an error, so a test
    // has to check that it got content.
    if (!opened) {
        return {};
    }
    return std::move(opened->score);
}

// The engraved note of model note `id`; throws when the engraving has none.
inline const notation_core::placement::EngravedNote&
engraved_note(const notation_core::placement::Engraving& e, uint64_t id) {
    // The reference points into the engraving's notes and is valid only as long as they are.
    const auto found =
        std::find_if(e.notes.begin(), e.notes.end(), [id](const auto& n) { return n.note == id; });
    if (found == e.notes.end()) {
        throw std::out_of_range("no engraved note " + std::to_string(id));
    }
    return *found;
}

} // namespace staff_fixtures
