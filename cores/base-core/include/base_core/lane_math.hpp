#pragma once

// The exponential, sines and tangent that voices and effects take every sample, as
// polynomials that run four values at once: each function is one template over a binary32 and
// a vector of four, so a lane of the vector takes the scalar's operations and gives the
// scalar's value, bit for bit (no operation is contracted: the build has no fused
// multiply-add). Where the vector has a shorter way to the same bits (the processor's minimum
// and maximum for a clamp, the sign bit for a rounding), it takes that. Accurate to a few
// units in the last place over the ranges their callers use; not the C library's functions,
// whose results they match to within that.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace base_core::lane_math {

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));

inline F4 splat(float x) noexcept {
    return F4{x, x, x, x};
}

// a < b ? a : b and a > b ? a : b lane by lane, in one instruction each: like the
// comparisons, they give the second operand where the comparison fails (a NaN in either).
inline F4 min4(F4 a, F4 b) noexcept {
    return _mm_min_ps(a, b);
}

inline F4 max4(F4 a, F4 b) noexcept {
    return _mm_max_ps(a, b);
}

// std::clamp(x, low, high) lane by lane (low <= high): a NaN lane passes. min4(high, x) is
// high < x ? high : x, and max4(low, that) is x < low ? low : that, in two instructions
// where the choices take eight.
inline F4 clamp4(F4 x, float low, float high) noexcept {
    return max4(splat(low), min4(splat(high), x));
}

// std::isfinite lane by lane: a lane of all ones where x is finite, of zeros where not.
inline I4 finite4(F4 x) noexcept {
    const I4 magnitude = reinterpret_cast<I4>(x) & 0x7fffffff;
    return magnitude < 0x7f800000;
}

inline F4 load4(const float* p) noexcept {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, F4 v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// to[i] += from[i] * gain for i < n, four samples at a time, each lane taking a sample's
// operations (the compiler leaves such a loop scalar where the two might overlap).
inline void add_scaled(float* to, const float* from, float gain, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        store4(to + i, load4(to + i) + load4(from + i) * gain);
    }
    for (; i < n; ++i) {
        to[i] += from[i] * gain;
    }
}

// What differs between a binary32 and four of them: a condition's type, the choice it makes,
// the conversions to and from whole numbers (toward zero) and the reading of bits.
template <typename V> struct Lanes;

template <> struct Lanes<float> {
    using Int = int32_t;
    static float pick(bool c, float a, float b) noexcept { return c ? a : b; }
    static Int pick(bool c, Int a, Int b) noexcept { return c ? a : b; }
    static Int to_int(float x) noexcept { return static_cast<Int>(x); }
    static float to_float(Int x) noexcept { return static_cast<float>(x); }
    static float from_bits(Int x) noexcept { return std::bit_cast<float>(x); }
    static Int bits(float x) noexcept { return std::bit_cast<Int>(x); }
    static float value(float x) noexcept { return x; }
    static Int whole(int32_t x) noexcept { return x; }
    static float clamp(float x, float low, float high) noexcept {
        return x < low ? low : (high < x ? high : x);
    }
    static float rounding_half(float x) noexcept { return x < 0.0f ? -0.5f : 0.5f; }
};

template <> struct Lanes<F4> {
    using Int = I4;
    static F4 pick(I4 c, F4 a, F4 b) noexcept { return c ? a : b; }
    static I4 pick(I4 c, I4 a, I4 b) noexcept { return c ? a : b; }
    static I4 to_int(F4 x) noexcept { return __builtin_convertvector(x, I4); }
    static F4 to_float(I4 x) noexcept { return __builtin_convertvector(x, F4); }
    static F4 from_bits(I4 x) noexcept { return reinterpret_cast<F4>(x); }
    static I4 bits(F4 x) noexcept { return reinterpret_cast<I4>(x); }
    static F4 value(float x) noexcept { return splat(x); }
    static I4 whole(int32_t x) noexcept { return I4{x, x, x, x}; }
    static F4 clamp(F4 x, float low, float high) noexcept { return clamp4(x, low, high); }
    // 0.5 with x's sign bit: -0 takes -0.5 where the scalar takes 0.5, and -0.5 and 0.5 both
    // truncate to 0.
    static F4 rounding_half(F4 x) noexcept {
        return reinterpret_cast<F4>((reinterpret_cast<I4>(x) & whole(INT32_MIN)) |
                                    reinterpret_cast<I4>(splat(0.5f)));
    }
};

