#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace filter_core::testing {

// Solves the 4 x 4 system held in the first four columns of `m` for the right-hand side in
// its fifth, by Gaussian elimination with partial pivoting in long double.
inline std::array<long double, 4> solve_long(std::array<std::array<long double, 5>, 4> m) {
    for (size_t c = 0; c < 4; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < 4; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) {
                pivot = r;
            }
        }
        std::swap(m[c], m[pivot]);
        for (size_t r = c + 1; r < 4; ++r) {
            const long double f = m[r][c] / m[c][c];
            for (size_t j = c; j < 5; ++j) {
                m[r][j] -= f * m[c][j];
            }
        }
    }
    std::array<long double, 4> y{};
    for (size_t c = 4; c-- > 0;) {
        long double sum = m[c][4];
        for (size_t j = c + 1; j < 4; ++j) {
            sum -= m[c][j] * y[j];
        }
        y[c] = sum / m[c][c];
    }
    return y;
}

} // namespace filter_core::testing
