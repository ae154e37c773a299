/*
 * Lets tests demand that two filters agree to the bit in settings, coefficients and states. The
 * filter overloads share one field-by-field template built on the scalar overloads.
 */
#pragma once

#include "filter_core/svf/svf.hpp"

#include <bit>
#include <cstdint>

// Bitwise comparison of filter values: unlike ==, it tells -0 from 0 and matches NaN.
namespace filter_core::testing {

inline bool same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

inline bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A field added to the filters has to be added here too, or a difference in it goes unnoticed.
template <typename Filter> bool same_filter_bits(const Filter& a, const Filter& b) {
    return same_bits(a.sample_rate, b.sample_rate) && same_bits(a.g, b.g) &&
           same_bits(a.cutoff, b.cutoff) && same_bits(a.k, b.k) && same_bits(a.a1, b.a1) &&
           same_bits(a.a2, b.a2) && same_bits(a.a3, b.a3) && same_bits(a.ic1eq, b.ic1eq) &&
           same_bits(a.ic2eq, b.ic2eq);
}

// The binary32 filter also carries a response, which the shared template leaves out.
inline bool same_bits(const svf::Svf32& a, const svf::Svf32& b) {
    return same_filter_bits(a, b) && a.response == b.response;
}

inline bool same_bits(const svf::Svf64& a, const svf::Svf64& b) {
    return same_filter_bits(a, b);
}

} // namespace filter_core::testing
