// The AVX and AVX-512F physical coefficient kernels: whole groups of 4 or 8 sections per
// vector, each lane performing the scalar formulas' operations (+, -, x, / and square roots,
// all correctly rounded, no fused multiply-add) in the same order, so the results are the
// scalar bits. The sections left over go through the scalar form.
#include "synth_core/signal/noise/coefficients/physical.hpp"

#include <immintrin.h>
#include "base_core/numbers.hpp"

namespace synth_core::noise {

using namespace detail;

namespace {
using base_core::PI;
// Every lane; the zero-masking forms avoid the unmasked intrinsics' undefined sources.
constexpr __mmask8 ALL = 0xFF;
} // namespace

// Mirrors design_physical_sections four corners at a time. Any change to a formula or to its
// grouping there has to be repeated here, or the two forms stop agreeing bit for bit.
__attribute__((target("avx"))) void
design_physical_sections_avx(const PhysicalDesignRequest& request, PoleCache& poles,
                             PhysicalSections& sections) noexcept {
    // Checked before any work because the count bounds the indexes into the corners, the pole
    // cache and the sections.
    check_section_count(request.count);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d sixteen = _mm256_set1_pd(16.0);
    const __m256d pi = _mm256_set1_pd(PI);
    const __m256d rate = _mm256_set1_pd(request.rate);
    const __m256d c = _mm256_set1_pd(request.unity_term);
    const __m256d zero_ratio = _mm256_set1_pd(request.zero_ratio);
    // Vector form of pole_polynomial, returning its four results through references. The lambda is
    // a function of its own, so it needs its own target attribute for the AVX intrinsics to be
    // inlined into it.
    const auto pole = [&](__m256d frequency, __m256d & m0, __m256d & m1, __m256d & m2, __m256d & l)
        __attribute__((target("avx"))) {
        // PI times frequency is formed first and then divides the rate, the same grouping as the
        // scalar expression. Any other order could round differently.
        const __m256d ratio = _mm256_div_pd(rate, _mm256_mul_pd(pi, frequency));
        l = _mm256_mul_pd(ratio, ratio);
        const __m256d s = _mm256_sqrt_pd(_mm256_add_pd(
            _mm256_mul_pd(_mm256_set1_pd(POLE_SQRT_SCALE), l), _mm256_set1_pd(POLE_SQRT_OFFSET)));
        m1 = _mm256_div_pd(_mm256_sub_pd(one, s), two);
        const __m256d h = _mm256_div_pd(_mm256_add_pd(one, s), two);
        const __m256d t = _mm256_sub_pd(_mm256_set1_pd(QUADRATIC_T_OFFSET),
                                        _mm256_mul_pd(_mm256_set1_pd(QUADRATIC_T_SCALE), l));
        m0 = _mm256_div_pd(_mm256_add_pd(h, _mm256_sqrt_pd(_mm256_sub_pd(_mm256_mul_pd(h, h),
                                                                         _mm256_div_pd(t, four)))),
                           two);
        m2 = _mm256_div_pd(t, _mm256_mul_pd(sixteen, m0));
    };
    // Vector form of the scalar quadratic. The last term is grouped as (t * c) * c because that is
    // how t * c * c evaluates.
    const auto quadratic = [&](__m256d l) __attribute__((target("avx"))) {
        const __m256d t = _mm256_sub_pd(_mm256_set1_pd(QUADRATIC_T_OFFSET),
                                        _mm256_mul_pd(_mm256_set1_pd(QUADRATIC_T_SCALE), l));
        return _mm256_add_pd(
            _mm256_add_pd(one,
                          _mm256_mul_pd(_mm256_sub_pd(l, _mm256_set1_pd(QUADRATIC_LINEAR)), c)),
            _mm256_mul_pd(_mm256_mul_pd(t, c), c));
    };

    uint64_t i = 0;
    // Only full groups run here: a count of 7 handles sections 0 to 3 and leaves i at 4 for the
    // scalar call below.
    for (; i + 4 <= request.count; i += 4) {
        // The unaligned load puts no alignment demand on the corner array.
        const __m256d corner = _mm256_loadu_pd(&(*request.corners)[i]);
        __m256d pm0, pm1, pm2, pl;
        if (request.poles_changed) {
            pole(corner, pm0, pm1, pm2, pl);
            // The cache holds one struct per section while the vectors hold one field per
            // register, so the results go through aligned arrays and are regrouped lane by lane.
            alignas(32) double k0[4], k1[4], k2[4], kl[4];
            _mm256_store_pd(k0, pm0);
            _mm256_store_pd(k1, pm1);
            _mm256_store_pd(k2, pm2);
            _mm256_store_pd(kl, pl);
            for (int lane = 0; lane < 4; ++lane) {
                poles[i + lane] = PolePolynomial{k0[lane], k1[lane], k2[lane], kl[lane]};
            }
        } else {
            // The cached poles are reused as they are, so they must already match the current
            // corners and rate.
            const PolePolynomial* p = &poles[i];
            // _mm256_set_pd takes the highest lane first. Listing p[3] before p[0] puts section i
            // in lane 0, matching the order of the corner load.
            pm0 = _mm256_set_pd(p[3].m0, p[2].m0, p[1].m0, p[0].m0);
            pm1 = _mm256_set_pd(p[3].m1, p[2].m1, p[1].m1, p[0].m1);
            pm2 = _mm256_set_pd(p[3].m2, p[2].m2, p[1].m2, p[0].m2);
            pl = _mm256_set_pd(p[3].l, p[2].l, p[1].l, p[0].l);
        }
        __m256d zm0, zm1, zm2, zl;
        // The zeros are recomputed even when the poles are cached, because the zero ratio can
        // change while the corners stay the same.
        pole(_mm256_mul_pd(zero_ratio, corner), zm0, zm1, zm2, zl);
        const __m256d gain = _mm256_sqrt_pd(_mm256_div_pd(quadratic(pl), quadratic(zl)));
        const __m256d r = _mm256_div_pd(one, pm0);
        const __m256d a1 = _mm256_mul_pd(pm1, r);
        const __m256d a2 = _mm256_mul_pd(pm2, r);
        // The ordered comparison is false for NaN, as the scalar == is, and sets all bits of each
        // lane where the zeros coincide with the poles.
        const __m256d identity = _mm256_cmp_pd(zl, pl, _CMP_EQ_OQ);
        // Both outcomes are computed and the blend takes its second operand where the mask is set,
        // so identity lanes get 1, a1 and a2 and the others get the scaled zero terms.
        const __m256d b0 =
            _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(gain, zm0), r), one, identity);
        const __m256d b1 =
            _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(gain, zm1), r), a1, identity);
        const __m256d b2 =
            _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(gain, zm2), r), a2, identity);
        // Rows are coefficients and columns are lanes. The 32-byte alignment is required by
        // _mm256_store_pd, which may fault without it.
        alignas(32) double o[5][4];
        _mm256_store_pd(o[0], a1);
        _mm256_store_pd(o[1], a2);
        _mm256_store_pd(o[2], b0);
        _mm256_store_pd(o[3], b1);
        _mm256_store_pd(o[4], b2);
        for (int lane = 0; lane < 4; ++lane) {
            PhysicalSection& section = sections[i + lane];
            section.a1 = o[0][lane];
            section.a2 = o[1][lane];
            section.b0 = o[2][lane];
            section.b1 = o[3][lane];
            section.b2 = o[4][lane];
        }
    }
    // Handles sections i to count - 1, including their pole cache entries. When the count is a
    // multiple of 4 this loop does nothing.
    design_physical_sections(request, poles, sections, i);
}

