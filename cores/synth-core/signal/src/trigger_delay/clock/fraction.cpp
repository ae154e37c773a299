/*
 * Computes a rate times the sum of a setting and an offset, divided by 1000 and rounded up,
 * without rounding error on the way. Each product is placed exactly in a 256-bit fixed-point
 * number with 160 fraction bits, positive and negative products are summed apart, and one
 * subtraction gives the total. The result is held between 0 and the limit that create stores in
 * the clock. Exactness matters because the slightest excess over a whole number would raise the
 * result by one.
 */
#include "synth_core/signal/trigger_delay/clock/fraction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::trigger_delay {

namespace {

constexpr int FRACTION_BITS = 160;
constexpr Fixed256 ALL_ONES{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};

// An exact product in the window, or the fact that it did not fit.
struct Placed {
    Fixed256 value{};
    bool above = false;  // beyond the window's top
    bool sticky = false; // non-zero bits below the window's bottom
};

// A finite binary32 value as an integer mantissa below 2^24 and its exponent.
void split(float x, uint64_t& mantissa, int& exponent) noexcept {
    int e = 0;
    const float f = std::frexp(std::fabs(x), &e);
    // The fraction from frexp lies in [0.5, 1) and has at most 24 bits, so scaling it gives a
    // whole number. For 1.0 the mantissa is 2^23 and the exponent -23.
    mantissa = static_cast<uint64_t>(std::ldexp(f, 24));
    exponent = e - 24;
}

Placed place_product(float a, float b) noexcept {
    Placed placed;
    if (a == 0.0f || b == 0.0f) {
        return placed;
    }
    uint64_t ma = 0;
    uint64_t mb = 0;
    int ea = 0;
    int eb = 0;
    split(a, ma, ea);
    split(b, mb, eb);
    uint64_t product = ma * mb; // below 2^48
    // This is the window bit where the product's lowest bit lands. For 1 x 1 the product is 2^46
    // and position is 114, so its one set bit lands on bit 160, the units bit.
    int position = ea + eb + FRACTION_BITS;
    if (position < 0) {
        const int drop = -position;
        // The product has at most 48 bits, so nothing of it is left here, and a shift by 64 or
        // more would be undefined.
        if (drop >= 64) {
            placed.sticky = product != 0;
            return placed;
        }
        placed.sticky = (product & ((uint64_t{1} << drop) - 1)) != 0;
        product >>= drop;
        position = 0;
    }
    const int width = 64 - std::countl_zero(product);
    if (position + width > 256) {
        placed.above = true;
        return placed;
    }
    const int word = position / 64;
    const int bit = position % 64;
    placed.value[word] = product << bit;
    // The upper part spills into the next word. With bit at 0 there is no spill, and the shift by
    // 64 would be undefined.
    if (bit != 0 && word + 1 < 4) {
        placed.value[word + 1] = product >> (64 - bit);
    }
    return placed;
}

bool less(const Fixed256& a, const Fixed256& b) noexcept {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) {
            return a[i] < b[i];
        }
    }
    return false;
}

// a + b, or none on a carry out of the window.
bool add(Fixed256& a, const Fixed256& b) noexcept {
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t x = a[i];
        uint64_t sum = x + b[i];
        const bool c1 = sum < x;
        const uint64_t with_carry = sum + carry;
        const bool c2 = with_carry < sum;
        a[i] = with_carry;
        // At most one of the two steps can carry: a sum that wrapped is at most 2^64 - 2, so
        // adding 1 cannot wrap it again.
        carry = static_cast<unsigned char>(c1 || c2);
    }
    return carry == 0;
}

// Needs a to be at least b, since a borrow out of the top word is dropped. The caller tests this
// with less first.
void subtract(Fixed256& a, const Fixed256& b) noexcept {
    unsigned char borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t x = a[i];
        const uint64_t d = x - b[i];
        const bool b1 = x < b[i];
        const uint64_t with_borrow = d - borrow;
        const bool b2 = d < borrow;
        a[i] = with_borrow;
        borrow = static_cast<unsigned char>(b1 || b2);
    }
}

float usable_rate(float rate) noexcept {
    return std::isfinite(rate) && rate > 0.0f ? rate : 0.0f;
}

} // namespace

TriggerDelayClock TriggerDelayClock::create(float rate) noexcept {
    TriggerDelayClock clock;
    clock.factor = usable_rate(rate);
    // Caps the sum of setting and offset at 120000. At rate 48000 the final result can reach 48000
    // x 120000 / 1000 = 5760000.
    const Placed limit = place_product(clock.factor, 120000.0f);
    clock.limit = limit.above ? ALL_ONES : limit.value;
    return clock;
}

namespace fraction {

uint64_t exact_product_fraction(const TriggerDelayClock& clock, float position,
                                float offset_ms) noexcept {
    const float offset =
        std::isfinite(offset_ms) ? std::clamp(offset_ms, -60000.0f, 60000.0f) : 0.0f;
    const float setting = std::isfinite(position) ? position : 0.0f;
    // The factor is filtered again here, so a clock holding a NaN or negative factor acts like
    // rate 0 and gives 0.
    const float factor = usable_rate(clock.factor);

    // The positive and negative terms apart, each exact.
    Fixed256 up{};
    Fixed256 down{};
    bool above = false;
    bool sticky = false;
    for (const float term : {setting, offset}) {
        const Placed placed = place_product(factor, term);
        if (term > 0.0f) {
            above = above || placed.above || !add(up, placed.value);
            sticky = sticky || placed.sticky;
        } else if (term < 0.0f) {
            // A negative product past the window cannot be met by the positive side.
            if (placed.above || !add(down, placed.value)) {
                return 0;
            }
        }
    }
    Fixed256 value{};
    if (above) {
        value = clock.limit;
        sticky = false;
    } else {
        if (less(up, down)) {
            return 0;
        }
        value = up;
        subtract(value, down);
        // A positive amount too small for the window leaves value at 0 but sets sticky, and it
        // must still round up to 1.
        if (value == Fixed256{} && !sticky) {
            return 0;
        }
        if (less(clock.limit, value)) {
            value = clock.limit;
            sticky = false;
        }
    }
    // The integer part (bits 160..223) and whether any fraction bit is set.
    const uint64_t whole = (value[2] >> 32) | (value[3] << 32);
    const bool fraction = value[0] != 0 || value[1] != 0 || (value[2] & 0xFFFFFFFFu) != 0 || sticky;
    // Rate 44100 with a total of 1 gives whole = 44100, hence 44 and a remainder, so 45. Rate
    // 48000 with a total of 10 gives exactly 480.
    return whole / 1000 + ((whole % 1000 != 0 || fraction) ? 1 : 0);
}

} // namespace fraction

} // namespace synth_core::trigger_delay
