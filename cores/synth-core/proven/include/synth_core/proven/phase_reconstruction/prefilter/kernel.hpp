#pragma once

#include "dsp_core/memory/shared.hpp"
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>

// The integer kernel of the moment prefilter and the prepared resource made from it. Row t of
// the kernel weighs the interval t steps before the newest (t = 0 the newest), column m the
// interval's m-th Bernstein moment; row i holds 5040 (= 7!) times the degree-7 Bernstein
// coefficients of piece 7 - i of the degree-7 uniform cardinal B-spline, so every column
// sums to 5040 and the moments of a constant 1 (all 1/8) filter to 1.
namespace synth_core::phase_reconstruction {

using dsp_core::enclosure::Enclosure;

using PrefilterKernelMatrix = std::array<std::array<int64_t, 8>, 8>;

inline constexpr int64_t PREFILTER_SCALE = 5040;

namespace prefilter::kernel {

// The kernel, computed in exact integer arithmetic and checked.
PrefilterKernelMatrix build() noexcept;

// The checks `build` applies, in order: every entry not negative ("assertion failed:
// *numerator >= 0"), central symmetry M[i][m] = M[7 - i][7 - m], every column summing to
// 5040. A failure stops the program with an equality text naming both sides.
void check(const PrefilterKernelMatrix& matrix) noexcept;

} // namespace prefilter::kernel

using PrefilterEnclosures = std::array<std::array<Enclosure, 8>, 8>;

// The enclosure form of a kernel: each entry n as the outward quotient [n, n] / [5040, 5040],
// and exactly [0, 0] for n = 0.
struct EnclosureTable {
    static PrefilterEnclosures from_integers(const PrefilterKernelMatrix& matrix) noexcept;
};

// The prepared moment-prefilter resource, shared read-only by every source of a compiled
// patch: point[8 t + m] = M[t][m] / 5040.0 rounded to nearest, enclosures[8 t + m] enclosing
// M[t][m] / 5040, and whether the enclosure pass runs its AVX2 kernel.
struct MomentPrefilterKernel {
    std::array<double, 64> point{};
    std::array<Enclosure, 64> enclosures{};
    uint8_t avx2_flag = 0;

    // From two builds of the integer kernel (one per form), with the flag given; `build()`
    // takes the flag from `dsp_core::avx2_available`.
    static MomentPrefilterKernel build(bool avx2) noexcept;
    static MomentPrefilterKernel build() noexcept;

    bool operator==(const MomentPrefilterKernel&) const = default;
};

// The layout the resource plans reserve for the kernel's shared block.
static_assert(sizeof(MomentPrefilterKernel) == 1544, "the moment prefilter kernel is 1544 bytes");
static_assert(dsp_core::memory::Shared<MomentPrefilterKernel>::BLOCK_BYTES == 1576,
              "a shared moment prefilter block is 1576 bytes");

} // namespace synth_core::phase_reconstruction