// Same steps as the AVX kernel with eight lanes. It differs in using a mask register to select the
// identity lanes and one scratch array for moving poles both ways.
__attribute__((target("avx512f"))) void
design_physical_sections_avx512(const PhysicalDesignRequest& request, PoleCache& poles,
                                PhysicalSections& sections) noexcept {
    check_section_count(request.count);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d two = _mm512_set1_pd(2.0);
    const __m512d four = _mm512_set1_pd(4.0);
    const __m512d sixteen = _mm512_set1_pd(16.0);
    const __m512d pi = _mm512_set1_pd(PI);
    const __m512d rate = _mm512_set1_pd(request.rate);
    const __m512d c = _mm512_set1_pd(request.unity_term);
    const __m512d zero_ratio = _mm512_set1_pd(request.zero_ratio);
    // Takes the operations in the same order as the AVX lambda and the scalar function, and
    // carries the avx512f target for the same reason as its AVX counterpart.
    const auto pole = [&](__m512d frequency, __m512d & m0, __m512d & m1, __m512d & m2, __m512d & l)
        __attribute__((target("avx512f"))) {
        const __m512d ratio = _mm512_div_pd(rate, _mm512_mul_pd(pi, frequency));
        l = _mm512_mul_pd(ratio, ratio);
        const __m512d s = _mm512_maskz_sqrt_pd(
            ALL, _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(POLE_SQRT_SCALE), l),
                               _mm512_set1_pd(POLE_SQRT_OFFSET)));
        m1 = _mm512_div_pd(_mm512_sub_pd(one, s), two);
        const __m512d h = _mm512_div_pd(_mm512_add_pd(one, s), two);
        const __m512d t = _mm512_sub_pd(_mm512_set1_pd(QUADRATIC_T_OFFSET),
                                        _mm512_mul_pd(_mm512_set1_pd(QUADRATIC_T_SCALE), l));
        m0 = _mm512_div_pd(
            _mm512_add_pd(h, _mm512_maskz_sqrt_pd(
                                 ALL, _mm512_sub_pd(_mm512_mul_pd(h, h), _mm512_div_pd(t, four)))),
            two);
        m2 = _mm512_div_pd(t, _mm512_mul_pd(sixteen, m0));
    };
    const auto quadratic = [&](__m512d l) __attribute__((target("avx512f"))) {
        const __m512d t = _mm512_sub_pd(_mm512_set1_pd(QUADRATIC_T_OFFSET),
                                        _mm512_mul_pd(_mm512_set1_pd(QUADRATIC_T_SCALE), l));
        return _mm512_add_pd(
            _mm512_add_pd(one,
                          _mm512_mul_pd(_mm512_sub_pd(l, _mm512_set1_pd(QUADRATIC_LINEAR)), c)),
            _mm512_mul_pd(_mm512_mul_pd(t, c), c));
    };

    uint64_t i = 0;
    // A count of 13 runs one group for sections 0 to 7. The remaining five go to the scalar form,
    // not through an AVX group of four.
    for (; i + 8 <= request.count; i += 8) {
        const __m512d corner = _mm512_loadu_pd(&(*request.corners)[i]);
        // Scratch for the pole fields, one row each for m0, m1, m2 and l. It is filled from the
        // vectors when the poles are new and from the cache when they are reused.
        alignas(64) double k[4][8];
        __m512d pm0, pm1, pm2, pl;
        if (request.poles_changed) {
            pole(corner, pm0, pm1, pm2, pl);
            _mm512_store_pd(k[0], pm0);
            _mm512_store_pd(k[1], pm1);
            _mm512_store_pd(k[2], pm2);
            _mm512_store_pd(k[3], pl);
            for (int lane = 0; lane < 8; ++lane) {
                // The initialiser is positional, so the row order has to follow the field order of
                // PolePolynomial: m0, m1, m2, l.
                poles[i + lane] = PolePolynomial{k[0][lane], k[1][lane], k[2][lane], k[3][lane]};
            }
        } else {
            // Gathers the cached structs into rows, so that column lane belongs to section i +
            // lane just as in the corner vector.
            for (int lane = 0; lane < 8; ++lane) {
                const PolePolynomial& p = poles[i + lane];
                k[0][lane] = p.m0;
                k[1][lane] = p.m1;
                k[2][lane] = p.m2;
                k[3][lane] = p.l;
            }
            pm0 = _mm512_load_pd(k[0]);
            pm1 = _mm512_load_pd(k[1]);
            pm2 = _mm512_load_pd(k[2]);
            pl = _mm512_load_pd(k[3]);
        }
        __m512d zm0, zm1, zm2, zl;
        pole(_mm512_mul_pd(zero_ratio, corner), zm0, zm1, zm2, zl);
        const __m512d gain = _mm512_maskz_sqrt_pd(ALL, _mm512_div_pd(quadratic(pl), quadratic(zl)));
        const __m512d r = _mm512_div_pd(one, pm0);
        const __m512d a1 = _mm512_mul_pd(pm1, r);
        const __m512d a2 = _mm512_mul_pd(pm2, r);
        // One bit per lane, set where the section is a pass-through. NaN lanes leave it clear.
        const __mmask8 identity = _mm512_cmp_pd_mask(zl, pl, _CMP_EQ_OQ);
        // The masked move keeps its first operand where the bit is clear and takes the last one
        // where it is set, giving the same choice as the scalar branch.
        const __m512d b0 =
            _mm512_mask_mov_pd(_mm512_mul_pd(_mm512_mul_pd(gain, zm0), r), identity, one);
        const __m512d b1 =
            _mm512_mask_mov_pd(_mm512_mul_pd(_mm512_mul_pd(gain, zm1), r), identity, a1);
        const __m512d b2 =
            _mm512_mask_mov_pd(_mm512_mul_pd(_mm512_mul_pd(gain, zm2), r), identity, a2);
        // _mm512_store_pd needs 64-byte alignment, hence the wider alignas than in the AVX kernel.
        alignas(64) double o[5][8];
        _mm512_store_pd(o[0], a1);
        _mm512_store_pd(o[1], a2);
        _mm512_store_pd(o[2], b0);
        _mm512_store_pd(o[3], b1);
        _mm512_store_pd(o[4], b2);
        for (int lane = 0; lane < 8; ++lane) {
            PhysicalSection& section = sections[i + lane];
            section.a1 = o[0][lane];
            section.a2 = o[1][lane];
            section.b0 = o[2][lane];
            section.b1 = o[3][lane];
            section.b2 = o[4][lane];
        }
    }
    design_physical_sections(request, poles, sections, i);
}

} // namespace synth_core::noise
