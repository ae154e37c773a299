// The AVX2 form of the Gauss rows: k = 0..3 and 4..7 as two blocks of four lanes, each lane
// performing the scalar steps' IEEE operations in the same order. A block whose inputs or
// intermediates are not all finite and ordered (or whose sums are unordered) is computed
// again by the scalar block member, so the results are the scalar ones bit for bit.
#include "dsp_core/proof/periodic/affine_moments.hpp"

#include "dsp_core/proof/gauss16/gauss16.hpp"

#include "../enclosure/avx2_block.hpp"

namespace dsp_core::periodic::affine_moments {

namespace {

using namespace enclosure::avx2_block;

TAVRIN_AVX2 inline __m256d finite_and_ordered(Block v) {
    return _mm256_and_pd(finite(v), ordered(v));
}

// Computes one block; false when it must be left to the scalar member.
TAVRIN_AVX2 bool gauss_block(uint32_t first, Enclosure v, const EnclosureTable& s_powers,
                             const EnclosureTable& u_powers, EnclosureTable& acc) {
    const Enclosure u_reversed[4] = {u_powers[7 - first], u_powers[6 - first], u_powers[5 - first],
                                     u_powers[4 - first]};
    const Block s = load(&s_powers[first]);
    const Block u = load(u_reversed);
    const Block sum = load(&acc[first]);
    const Block value = broadcast(v);
    // The lanes hold elements 0, 2, 1, 3 of the block.
    const __m256d c =
        _mm256_setr_pd(gauss16::BINOMIALS7[first], gauss16::BINOMIALS7[first + 2],
                       gauss16::BINOMIALS7[first + 1], gauss16::BINOMIALS7[first + 3]);
    __m256d good = _mm256_and_pd(_mm256_and_pd(finite_and_ordered(s), finite_and_ordered(u)),
                                 _mm256_and_pd(finite_and_ordered(sum), finite_and_ordered(value)));
    if (!all_set(good)) {
        return false;
    }
    Block term = mul_zero_exact(s, u);
    good = finite_and_ordered(term);
    term = mul_zero_exact(term, Block{c, c});
    good = _mm256_and_pd(good, finite_and_ordered(term));
    term = mul_zero_exact(term, value);
    good = _mm256_and_pd(good, finite_and_ordered(term));
    __m256d bad = _mm256_setzero_pd();
    const Block result = add_zero_exact(sum, term, bad);
    if (!all_set(good) || !storable(result, bad)) {
        return false;
    }
    store(&acc[first], result);
    return true;
}

} // namespace

TAVRIN_AVX2 void accumulate_gauss_rows_x86(Enclosure v, const EnclosureTable& s_powers,
                                           const EnclosureTable& u_powers,
                                           EnclosureTable& acc) noexcept {
    for (uint32_t first : {0u, 4u}) {
        if (!gauss_block(first, v, s_powers, u_powers, acc)) {
            accumulate_gauss_rows_block(first, v, s_powers, u_powers, acc);
        }
    }
}

} // namespace dsp_core::periodic::affine_moments
