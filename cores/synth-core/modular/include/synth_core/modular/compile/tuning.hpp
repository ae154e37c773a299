#pragma once

#include "synth_core/modular/patch/patch_error.hpp"
#include "synth_core/modular/patch/tuning_document.hpp"
#include "synth_core/modular/storage/program.hpp"

#include <array>
#include <cstdint>
#include <expected>

// A scale tuning laid onto the keyboard: the key frequency table a compiled program plays.
//
// The scale's steps are intervals above its degree 0 (a cents value, or a ratio n/d as
// 1200 log2(n/d) cents); the last step is the period the scale repeats at. Degree D lies
// floor(D / n) periods above the step D mod n (step 0 is degree 0, at 0 cents). The key
// mapping repeats every m keys from its middle key: key k lies q = floor((k - middle) / m)
// repetitions and r = (k - middle) mod m entries away, and plays degree
// q x formal_octave + degrees[r], or nothing when that entry is absent (an empty degree list
// maps every key to the degree k - middle). Keys outside first_key..last_key play nothing.
// The reference key sounds at reference_hz and every other key at reference_hz x
// 2^((cents of its degree - cents of the reference key's degree) / 1200). The tuning controls
// apply on top, as for any key table.
namespace synth_core::modular::compile {

inline constexpr std::size_t MAX_SCALE_STEPS = 1024;
inline constexpr std::size_t MAX_MAPPING_DEGREES = 128;

// The table (0 for a key that plays nothing), or an invalid-tuning error naming the fault:
// no steps or more than 1024, a step that is not a finite number of cents or not a positive
// ratio, a key above 127, first_key above last_key, a reference frequency that is not finite
// and positive, more than 128 mapping degrees, an unmapped reference key, a key whose
// frequency is not finite and positive.
std::expected<std::array<double, storage::KEY_TABLE_SIZE>, patch::SourceTransportError>
scale_key_table(const patch::TuningDocument::Scale& scale);

} // namespace synth_core::modular::compile
