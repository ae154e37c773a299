#pragma once

#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

#include <cstdint>
#include <span>
#include <vector>

// How a prepared sample's levels are made from its base.
//
// Each level is the level before it (the base first) halved by the program's own decimating
// lowpass: the 79-tap Kaiser-windowed sinc (cut-off 0.2175 cycles per frame of the finer
// level, beta 7) that brings the oversampled voices back to the output rate. Level frame j is
// that filter centred on frame 2j of the finer level, so level k holds ceil(L / 2^k) frames of
// a base of L frames and its factor is exactly 2^k. Frames the filter reaches beyond the
// finer level's ends follow the sample's edge: the end frames held (clamp) or the level
// wrapped (periodic). Halving stops at the first level of a single frame: every rate then
// finds a level whose factor is at least half the rate, or reads a constant.
//
// The oversampler's other kernel, the 47-tap halfband filter, is not used: its band edge sits
// on the halved rate's Nyquist frequency, so each level would keep the fold of the band above
// it (up to -20 dB of off-line energy in a played tone, against below -86 dB here).
//
// The sample asset's reduction chooses how each output sums its 79 products, all in binary64
// and rounded to binary32 once: "ordered_f64" adds them in tap order; "balanced_f64" adds them
// as a balanced tree (neighbours in pairs, then pairs of pairs, an odd one carried up as it
// is). Both channels are reduced the same way; a sample whose channels are equal is reduced
// once.
namespace synth_core::sample {

enum class SampleReduction : uint8_t { OrderedF64 = 0, BalancedF64 = 1 };

inline constexpr std::size_t REDUCTION_TAPS = 79;

// `level` halved: ceil(n / 2) frames (one for a single frame). Allocates.
std::vector<float> halve_level(std::span<const float> level, SampleEdge edge,
                               SampleReduction reduction);

// Every level of `base`, finest first, factors 2, 4, 8, ...; none for a single-frame base.
// Allocates: never on the audio thread.
std::vector<SampleLevel> reduce_levels(const instrument::SampleData& base, SampleEdge edge,
                                       SampleReduction reduction);

// The prepared sample of `base` with all its levels, read through the process's reader.
PreparedSample prepare_sample(dsp_core::memory::Shared<instrument::SampleData> base,
                              SampleEdge edge,
                              SampleReduction reduction = SampleReduction::OrderedF64);

} // namespace synth_core::sample
