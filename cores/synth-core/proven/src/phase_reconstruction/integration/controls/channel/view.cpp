/*
 * Computes binomially weighted channel coefficients on first use and keeps each in a write-once
 * cell. ChannelView::cell fills an unset cell from the view's coefficients, while ChannelCell::set
 * stores a value found elsewhere and must run before the first read.
 */
#include "synth_core/proven/phase_reconstruction/integration/controls/channel/view.hpp"

#include "synth_core/proven/phase_reconstruction/binomial/coefficients.hpp"

#include "base_core/check.hpp"

namespace synth_core::phase_reconstruction {

void ChannelCell::fill(const Enclosure* coefficients, uint64_t l, uint64_t k) noexcept {
    base_core::check(state != FILLING, "reentrant init");
    base_core::check(state == UNSET, "channel cell set twice");
    base_core::check(l < CHANNEL_COEFFICIENTS, "channel row is below 20");
    state = FILLING;
    const uint64_t c = binomial(l, k);
    value = c == 0 ? Enclosure{0.0, 0.0}
                   : Enclosure::mul_zero_exact(coefficients[l],
                                               Enclosure::point(static_cast<double>(c)));
    state = SET;
}

void ChannelCell::set(Enclosure known) noexcept {
    base_core::check(state != FILLING, "reentrant init");
    base_core::check(state == UNSET, "channel cell set twice");
    value = known;
    state = SET;
}

Enclosure ChannelView::cell(std::size_t index, uint64_t l, uint64_t k) const noexcept {
    ChannelCell& c = cells[index];
    // l and k count only on the first read. Later calls return the stored value, so an index must
    // always go with the same pair.
    if (!c.is_set()) {
        c.fill(coefficients, l, k);
    }
    return c.value;
}

} // namespace synth_core::phase_reconstruction
