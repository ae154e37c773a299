/*
 * Looks up a binomial coefficient in a precomputed table, checking both the row and the order
 * against the table size before the read.
 */
#include "synth_core/proven/phase_reconstruction/binomial/coefficients.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction {

uint64_t binomial(uint64_t n, uint64_t k) noexcept {
    base_core::check(n < BINOMIAL_ROWS, "binomial row is below 20");
    base_core::check(k < BINOMIAL_ROWS, "binomial order is below 20");
    return BINOMIAL_COEFFICIENTS[n][k];
}

} // namespace synth_core::phase_reconstruction
