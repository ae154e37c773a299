#pragma once

#include "score_core/model/score.hpp"

// A generated score for the notation view's benchmarks: 116 bars of 4/4 in four parts (the
// first on a treble and a bass staff), with chords, beamed eighths, eighth triplets, ties
// over bar lines, slurs, a key change at bar 59, a repeated section with two endings and a
// metronome mark every 29 bars.
namespace bench_support {

inline constexpr std::size_t NOTATION_BARS = 116;
inline constexpr std::size_t NOTATION_PARTS = 4;

score_core::model::Score notation_score();

} // namespace bench_support
