// The AVX2 forms of the kernels. Each read's taps are blended four taps at a time with the
// portable kernel's operations (binary64 subtract, multiply, add; no fused multiply-add).
// One read then multiplies taps and frames four at a time and adds the products one by one in
// ascending order; four or eight reads run their dot products with one read per vector lane,
// adding in the same order. Every read gets the portable kernel's bits.
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include "sinc_storage.hpp"

#include <immintrin.h>

namespace synth_core::sample::sinc_kernels {

namespace {

using dsp_core::sample_sinc::TAPS;

struct alignas(32) LaneTaps {
    double values[TAPS];
};

__attribute__((target("avx2"))) inline __m256d load_taps(const float* taps) {
    return _mm256_cvtps_pd(_mm_loadu_ps(taps));
}

// h + fraction x (next - h), lane by lane.
__attribute__((target("avx2"))) inline __m256d blend(__m256d h, __m256d next, __m256d fraction) {
    return _mm256_add_pd(h, _mm256_mul_pd(fraction, _mm256_sub_pd(next, h)));
}

__attribute__((target("avx2"))) void blend_taps(const SincKernelCoordinates& coordinates,
                                                LaneTaps& out) {
    const float* entry = coordinates.entry;
    const float* next_row = detail::next_row_entry(entry);
    const bool phase_blend = coordinates.phase_fraction != 0.0;
    const bool row_blend = coordinates.row_fraction != 0.0 && next_row != entry;
    const __m256d phase_fraction = _mm256_set1_pd(coordinates.phase_fraction);
    const __m256d row_fraction = _mm256_set1_pd(coordinates.row_fraction);
    for (std::size_t j = 0; j < TAPS; j += 4) {
        __m256d h = load_taps(entry + j);
        if (phase_blend) {
            h = blend(h, load_taps(entry + TAPS + j), phase_fraction);
        }
        if (row_blend) {
            __m256d g = load_taps(next_row + j);
            if (phase_blend) {
                g = blend(g, load_taps(next_row + TAPS + j), phase_fraction);
            }
            h = blend(h, g, row_fraction);
        }
        _mm256_store_pd(out.values + j, h);
    }
}

// Taps j..j+3 of four reads, turned so that vector i holds tap j + i of every read.
__attribute__((target("avx2"))) inline void transpose(__m256d& a, __m256d& b, __m256d& c,
                                                      __m256d& d) {
    const __m256d ab_even = _mm256_unpacklo_pd(a, b);
    const __m256d ab_odd = _mm256_unpackhi_pd(a, b);
    const __m256d cd_even = _mm256_unpacklo_pd(c, d);
    const __m256d cd_odd = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab_even, cd_even, 0x20);
    b = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20);
    c = _mm256_permute2f128_pd(ab_even, cd_even, 0x31);
    d = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x31);
}

// Frames j..j+3 of four windows, turned the same way and widened.
__attribute__((target("avx2"))) inline void window_frames(const float* const* windows,
                                                          std::size_t j, __m256d (&out)[4]) {
    __m128 w0 = _mm_loadu_ps(windows[0] + j);
    __m128 w1 = _mm_loadu_ps(windows[1] + j);
    __m128 w2 = _mm_loadu_ps(windows[2] + j);
    __m128 w3 = _mm_loadu_ps(windows[3] + j);
    _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    out[0] = _mm256_cvtps_pd(w0);
    out[1] = _mm256_cvtps_pd(w1);
    out[2] = _mm256_cvtps_pd(w2);
    out[3] = _mm256_cvtps_pd(w3);
}

// The dot products of G groups of four reads, each group in its own accumulators.
template <std::size_t G>
__attribute__((target("avx2"))) void
dot_products(const LaneTaps* taps, const float* const* left_windows,
             const float* const* right_windows, SincValue* output) {
    __m256d left[G];
    __m256d right[G];
    for (std::size_t g = 0; g < G; ++g) {
        left[g] = _mm256_setzero_pd();
        right[g] = _mm256_setzero_pd();
    }
    for (std::size_t j = 0; j < TAPS; j += 4) {
        for (std::size_t g = 0; g < G; ++g) {
            const LaneTaps* lanes = taps + 4 * g;
            __m256d h[4] = {
                _mm256_load_pd(lanes[0].values + j), _mm256_load_pd(lanes[1].values + j),
                _mm256_load_pd(lanes[2].values + j), _mm256_load_pd(lanes[3].values + j)};
            transpose(h[0], h[1], h[2], h[3]);
            __m256d l[4];
            __m256d r[4];
            window_frames(left_windows + 4 * g, j, l);
            window_frames(right_windows + 4 * g, j, r);
            for (std::size_t i = 0; i < 4; ++i) {
                left[g] = _mm256_add_pd(left[g], _mm256_mul_pd(h[i], l[i]));
                right[g] = _mm256_add_pd(right[g], _mm256_mul_pd(h[i], r[i]));
            }
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        alignas(32) double l[4];
        alignas(32) double r[4];
        _mm256_store_pd(l, left[g]);
        _mm256_store_pd(r, right[g]);
        for (std::size_t k = 0; k < 4; ++k) {
            output[4 * g + k] = SincValue{l[k], r[k]};
        }
    }
}

template <std::size_t N>
__attribute__((target("avx2"))) void
kernel_n(std::array<SincValue, N>& output, const std::array<SincKernelCoordinates, N>& coordinates,
         const std::array<const float*, N>& left_windows,
         const std::array<const float*, N>& right_windows) {
    LaneTaps taps[N];
    for (std::size_t k = 0; k < N; ++k) {
        blend_taps(coordinates[k], taps[k]);
    }
    dot_products<N / 4>(taps, left_windows.data(), right_windows.data(), output.data());
}

} // namespace

__attribute__((target("avx2"))) SincValue kernel_1_avx2(const SincKernelCoordinates& coordinates,
                                                        const float* left_window,
                                                        const float* right_window) {
    LaneTaps taps;
    blend_taps(coordinates, taps);
    LaneTaps left_products;
    LaneTaps right_products;
    for (std::size_t j = 0; j < TAPS; j += 4) {
        const __m256d h = _mm256_load_pd(taps.values + j);
        _mm256_store_pd(left_products.values + j, _mm256_mul_pd(h, load_taps(left_window + j)));
        _mm256_store_pd(right_products.values + j, _mm256_mul_pd(h, load_taps(right_window + j)));
    }
    double left = 0.0;
    double right = 0.0;
    for (std::size_t j = 0; j < TAPS; ++j) {
        left = left + left_products.values[j];
        right = right + right_products.values[j];
    }
    return {left, right};
}

__attribute__((target("avx2"))) void
kernel_4_avx2(std::array<SincValue, 4>& output,
              const std::array<SincKernelCoordinates, 4>& coordinates,
              const std::array<const float*, 4>& left_windows,
              const std::array<const float*, 4>& right_windows) {
    kernel_n<4>(output, coordinates, left_windows, right_windows);
}

__attribute__((target("avx2"))) void
kernel_8_avx2(std::array<SincValue, 8>& output,
              const std::array<SincKernelCoordinates, 8>& coordinates,
              const std::array<const float*, 8>& left_windows,
              const std::array<const float*, 8>& right_windows) {
    kernel_n<8>(output, coordinates, left_windows, right_windows);
}

} // namespace synth_core::sample::sinc_kernels
