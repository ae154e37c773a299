#pragma once

// Long-double references for the moment kernels' tests: polynomials in power form, their
// products and integrals over [0, 1], Bernstein polynomials and the 8-point Gauss-Legendre
// rule by Newton's method.
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace moment_reference {

using Poly = std::vector<long double>;

inline long double evaluate(const Poly& p, long double x) {
    long double v = 0.0L;
    for (std::size_t k = p.size(); k-- > 0;) {
        v = v * x + p[k];
    }
    return v;
}

inline Poly multiply(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0.0L);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            r[i + j] += a[i] * b[j];
        }
    }
    return r;
}

// The coefficients in x of p(origin + slope x).
template <std::size_t N>
Poly compose_affine(const std::array<double, N>& c, long double origin, long double slope) {
    Poly result{0.0L};
    for (std::size_t k = N; k-- > 0;) {
        result = multiply(result, Poly{origin, slope});
        result[0] += c[k];
    }
    return result;
}

inline long double binomial7(int k) {
    static constexpr long double values[] = {1, 7, 21, 35, 35, 21, 7, 1};
    return values[k];
}

// The coefficients in x of B_k(origin + slope x) = C(7, k) t^k (1 - t)^(7 - k).
inline Poly bernstein_affine(int k, long double origin, long double slope) {
    Poly result{binomial7(k)};
    for (int i = 0; i < k; ++i) {
        result = multiply(result, Poly{origin, slope});
    }
    for (int i = k; i < 7; ++i) {
        result = multiply(result, Poly{1.0L - origin, -slope});
    }
    return result;
}

inline long double bernstein(int k, long double t) {
    long double value = binomial7(k);
    for (int i = 0; i < 7; ++i) {
        value *= i < k ? t : 1.0L - t;
    }
    return value;
}

inline long double integrate01(const Poly& p) {
    long double sum = 0.0L;
    for (std::size_t j = 0; j < p.size(); ++j) {
        sum += p[j] / static_cast<long double>(j + 1);
    }
    return sum;
}

// The integral over [lo, hi] of a polynomial in power form.
inline long double integrate(const Poly& p, long double lo, long double hi) {
    long double sum = 0.0L;
    for (std::size_t j = 0; j < p.size(); ++j) {
        const auto n = static_cast<long double>(j + 1);
        sum += p[j] * (std::pow(hi, n) - std::pow(lo, n)) / n;
    }
    return sum;
}

struct GaussRule {
    std::array<long double, 8> nodes;
    std::array<long double, 8> weights;
};

// The 8-point Gauss-Legendre rule on [0, 1], ascending, by Newton's method on P8.
inline GaussRule gauss_legendre8() {
    GaussRule rule{};
    for (int i = 0; i < 8; ++i) {
        long double x = std::cos(3.14159265358979323846L * (i + 0.75L) / 8.5L);
        long double derivative = 0.0L;
        for (int iteration = 0; iteration < 100; ++iteration) {
            long double p0 = 1.0L, p1 = x;
            for (int k = 1; k < 8; ++k) {
                const long double p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
                p0 = p1;
                p1 = p2;
            }
            derivative = 8 * (x * p1 - p0) / (x * x - 1);
            x -= p1 / derivative;
        }
        // x runs from near +1 down, so (1 - x) / 2 (a node too, by symmetry) ascends.
        rule.nodes[i] = (1 - x) / 2;
        rule.weights[i] = 1 / ((1 - x * x) * derivative * derivative);
    }
    return rule;
}

} // namespace moment_reference
