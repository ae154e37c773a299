// The AVX-512F form of the packed sine: the portable form's operations in the same order on
// eight phases at a time (no fused multiply-add), so the results are the portable bits.
#include "synth_core/proven/phase_reconstruction/sine/kernel/packed.hpp"

#include <immintrin.h>

#include <cstdint>

namespace synth_core::phase_reconstruction {

namespace {
// Every lane; the zero-masking forms avoid the unmasked intrinsics' undefined sources.
constexpr __mmask8 ALL = 0xFF;
} // namespace

__attribute__((target("avx512f"))) void
SineKernel::evaluate_block_avx512(SubStepBlock out, ConstSubStepBlock phases,
                                  const SineTable& table) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d infinity = _mm512_set1_pd(__builtin_inf());
    const __m512d scale = _mm512_set1_pd(1024.0);
    for (std::size_t j = 0; j < SUB_STEPS; j += 8) {
        __m512d x = _mm512_loadu_pd(&phases[j]);
        // A non-finite phase becomes 0, which reads c0 of cell 0: sin 0 = 0.
        const __mmask8 finite = _mm512_cmp_pd_mask(_mm512_abs_pd(x), infinity, _CMP_LT_OQ);
        x = _mm512_maskz_mov_pd(finite, x);
        const __m512d below =
            _mm512_maskz_roundscale_pd(ALL, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        __m512d f = _mm512_mul_pd(_mm512_sub_pd(x, below), scale);
        f = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(f, scale, _CMP_LT_OQ), f);
        f = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(f, zero, _CMP_GT_OQ), f);
        const __m256i cells = _mm512_maskz_cvttpd_epi32(ALL, f);
        const __m512d t = _mm512_sub_pd(f, _mm512_maskz_cvtepi32_pd(ALL, cells));
        alignas(32) int32_t index[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), cells);
        alignas(64) double k0[8];
        alignas(64) double k1[8];
        alignas(64) double k2[8];
        alignas(64) double k3[8];
        for (int lane = 0; lane < 8; ++lane) {
            const SineCell& cell = table[static_cast<uint32_t>(index[lane])];
            k0[lane] = cell.c0;
            k1[lane] = cell.c1;
            k2[lane] = cell.c2;
            k3[lane] = cell.c3;
        }
        __m512d y = _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(k3), t), _mm512_load_pd(k2));
        y = _mm512_add_pd(_mm512_mul_pd(y, t), _mm512_load_pd(k1));
        y = _mm512_add_pd(_mm512_mul_pd(y, t), _mm512_load_pd(k0));
        _mm512_storeu_pd(&out[j], y);
    }
}

} // namespace synth_core::phase_reconstruction
