#pragma once

#include <vector>

#include "score_core/model/score.hpp"
#include "score_core/timeline/timeline.hpp"

// A generated score for the notation view's benchmarks: 116 bars of 4/4 in four parts (the
// first on a treble and a bass staff), with chords, beamed eighths, eighth triplets, ties
// over bar lines, slurs, a key change at bar 59, a repeated section with two endings and a
// metronome mark every 29 bars.
namespace bench_support {

inline constexpr std::size_t NOTATION_BARS = 116;
inline constexpr std::size_t NOTATION_PARTS = 4;

score_core::model::Score notation_score();

// The score with its written bars at 480 ticks a quarter, built once.
struct NotationMusic {
    score_core::model::Score score;
    std::vector<score_core::timeline::BarSpan> bars;
};
inline constexpr uint32_t NOTATION_TICKS_PER_QUARTER = 480;
const NotationMusic& notation_music();

} // namespace bench_support
