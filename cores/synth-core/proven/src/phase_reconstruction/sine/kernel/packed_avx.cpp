// The AVX form of the packed sine: the portable form's operations in the same order on four
// phases at a time (no fused multiply-add), so the results are the portable bits.
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"

#include <immintrin.h>

#include <cstdint>

namespace synth_core::phase_reconstruction {

__attribute__((target("avx"))) void
SineKernel::evaluate_block_avx(SubStepBlock out, ConstSubStepBlock phases,
                               const SineTable& table) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d infinity = _mm256_set1_pd(__builtin_inf());
    const __m256d scale = _mm256_set1_pd(1024.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (std::size_t j = 0; j < SUB_STEPS; j += 4) {
        __m256d x = _mm256_loadu_pd(&phases[j]);
        // A non-finite phase becomes 0, which reads c0 of cell 0: sin 0 = 0.
        const __m256d finite = _mm256_cmp_pd(_mm256_andnot_pd(sign, x), infinity, _CMP_LT_OQ);
        x = _mm256_and_pd(x, finite);
        const __m256d below = _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        __m256d f = _mm256_mul_pd(_mm256_sub_pd(x, below), scale);
        f = _mm256_and_pd(f, _mm256_cmp_pd(f, scale, _CMP_LT_OQ));
        f = _mm256_and_pd(f, _mm256_cmp_pd(f, zero, _CMP_GT_OQ));
        const __m128i cells = _mm256_cvttpd_epi32(f);
        const __m256d t = _mm256_sub_pd(f, _mm256_cvtepi32_pd(cells));
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), cells);
        const SineCell& a = table[static_cast<uint32_t>(index[0])];
        const SineCell& b = table[static_cast<uint32_t>(index[1])];
        const SineCell& c = table[static_cast<uint32_t>(index[2])];
        const SineCell& d = table[static_cast<uint32_t>(index[3])];
        const __m256d c0 = _mm256_set_pd(d.c0, c.c0, b.c0, a.c0);
        const __m256d c1 = _mm256_set_pd(d.c1, c.c1, b.c1, a.c1);
        const __m256d c2 = _mm256_set_pd(d.c2, c.c2, b.c2, a.c2);
        const __m256d c3 = _mm256_set_pd(d.c3, c.c3, b.c3, a.c3);
        __m256d y = _mm256_add_pd(_mm256_mul_pd(c3, t), c2);
        y = _mm256_add_pd(_mm256_mul_pd(y, t), c1);
        y = _mm256_add_pd(_mm256_mul_pd(y, t), c0);
        _mm256_storeu_pd(&out[j], y);
    }
}

} // namespace synth_core::phase_reconstruction
