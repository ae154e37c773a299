/*
 * Multiplies truncated enclosure polynomials and projects a 24-term series onto the moment basis.
 * Products come in a scalar form and a packed form, chosen by the vector flag; the caller passes
 * the same flag through a whole computation. Coefficient i + k of a product receives a[i] * b[k],
 * and anything past the fixed length is dropped, so the caller has to bound the lost tail
 * separately.
 */
#include "synth_core/proven/phase_reconstruction/integration/taylor/accumulation/convolution.hpp"

#include "dsp_core/proof/enclosure/packed.hpp"

#include <algorithm>

namespace synth_core::phase_reconstruction::convolution {

namespace {

template <std::size_t N>
std::array<Enclosure, N> truncated(std::span<const Enclosure> a,
                                   std::span<const Enclosure> b) noexcept {
    std::array<Enclosure, N> out{};
    const std::size_t rows = std::min(a.size(), N);
    for (std::size_t i = 0; i < rows; ++i) {
        // Skipping exact zeros saves work and keeps absent terms from adding any rounding width.
        if (a[i].is_exact_zero()) {
            continue;
        }
        for (std::size_t k = 0; k < b.size() && i + k < N; ++k) {
            if (b[k].is_exact_zero()) {
                continue;
            }
            out[i + k] = Enclosure::add_zero_exact(out[i + k], Enclosure::mul(a[i], b[k]));
        }
    }
    return out;
}

} // namespace

std::array<Enclosure, 25> product25(std::span<const Enclosure> a,
                                    std::span<const Enclosure> b) noexcept {
    return truncated<25>(a, b);
}

Series24 product24(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept {
    return truncated<24>(a, b);
}

Series24 accumulate24(bool vector, std::span<const Enclosure> a,
                      std::span<const Enclosure> b) noexcept {
    if (!vector) {
        return product24(a, b);
    }
    Series24 out{};
    const std::size_t rows = std::min<std::size_t>(a.size(), 24);
    for (std::size_t i = 0; i < rows; ++i) {
        if (a[i].is_exact_zero()) {
            continue;
        }
        // Clips the row to the room left: i = 20 with 25 coefficients in b gives n = 4, filling
        // slots 20 to 23. Since i is below 24, n is zero only if b is empty.
        const std::size_t n = std::min(24 - i, b.size());
        dsp_core::enclosure::packed::multiply_accumulate(true, a[i], b.first(n),
                                                         std::span(out).subspan(i, n));
    }
    return out;
}

std::array<Enclosure, BASIS_ROWS> project(bool vector, const Series24& v,
                                          const MomentBasisTable& table) noexcept {
    std::array<Enclosure, BASIS_ROWS> acc{};
    if (!vector) {
        for (std::size_t r = 0; r < BASIS_ROWS; ++r) {
            for (std::size_t i = 0; i < 24; ++i) {
                acc[r] =
                    Enclosure::add_zero_exact(acc[r], Enclosure::mul_zero_exact(v[i], table[r][i]));
            }
        }
        return acc;
    }
    // The loops are swapped against the scalar path: one v[i] multiplies a whole column, updating
    // all rows at once. Each row still receives its terms in rising i.
    for (std::size_t i = 0; i < 24; ++i) {
        if (v[i].is_exact_zero()) {
            continue;
        }
        // The table is stored by row, so the column is gathered into contiguous storage for the
        // packed call.
        std::array<Enclosure, BASIS_ROWS> column;
        for (std::size_t r = 0; r < BASIS_ROWS; ++r) {
            column[r] = table[r][i];
        }
        dsp_core::enclosure::packed::multiply_accumulate(true, v[i], column, acc);
    }
    return acc;
}

} // namespace synth_core::phase_reconstruction::convolution
