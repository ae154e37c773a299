#pragma once

#include <algorithm>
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

// One sample of the ladder's stage equations in long double: the states, g, k, the share
// sigma of the tanh curve and the gained input.
struct LongStages {
    std::array<long double, 4> s{};
    long double g = 0;
    long double k = 0;
    long double sigma = 1;
    long double x = 0;
};

// Newton steps with a dense Jacobian from `y` until the largest stage residual is at most
// 1e-18; false when 50 steps do not get there.
inline bool solve_stages_long(const LongStages& in, std::array<long double, 4>& y) {
    const auto f = [&](long double z) { return in.sigma * std::tanh(z) + (1 - in.sigma) * z; };
    const auto slope = [&](long double z) {
        const long double t = std::tanh(z);
        return in.sigma * (1 - t * t) + (1 - in.sigma);
    };
    for (int iteration = 0; iteration < 50; ++iteration) {
        const long double u = in.x - in.k * y[3];
        const std::array<long double, 4> inputs{u, y[0], y[1], y[2]};
        std::array<std::array<long double, 5>, 4> m{};
        long double largest = 0;
        for (size_t i = 0; i < 4; ++i) {
            const long double r = (y[i] - in.s[i]) - in.g * (f(inputs[i]) - f(y[i]));
            largest = std::max(largest, std::fabs(r));
            m[i][i] = 1 + in.g * slope(y[i]);
            if (i > 0) {
                m[i][i - 1] = -in.g * slope(y[i - 1]);
            }
            m[i][4] = -r;
        }
        if (largest <= 1e-18L) {
            return true;
        }
        m[0][3] = in.g * in.k * slope(u);
        const std::array<long double, 4> delta = solve_long(m);
        for (size_t i = 0; i < 4; ++i) {
            y[i] += delta[i];
        }
    }
    return false;
}

} // namespace filter_core::testing
