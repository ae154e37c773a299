#pragma once

#include <array>
#include <cstdint>

namespace synth_core::phase_reconstruction {

inline constexpr std::size_t BINOMIAL_ROWS = 20;

// C(n, k) for n, k = 0..19, and 0 for k > n.
inline constexpr std::array<std::array<uint64_t, BINOMIAL_ROWS>, BINOMIAL_ROWS>
    BINOMIAL_COEFFICIENTS = [] {
        std::array<std::array<uint64_t, BINOMIAL_ROWS>, BINOMIAL_ROWS> table{};
        for (std::size_t n = 0; n < BINOMIAL_ROWS; ++n) {
            table[n][0] = 1;
            for (std::size_t k = 1; k <= n; ++k) {
                table[n][k] = table[n - 1][k - 1] + (k < n ? table[n - 1][k] : 0);
            }
        }
        return table;
    }();

static_assert(BINOMIAL_COEFFICIENTS[19][17] == 171 && BINOMIAL_COEFFICIENTS[19][18] == 19 &&
              BINOMIAL_COEFFICIENTS[19][19] == 1);

// C(n, k) from the table; a row or order of 20 or more stops the program.
uint64_t binomial(uint64_t n, uint64_t k) noexcept;

} // namespace synth_core::phase_reconstruction
