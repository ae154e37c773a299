#pragma once

#include "synth_core/modular/patch/patch_error.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "dsp_core/memory/resources.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <vector>

// The assets of a patch document prepared once for its compiled program: every wavetable as
// its point-read bank (and, when a moment20 wavetable node reads it, as the moment source's
// template), every spectrum as a spectrum bank, every sample with its levels (see
// `sample::reduce_levels`). Each asset is built once and shared by every node and voice that
// reads it. With a pool, each asset's memory is reserved there and lives in the block that
// holds the claim, so the claim goes back only after the asset is gone.
namespace synth_core::modular::patch {
struct PatchDocument;
}

namespace synth_core::modular::compile {

struct PreparedAssets {
    std::vector<std::shared_ptr<const wavetable::WavetableBank>> wavetables; // document order
    std::vector<std::optional<storage::ProgramTemplate>> templates;  // none, or one per wavetable
    std::vector<std::shared_ptr<const nodes::SpectrumBank>> spectra; // document order
    std::vector<nodes::SampleEntry> samples;                         // document order
    // One claim per pooled asset (samples, banks, spectra; templates carry their own).
    std::vector<std::shared_ptr<const dsp_core::memory::Reservation>> admissions;
};

// Checks and prepares the document's assets. Refusals name the asset: a repeated id, a
// wavetable that is not a list of equal power-of-two frames of finite samples, a spectrum
// with no frames, an empty frame or a value that is not finite, a sample that is not one or
// two channels of finite PCM with at least one frame, a rate in 1..=1536000 Hz and a finite
// positive root frequency, a moment template that cannot be prepared or exceeds its cell
// budget, more than 16 wavetables with a moment20 reader. A pool that cannot hold an asset
// gives the pool's refusal.
std::expected<PreparedAssets, patch::SourceTransportError>
prepare_assets(const patch::PatchDocument& document, const dsp_core::memory::ResourcePool& pool);

// The largest number of cells a moment template may hold over its mips and frames.
inline constexpr uint64_t MAX_TEMPLATE_CELLS = uint64_t{1} << 20;

} // namespace synth_core::modular::compile
