/*
 * Moves control values toward their targets step by step, in binary32, binary64 or a scaled
 * double-double form, and publishes them in the arrays that nodes read. SmootherStorage keeps a
 * bit for each smoother that may still move; walk_active steps just those, and a smoother whose
 * stored value stops changing loses its bit until activate or activate_all sets it again. Where
 * binary64 values exist they are written first and then copied to the float array, so the two stay
 * in step. Modulated blocks restore the bases, step the smoothers and then apply the offsets, in
 * that order.
 */
#include "synth_core/modular/nodes/controls/smoothers.hpp"

#include "synth_core/modular/nodes/modulation/overlay.hpp"

#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>
#include <variant>

namespace synth_core::modular::nodes {

namespace {

using sync::DoubleDouble;

// WideSmoother keeps its current value multiplied by 2^512, which leaves room below tiny values
// for the low word of the pair.
constexpr double SCALE_UP = 0x1p512;
// Scaled values above this come back above 2^-1022, the smallest normal double, so undoing the
// scale is exact.
constexpr double SCALE_TINY = 0x1p-510;

double widened(const patch::ParameterValue& value) noexcept {
    return std::visit([](auto v) { return static_cast<double>(v); }, value.value);
}
float narrowed(const patch::ParameterValue& value) noexcept {
    return std::visit([](auto v) { return static_cast<float>(v); }, value.value);
}

// Tells whether a value may be stored scaled: NaN, infinities and magnitudes over WIDE_VALUE_LIMIT
// are turned down. Multiplying by SCALE_UP overflows from 2^512 upward.
bool wide_holdable(double value) noexcept {
    return std::isfinite(value) && std::fabs(value) <= WIDE_VALUE_LIMIT;
}

uint64_t low_bits(std::size_t count) noexcept {
    // Shifting a 64-bit value by 64 is undefined, so a full word is a case of its own; low_bits(3)
    // gives 7 and low_bits(0) gives 0.
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

void check_collect(std::size_t count, std::span<const patch::ParameterValue> values,
                   std::span<const ParameterDescriptor> catalog) noexcept {
    base_core::check(count <= values.size() && count <= catalog.size(),
                     "smoother index beyond the node's values or catalog");
}

// Smoothers built by Smoother::create from the widened values and the slots' times.
template <class Smoother>
std::vector<Smoother>
collect_widened(std::size_t count, std::span<const patch::ParameterValue> values,
                std::span<const ParameterDescriptor> catalog, float sample_rate) {
    check_collect(count, values, catalog);
    std::vector<Smoother> smoothers(count);
    for (std::size_t i = 0; i < count; ++i) {
        smoothers[i] = Smoother::create(widened(values[i]), catalog[i].smoothing_ms, sample_rate);
    }
    return smoothers;
}

} // namespace

WideSmoother WideSmoother::create(double value, float time_ms, float sample_rate) noexcept {
    // A coefficient of 1 jumps to the target in one step. It stays at 1 for a non-finite time or
    // rate and for a span close to zero.
    double coefficient = 1.0;
    if (std::isfinite(time_ms) && std::isfinite(sample_rate)) {
        // The time constant in samples: 10 ms at 48000 Hz gives 480 and a coefficient of about
        // 0.00208. Negative times count as 0 and rates below 1 as 1.
        const double span = std::max(static_cast<double>(time_ms), 0.0) * 0.001 *
                            std::max(static_cast<double>(sample_rate), 1.0);
        if (std::isfinite(span) && span > 0x1p-52) {
            // expm1 keeps the digits that 1 - exp(x) would lose to cancellation when the span is
            // long and x is close to zero.
            coefficient = -std::expm1(-1.0 / span);
        }
    }
    // A start that cannot be held becomes 0 for both the stored value and the target, so the
    // smoother begins at rest.
    const double start = wide_holdable(value) ? value : 0.0;
    return WideSmoother{start * SCALE_UP, 0.0, start, coefficient};
}

double WideSmoother::value() const noexcept {
    // For a normal result the high word of a normalized pair is enough. At or below the threshold
    // both words are passed on, since rounding into the subnormal range can hinge on the low one.
    if (std::fabs(high) > SCALE_TINY) {
        return std::ldexp(high, -512);
    }
    return DoubleDouble::to_f64_tiny(high, low, 0);
}

double WideSmoother::step() noexcept {
    const double before_high = high;
    const double before_low = low;
    if (coefficient == 1.0) {
        // A target that cannot be held is still returned, while the stored pair keeps its old
        // bits.
        if (wide_holdable(target)) {
            high = target * SCALE_UP;
            low = 0.0;
        }
        return target;
    }
    // Renormalizes the pair, then moves it by coefficient * (target - current), all in the scaled
    // range. With a coefficient of 0.25, a current value of 0 and a target of 8, the steps give 2,
    // 3.5 and 4.625.
    const DoubleDouble current = DoubleDouble::two_sum(high, low);
    DoubleDouble distance{target * SCALE_UP, 0.0};
    distance.add_assign({-current.high, -current.low});
    DoubleDouble next = current;
    next.add_assign(DoubleDouble::mul({coefficient, 0.0}, distance));
    high = next.high;
    low = next.low;
    const double result = value();
    // The step has stalled when neither word changed. If the rounded value also equals the target,
    // the pair is replaced by the exact target and no residue stays in the low word. That
    // replacement may change the bits once more, in which case walk_active retires the smoother a
    // step later.
    if (std::bit_cast<uint64_t>(high) == std::bit_cast<uint64_t>(before_high) &&
        std::bit_cast<uint64_t>(low) == std::bit_cast<uint64_t>(before_low) && result == target) {
        if (wide_holdable(target)) {
            high = target * SCALE_UP;
            low = 0.0;
        }
        return target;
    }
    return result;
}

// Skips the remaining steps. The result is read back from the stored pair, so a target that cannot
// be held yields the unchanged current value.
double WideSmoother::snap() noexcept {
    if (wide_holdable(target)) {
        high = target * SCALE_UP;
        low = 0.0;
    }
    return value();
}

// Only the vector chosen by precision counts, so mask bits and indices refer to that one.
std::size_t SmootherStorage::smoother_count() const noexcept {
    switch (precision) {
    case SmootherPrecision::Binary32:
        return binary32.size();
    case SmootherPrecision::Binary64:
        return binary64.size();
    case SmootherPrecision::Wide:
        return wide.size();
    }
    return 0;
}

std::vector<Smoother32>
SmootherStorage::collect_binary32(std::size_t count, std::span<const patch::ParameterValue> values,
                                  std::span<const ParameterDescriptor> catalog, float sample_rate) {
    check_collect(count, values, catalog);
    // NaN is tested by hand because std::max(NaN, 1.0f) returns the NaN.
    const float rate = std::isnan(sample_rate) ? 1.0f : std::max(sample_rate, 1.0f);
    std::vector<Smoother32> smoothers(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float ms = catalog[i].smoothing_ms;
        const float time = std::isnan(ms) ? 0.0f : std::max(ms, 0.0f);
        const float span = rate * (time / 1000.0f);
        float coefficient = 1.0f;
        // An infinite rate times a zero time gives NaN; that and very short spans keep the
        // coefficient at 1.
        if (!std::isnan(span) && span > 0x1p-23f) {
            coefficient = 1.0f - std::exp(-1.0f / span);
        }
        const float v = narrowed(values[i]);
        // Current and target start equal, so nothing moves until a new target is set.
        smoothers[i] = Smoother32{v, v, coefficient};
    }
    return smoothers;
}

std::vector<Smoother64>
SmootherStorage::collect_binary64(std::size_t count, std::span<const patch::ParameterValue> values,
                                  std::span<const ParameterDescriptor> catalog, float sample_rate) {
    // Shares its path with the wide form: parameters are widened to double and Smoother64::create
    // derives the coefficient.
    return collect_widened<Smoother64>(count, values, catalog, sample_rate);
}

std::vector<WideSmoother>
SmootherStorage::collect_wide(std::size_t count, std::span<const patch::ParameterValue> values,
                              std::span<const ParameterDescriptor> catalog, float sample_rate) {
    return collect_widened<WideSmoother>(count, values, catalog, sample_rate);
}

void SmootherStorage::activate_all() noexcept {
    const std::size_t n = smoother_count();
    // The first 64 smoothers live in mask and the rest in extra_words. With 70 smoothers mask is
    // full and extra_words[0] is 63, its low six bits.
    mask = low_bits(std::min<std::size_t>(n, 64));
    for (std::size_t j = 0; j < extra_words.size(); ++j) {
        const std::size_t first = 64 + 64 * j;
        extra_words[j] = n > first ? low_bits(n - first) : 0;
    }
    // An extra word gets its summary bit even when it is 0; walk_active drops such bits on its
    // next pass.
    summary = low_bits(std::min<std::size_t>(extra_words.size(), 64));
}

void SmootherStorage::activate(std::size_t index) noexcept {
    base_core::check(index < smoother_count(), "smoother index beyond the node's smoothers");
    if (index < 64) {
        mask |= uint64_t{1} << index;
        return;
    }
    // Index 130 lands in extra word 1 at bit 2 and sets summary bit 1. The summary has 64 bits,
    // which caps the word index at 63.
    const std::size_t word = (index - 64) / 64;
    base_core::check(word < extra_words.size() && word < 64, "smoother mask word");
    extra_words[word] |= uint64_t{1} << ((index - 64) % 64);
    // Without its summary bit the extra word would be skipped by walk_active.
    summary |= uint64_t{1} << word;
}

// Steps every active smoother, hands its value to write(index, value) and clears the bits
// of the smoothers whose stored current value did not change.
template <class Write> void SmootherStorage::walk_active(Write&& write) noexcept {
    const std::size_t n = smoother_count();
    const auto step = [&](std::size_t i) -> bool {
        base_core::check(i < n, "active smoother index beyond the smoothers");
        switch (precision) {
        case SmootherPrecision::Binary32: {
            Smoother32& s = binary32[i];
            // Bits are compared rather than values, so a NaN counts as unchanged and its smoother
            // can go idle; == would keep it active for good.
            const uint32_t before = std::bit_cast<uint32_t>(s.current);
            write(i, s.next());
            return std::bit_cast<uint32_t>(s.current) == before;
        }
        case SmootherPrecision::Binary64: {
            Smoother64& s = binary64[i];
            const uint64_t before = std::bit_cast<uint64_t>(s.current);
            write(i, s.next());
            return std::bit_cast<uint64_t>(s.current) == before;
        }
        case SmootherPrecision::Wide: {
            WideSmoother& s = wide[i];
            const uint64_t high = std::bit_cast<uint64_t>(s.high);
            const uint64_t low = std::bit_cast<uint64_t>(s.low);
            write(i, s.step());
            return std::bit_cast<uint64_t>(s.high) == high && std::bit_cast<uint64_t>(s.low) == low;
        }
        }
        return true;
    };
    // Loops over a copy of the mask, so clearing a settled smoother's bit does not disturb the
    // walk. The value has already been written by then, so the final step is not lost.
    for (uint64_t bits = mask; bits != 0; bits &= bits - 1) {
        const std::size_t bit = static_cast<std::size_t>(std::countr_zero(bits));
        if (step(bit)) {
            mask &= ~(uint64_t{1} << bit);
        }
    }
    for (uint64_t words = summary; words != 0; words &= words - 1) {
        const std::size_t j = static_cast<std::size_t>(std::countr_zero(words));
        base_core::check(j < extra_words.size(), "summary bit names no extra mask word");
        uint64_t& word = extra_words[j];
        for (uint64_t bits = word; bits != 0; bits &= bits - 1) {
            const std::size_t bit = static_cast<std::size_t>(std::countr_zero(bits));
            if (step(64 + 64 * j + bit)) {
                word &= ~(uint64_t{1} << bit);
            }
        }
        // An emptied word leaves the summary, so later walks pass over it.
        if (word == 0) {
            summary &= ~(uint64_t{1} << j);
        }
    }
}

void SmootherStorage::advance_active() noexcept {
    walk_active([this](std::size_t i, auto value) {
        base_core::check(i < values.size(), "active smoother index beyond the control values");
        values[i] = static_cast<float>(value);
    });
}

// Refreshes the float copy that the binary32 laws read; only the length both arrays share is
// written.
void SmootherStorage::copy_binary64_into_binary32() noexcept {
    const std::size_t n = std::min(values.size(), values64.size());
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = static_cast<float>(values64[i]);
    }
}

bool SmootherStorage::render_block() noexcept {
    // False means that this block left the control values untouched.
    if (!any_active()) {
        return false;
    }
    if (has_binary64_values) {
        walk_active([this](std::size_t i, auto value) {
            base_core::check(i < values64.size(),
                             "active smoother index beyond the control values");
            values64[i] = static_cast<double>(value);
        });
        copy_binary64_into_binary32();
    } else {
        advance_active();
    }
    return true;
}

template <class Source>
bool SmootherStorage::render_overlay(EffectiveOverlay& overlay, const ModulationPlan& plan,
                                     std::span<const Source> sources) noexcept {
    if (has_binary64_values) {
        // Earlier offsets have to come off first: a settled smoother does not rewrite its slot, so
        // they would pile up there. The smoothers then write new bases, and the offsets go on
        // last.
        overlay.restore_bases_binary64(values64, plan);
        if (any_active()) {
            walk_active([this](std::size_t i, auto value) {
                base_core::check(i < values64.size(),
                                 "active smoother index beyond the control values");
                values64[i] = static_cast<double>(value);
            });
        }
        // Float sources go to the _voice variants, double sources to the others.
        if constexpr (std::is_same_v<Source, float>) {
            ModulationOffsets::apply_binary64_voice(overlay, values64, plan, sources);
        } else {
            ModulationOffsets::apply_binary64(overlay, values64, plan, sources);
        }
        copy_binary64_into_binary32();
    } else {
        overlay.restore_bases_binary32(values, plan);
        if (any_active()) {
            advance_active();
        }
        if constexpr (std::is_same_v<Source, float>) {
            ModulationOffsets::apply_binary32_voice(overlay, values, plan, sources);
        } else {
            ModulationOffsets::apply_binary32(overlay, values, plan, sources);
        }
    }
    // True even with no active smoother, because the offsets alone can change the values.
    return true;
}

bool SmootherStorage::render_block(EffectiveOverlay& overlay, const ModulationPlan& plan,
                                   std::span<const double> sources) noexcept {
    return render_overlay(overlay, plan, sources);
}

bool SmootherStorage::render_block(EffectiveOverlay& overlay, const ModulationPlan& plan,
                                   std::span<const float> sources) noexcept {
    return render_overlay(overlay, plan, sources);
}

void SmootherStorage::snap_to_targets(EffectiveOverlay* overlay) noexcept {
    // The loops below write over the control values, so the overlay must no longer count as
    // applied to them.
    if (overlay != nullptr) {
        overlay->applied = false;
    }
    const std::size_t n = smoother_count();
    const auto snap_one = [this](std::size_t i) -> double {
        switch (precision) {
        case SmootherPrecision::Binary32: {
            Smoother32& s = binary32[i];
            // A non-finite target is passed over and the current value stays.
            if (std::isfinite(s.target)) {
                s.current = s.target;
            }
            return s.current;
        }
        case SmootherPrecision::Binary64: {
            Smoother64& s = binary64[i];
            if (std::isfinite(s.target)) {
                s.current = s.target;
            }
            return s.current;
        }
        case SmootherPrecision::Wide:
            return wide[i].snap();
        }
        return 0.0;
    };
    if (has_binary64_values) {
        const std::size_t count = std::min(values64.size(), n);
        for (std::size_t i = 0; i < count; ++i) {
            values64[i] = snap_one(i);
        }
        copy_binary64_into_binary32();
    } else {
        const std::size_t count = std::min(values.size(), n);
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = static_cast<float>(snap_one(i));
        }
    }
    // Marks the smoothers active once more; the next walk writes their values and drops the ones
    // that no longer move.
    activate_all();
}

namespace parameter_values {

std::vector<float> collect_binary32(std::size_t count,
                                    std::span<const patch::ParameterValue> values) {
    base_core::check(count <= values.size(), "parameter value index beyond the node's values");
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = narrowed(values[i]);
    }
    return out;
}

// Converts from the parameter's own type, so a value held in double does not pass through float on
// the way.
std::vector<double> collect_binary64(std::size_t count,
                                     std::span<const patch::ParameterValue> values) {
    base_core::check(count <= values.size(), "parameter value index beyond the node's values");
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = widened(values[i]);
    }
    return out;
}

} // namespace parameter_values

namespace bit_mask {

// Builds the words that follow the first 64 smoothers, in the layout activate_all uses. With 2
// words and 130 smoothers the first is all ones and the second is 3.
std::vector<uint64_t> with_first_bits(std::size_t words, std::size_t smoothers) {
    std::vector<uint64_t> out(words);
    for (std::size_t j = 0; j < words; ++j) {
        const std::size_t first = 64 + 64 * j;
        out[j] = smoothers > first ? low_bits(smoothers - first) : 0;
    }
    return out;
}

} // namespace bit_mask

} // namespace synth_core::modular::nodes
