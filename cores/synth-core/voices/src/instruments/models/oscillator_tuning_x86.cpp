// The oscillator tuning eight lanes at a time: each AVX2 instruction is the four-lane form's
// operation (no fused multiply-add; the minimum, maximum and truncation of the same
// instructions, twice as wide), in the same order, so every lane gets the same bits.
#include "synth_core/voices/instruments/models/oscillator_tuning.hpp"

#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"

#include <immintrin.h>

namespace synth_core::instruments::models::oscillator_tuning {

namespace {

__attribute__((target("avx2"))) inline __m256 splat8(float x) {
    return _mm256_set1_ps(x);
}

// lane_math::exp2_lanes.
__attribute__((target("avx2"))) inline __m256 exp2_8(__m256 x) {
    // Holds n within -126 to 127, so that the exponent field built below stays in the range of
    // normal floats.
    const __m256 v = _mm256_max_ps(splat8(-126.0f), _mm256_min_ps(splat8(127.0f), x));
    // 0.5 with v's sign bit, then the truncation: the nearest whole power.
    const __m256 half = _mm256_or_ps(_mm256_and_ps(v, splat8(-0.0f)), splat8(0.5f));
    // 2.7 becomes 3.2 and truncates to 3, leaving f = -0.3; -2.7 gives -3 and f = 0.3. The
    // polynomial thus sees only fractions within half a step of zero.
    const __m256i n = _mm256_cvttps_epi32(_mm256_add_ps(v, half));
    const __m256 f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(n));
    const auto& c = base_core::lane_math::EXP2_POLYNOMIAL;
    // Horner's scheme, with the highest power's coefficient first.
    __m256 two_f = splat8(c[0]);
    for (std::size_t i = 1; i < c.size(); ++i) {
        two_f = _mm256_add_ps(_mm256_mul_ps(two_f, f), splat8(c[i]));
    }
    // Writes n + 127 into the exponent bits, which is 2^n as a float: n = 3 gives 130 and so 8.0.
    const __m256 scale = _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
    const __m256 result = _mm256_mul_ps(two_f, scale);
    // A NaN lane hands back x itself.
    return _mm256_blendv_ps(result, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

} // namespace

// Call it only on a processor with AVX2.
__attribute__((target("avx2"))) void tune_avx2(const Tuning& t, std::span<const float> lfo_value,
                                               std::span<float> increment,
                                               std::span<float> leak) noexcept {
    // Each pass loads and stores eight floats, so a shorter tail would run past the spans.
    base_core::check(lfo_value.size() % 8 == 0 && increment.size() == lfo_value.size() &&
                         leak.size() == lfo_value.size(),
                     "a wide tuning run is whole eights of one length");
    const __m256 magnitude_bits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i infinity_bits = _mm256_set1_epi32(0x7f800000);
    for (std::size_t i = 0; i < lfo_value.size(); i += 8) {
        const __m256 l = _mm256_loadu_ps(&lfo_value[i]);
        const __m256 cents =
            _mm256_add_ps(splat8(t.detune_cents), _mm256_mul_ps(splat8(t.vibrato_cents), l));
        const __m256 p = _mm256_add_ps(splat8(t.base), _mm256_div_ps(cents, splat8(100.0f)));
        const __m256i magnitude = _mm256_castps_si256(_mm256_and_ps(p, magnitude_bits));
        // With the sign cleared, finite floats compare as integers below the bits of infinity,
        // while infinity and NaN do not.
        const __m256 finite = _mm256_castsi256_ps(_mm256_cmpgt_epi32(infinity_bits, magnitude));
        // The minimum and maximum return their second operand when either is NaN, so the operand
        // order here and below matters.
        const __m256 clamped =
            _mm256_max_ps(splat8(-150.0f), _mm256_min_ps(splat8(150.0f), p));
        // A pitch that is not finite becomes 69, which is 440 Hz.
        const __m256 q = _mm256_blendv_ps(splat8(69.0f), clamped, finite);
        const __m256 frequency = _mm256_mul_ps(
            splat8(440.0f),
            exp2_8(_mm256_div_ps(_mm256_sub_ps(q, splat8(69.0f)), splat8(12.0f))));
        const __m256 step =
            _mm256_div_ps(_mm256_min_ps(splat8(t.highest), frequency), splat8(t.rate));
        const __m256 quarter = _mm256_div_ps(step, splat8(4.0f));
        // With the floor from Tuning::of, the floor wins below about 26.7 Hz at any rate, since
        // both terms divide by it.
        const __m256 loss = _mm256_max_ps(quarter, splat8(t.floor_loss));
        _mm256_storeu_ps(&increment[i], step);
        _mm256_storeu_ps(&leak[i], _mm256_sub_ps(splat8(1.0f), loss));
    }
}

} // namespace synth_core::instruments::models::oscillator_tuning