// c[0] x^(N-1) + ... + c[N-1] by Horner's rule: (c[0] x + c[1]) x + ..., in that order.
template <typename V, std::size_t N>
V horner(V x, const std::array<float, N>& coefficients) noexcept {
    using L = Lanes<V>;
    V p = L::value(coefficients[0]);
    for (std::size_t i = 1; i < N; ++i) {
        p = p * x + L::value(coefficients[i]);
    }
    return p;
}

// 2^f on [-0.5, 0.5], highest power first.
inline constexpr std::array<float, 7> EXP2_POLYNOMIAL{
    1.535336188319500e-4f, 1.339887440266574e-3f, 9.618437357674640e-3f, 5.550332471162809e-2f,
    2.402264791363012e-1f, 6.931472028550421e-1f, 1.0f};

// 2^x with x held to [-126, 127] (2^-126 and 2^127 at the ends); a NaN stays NaN.
template <typename V> V exp2_lanes(V x) noexcept {
    using L = Lanes<V>;
    const V v = L::clamp(x, -126.0f, 127.0f);
    // The nearest whole power and the rest in [-0.5, 0.5].
    const typename L::Int n = L::to_int(v + L::rounding_half(v));
    const V f = v - L::to_float(n);
    const V two_f = horner(f, EXP2_POLYNOMIAL);
    const V scale = L::from_bits((n + L::whole(127)) << 23);
    const V result = two_f * scale;
    return L::pick(x != x, x, result);
}

// sin(r + k pi / 2) of r in [-pi/4, pi/4]: the sine or the cosine of r, by the quarter.
template <typename V> V quarter_sine_lanes(V r, typename Lanes<V>::Int k) noexcept {
    using L = Lanes<V>;
    const V z = r * r;
    const V s =
        horner(z, std::array{-1.9515295891e-4f, 8.3321608736e-3f, -1.6666654611e-1f}) * z * r + r;
    const V c = horner(z, std::array{2.443315711809948e-5f, -1.388731625493765e-3f,
                                     4.166664568298827e-2f}) *
                    z * z -
                L::value(0.5f) * z + L::value(1.0f);
    const typename L::Int quadrant = k & L::whole(3);
    const V unsigned_value = L::pick((quadrant & L::whole(1)) != L::whole(0), c, s);
    // The lower half turn's value negated by its sign bit, as unary minus negates.
    return L::from_bits(L::bits(unsigned_value) ^ ((quadrant & L::whole(2)) << 30));
}

// sin(2 pi t) of a phase in turns (any finite t; an LFO's lies in [0, 1)): the quarter turn
// nearest t, then the sine or cosine of what is left, a quarter turn at most each way.
template <typename V> V sine_of_turns_lanes(V t) noexcept {
    using L = Lanes<V>;
    const V q = t * L::value(4.0f);
    const typename L::Int k = L::to_int(q + L::rounding_half(q));
    const V r = (q - L::to_float(k)) * L::value(1.57079632679489662f);
    return quarter_sine_lanes(r, k);
}

// sin(x) of an angle in radians within a few hundred turns of zero (an LFO's phase and the
// offsets of its voices): the quarter turn nearest x taken off with pi/2 in three parts, so
// that what is left loses nothing, then its sine or cosine.
template <typename V> V sine_lanes(V x) noexcept {
    using L = Lanes<V>;
    const V q = x * L::value(0.636619772367581343f);
    const typename L::Int k = L::to_int(q + L::rounding_half(q));
    const V whole = L::to_float(k);
    const V r = ((x - whole * L::value(1.5703125f)) - whole * L::value(4.837512969970703125e-4f)) -
                whole * L::value(7.54978995489188216e-8f);
    return quarter_sine_lanes(r, k);
}

// tan(x) for x in [0, pi/2): the tangent's odd polynomial up to pi/4, and past it
// -1 / tan(x - pi/2), with pi/2 taken in three parts so that x - pi/2 loses nothing.
template <typename V> V tangent_lanes(V x) noexcept {
    using L = Lanes<V>;
    const auto far = L::value(0.785398163397448310f) < x;
    const V reduced = ((x - L::value(1.5703125f)) - L::value(4.837512969970703125e-4f)) -
                      L::value(7.54978995489188216e-8f);
    const V r = L::pick(far, reduced, x);
    const V z = r * r;
    const V t = horner(z, std::array{9.38540185543e-3f, 3.11992232697e-3f, 2.44301354525e-2f,
                                     5.34112807005e-2f, 1.33387994085e-1f, 3.33331568548e-1f}) *
                    z * r +
                r;
    return L::pick(far, L::value(-1.0f) / t, t);
}

} // namespace base_core::lane_math
