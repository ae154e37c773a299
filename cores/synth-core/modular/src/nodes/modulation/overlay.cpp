/*
 * Adds modulation offsets to a node's parameter values in place and later puts the unmodulated
 * values back. EffectiveOverlay::build sizes the lists and fixes the range of each target; an
 * apply call then evaluates the plan's expressions from the current sources, saves the bases and
 * writes the limited sums. Bases and ranges are indexed by target position, the order in which the
 * plan is walked, while parameter values are indexed by slot. A restore must come between two
 * applies, because apply saves whatever the values hold at that moment.
 */
#include "synth_core/modular/nodes/modulation/overlay.hpp"

#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace synth_core::modular::nodes {

namespace {

using sync::DoubleDouble;

// Offsets are gathered for this many targets at a time before a kernel runs over them.
constexpr std::size_t OFFSET_CHUNK = 64;

// Rounds a coefficient to binary32 and widens it again, so 0.1 takes part as the float nearest to
// 0.1. The native mapping in evaluate_pair skips this step and uses the full binary64 coefficient.
double coefficient(double value) noexcept {
    return static_cast<double>(static_cast<float>(value));
}

template <class Source>
double source_value(std::span<const Source> sources, uint64_t index) noexcept {
    base_core::check(index < sources.size(), "modulation source index within the source values");
    return static_cast<double>(sources[index]);
}

template <class Source>
double term_value(const ModulationTerm& term, std::span<const Source> sources) noexcept {
    double value = coefficient(term.scale) * source_value(sources, term.source);
    if (term.has_offset) {
        value = coefficient(term.offset) + value;
    }
    return value;
}

// Gives the offset as one double. A form other than Sum reads the single term and ignores the
// terms list; a Sum is accumulated plainly for the binary32 domain and with error compensation for
// the binary64 domain, so the two can differ in their last bits or, under heavy cancellation, by
// much more.
template <class Source>
double evaluate(const ModulationExpression& expression, std::span<const Source> sources,
                bool binary64_domain) noexcept {
    if (expression.form != ExpressionForm::Sum) {
        return term_value(expression.term, sources);
    }
    if (!binary64_domain) {
        // Negative zero is the neutral start: -0.0 + t gives t for every t, including -0.0,
        // whereas starting from +0.0 would lose the sign of a sum of negative zeros. An empty list
        // therefore yields -0.0, which the kernels treat as no offset.
        double sum = -0.0;
        for (const ModulationTerm& term : expression.terms) {
            sum += term_value(term, sources);
        }
        return sum;
    }
    // The terms accumulated as an unevaluated (high, error) pair.
    double high = -0.0;
    double error = 0.0;
    for (const ModulationTerm& term : expression.terms) {
        const double t = term_value(term, sources);
        // While everything so far is zero, a plain addition keeps the sign of zero; the two_sum
        // chain below would turn -0.0 into +0.0.
        if (high == 0.0 && error == 0.0 && t == 0.0) {
            high += t;
            continue;
        }
        // Each two_sum returns the rounded sum and its exact rounding error. For the terms 1e16, 1
        // and -1e16 the second step leaves high = 1e16 and error = 1, and the third cancels high
        // and brings the 1 back, so the result is 1. The plain loop above would return 0.
        const DoubleDouble m = DoubleDouble::two_sum(high, t);
        const DoubleDouble r = DoubleDouble::two_sum(error, m.low);
        const DoubleDouble next = DoubleDouble::two_sum(m.high, r.high);
        high = next.high;
        error = r.low + next.low;
    }
    // Adding an error of +0.0 would turn a high of -0.0 into +0.0, so a zero error is left out.
    return error == 0.0 ? high : high + error;
}

// The native mapping's pair: binary64 coefficients, error-free products and sums.
template <class Source>
DoubleDouble evaluate_pair(const ModulationExpression& expression,
                           std::span<const Source> sources) noexcept {
    const auto term_pair = [&](const ModulationTerm& term) {
        DoubleDouble value =
            DoubleDouble::two_product(term.scale, source_value(sources, term.source));
        if (term.has_offset) {
            value.add_assign({term.offset, 0.0});
        }
        return value;
    };
    if (expression.form != ExpressionForm::Sum) {
        return term_pair(expression.term);
    }
    // An empty Sum stays at the zero pair, which apply_native takes as no offset.
    DoubleDouble sum{};
    for (const ModulationTerm& term : expression.terms) {
        sum.add_assign(term_pair(term));
    }
    return sum;
}

// a + b + c rounded once: the exact tail of a + b joined to c rounded to odd, so that the
// final rounding sees a sticky bit instead of a second tie.
double sum_rounded_once(double a, double b, double c) noexcept {
    const DoubleDouble head = DoubleDouble::two_sum(a, b);
    const DoubleDouble tail = DoubleDouble::two_sum(head.low, c);
    double odd = tail.high;
    // Rounding to odd: if the tail was inexact and its last bit is even, it moves one step towards
    // the part that was lost. With a = 1, b = 2^-53 and c = 2^-120, the tail rounds to 2^-53, a
    // tie that would make the result 1; the step lifts it just above the tie, and the result is
    // correctly 1 + 2^-52. The finite test stops nextafter from turning an infinity into the
    // largest finite value.
    if (tail.low != 0.0 && std::isfinite(odd) && (std::bit_cast<uint64_t>(odd) & 1u) == 0) {
        odd = std::nextafter(odd, tail.low > 0.0 ? INFINITY : -INFINITY);
    }
    return head.high + odd;
}

// Calls visit(target position, slot, expression index) for every target in target order.
template <class Visit> void for_each_target(const ModulationPlan& plan, Visit&& visit) {
    std::size_t position = 0;
    // When groups exist they make up the whole walk, and direct is read only without them. The
    // other group and direct loops follow the same rule, which keeps positions consistent between
    // build, apply and restore.
    if (!plan.groups.empty()) {
        for (const TargetGroup& group : plan.groups) {
            for (uint32_t k = 0; k < group.length; ++k) {
                base_core::check(k < group.expressions.size(), "planned modulation target");
                visit(position++, static_cast<std::size_t>(group.first_slot) + k,
                      group.expressions[k]);
            }
        }
        return;
    }
    for (const DirectTarget& target : plan.direct) {
        visit(position++, target.slot, target.expression);
    }
}

// Evaluates each expression once per apply when a result table exists, so targets that share an
// expression do not repeat the work. An empty table means that expressions are evaluated per
// target instead. With pairs, expression e occupies entries 2e and 2e + 1. The table must be
// filled before any target is handled, as the entries still hold the results of the previous
// sources.
template <class Source>
void fill_results(EffectiveOverlay& overlay, const ModulationPlan& plan,
                  std::span<const Source> sources, bool binary64_domain,
                  const char* table_message) noexcept {
    if (overlay.results.empty()) {
        return;
    }
    const std::size_t width = overlay.pairs ? 2 : 1;
    base_core::check(overlay.results.size() == width * plan.expressions.size(), table_message);
    for (std::size_t e = 0; e < plan.expressions.size(); ++e) {
        if (overlay.pairs) {
            const DoubleDouble pair = evaluate_pair(plan.expressions[e], sources);
            overlay.results[2 * e] = pair.high;
            overlay.results[2 * e + 1] = pair.low;
        } else {
            overlay.results[e] = evaluate(plan.expressions[e], sources, binary64_domain);
        }
    }
}

// Reads the table with one entry per expression, so it is valid only for an overlay without pairs;
// apply_offsets checks that first.
template <class Source>
double offset_of(const EffectiveOverlay& overlay, const ModulationPlan& plan, uint32_t expression,
                 std::span<const Source> sources, bool binary64_domain) noexcept {
    base_core::check(expression < plan.expressions.size(), "modulation expression index");
    if (!overlay.results.empty()) {
        return overlay.results[expression];
    }
    return evaluate(plan.expressions[expression], sources, binary64_domain);
}

// Value picks the binary32 or binary64 kernel at compile time and kernel picks the instruction set
// at run time. An AVX kernel must only be passed if the processor supports it;
// ModulationPlan::select_kernel makes sure of that from the feature flags.
template <class Value>
void run_kernel(OffsetKernel kernel, Value* values, const double* offsets,
                const TargetRange* ranges, std::size_t count) noexcept {
    if constexpr (std::is_same_v<Value, float>) {
        switch (kernel) {
        case OffsetKernel::Avx512:
            offset_kernels::avx512_32(values, offsets, ranges, count);
            return;
        case OffsetKernel::Avx2:
            offset_kernels::avx2_32(values, offsets, ranges, count);
            return;
        case OffsetKernel::Portable:
            break;
        }
        offset_kernels::portable32(values, offsets, ranges, count);
    } else {
        switch (kernel) {
        case OffsetKernel::Avx512:
            offset_kernels::avx512_64(values, offsets, ranges, count);
            return;
        case OffsetKernel::Avx2:
            offset_kernels::avx2_64(values, offsets, ranges, count);
            return;
        case OffsetKernel::Portable:
            break;
        }
        offset_kernels::portable64(values, offsets, ranges, count);
    }
}

// The offset rule of both domains (native mapping aside): groups by runs, direct targets
// one by one.
template <class Value, class Source>
void apply_offsets(EffectiveOverlay& overlay, std::vector<Value>& bases, std::span<Value> values,
                   const ModulationPlan& plan, std::span<const Source> sources,
                   bool binary64_domain, const char* table_message) noexcept {
    base_core::check(!overlay.pairs, "compiled legacy offset owner");
    fill_results(overlay, plan, sources, binary64_domain, table_message);
    if (!plan.groups.empty()) {
        std::size_t position = 0;
        std::array<double, OFFSET_CHUNK> offsets;
        for (const TargetGroup& group : plan.groups) {
            const std::size_t length = group.length;
            // These checks must come before the copy and the kernel, which work on raw pointers.
            // position never exceeds either list's size, because each earlier group passed the
            // same test, so the unsigned subtractions cannot wrap.
            base_core::check(length <= bases.size() - position &&
                                 length <= overlay.ranges.size() - position &&
                                 group.first_slot <= values.size() &&
                                 length <= values.size() - group.first_slot &&
                                 length <= group.expressions.size(),
                             "modulation group within its bases, ranges and parameters");
            Value* run = values.data() + group.first_slot;
            // The bases are saved before any kernel writes to the run. Applying again without a
            // restore would save already modulated values here and lose the real bases.
            std::memcpy(bases.data() + position, run, length * sizeof(Value));
            // A group of 100 runs as 64 and then 36 targets. As 64 is a multiple of both vector
            // widths, only a group's last chunk can leave targets for the portable tail.
            for (std::size_t done = 0; done < length; done += OFFSET_CHUNK) {
                const std::size_t n = std::min(OFFSET_CHUNK, length - done);
                for (std::size_t k = 0; k < n; ++k) {
                    offsets[k] = offset_of(overlay, plan, group.expressions[done + k], sources,
                                           binary64_domain);
                }
                run_kernel(overlay.kernel, run + done, offsets.data(),
                           overlay.ranges.data() + position + done, n);
            }
            position += length;
        }
    } else {
        // Direct targets beyond the shortest of the three lists are left alone. Each slot should
        // occur once: a second entry for it would save the value the first one had already offset,
        // and restore, walking forwards, would write that value last.
        const std::size_t count =
            std::min({plan.direct.size(), bases.size(), overlay.ranges.size()});
        for (std::size_t i = 0; i < count; ++i) {
            const DirectTarget& target = plan.direct[i];
            base_core::check(target.slot < values.size(),
                             "modulation target within the parameters");
            bases[i] = values[target.slot];
            const double offset =
                offset_of(overlay, plan, target.expression, sources, binary64_domain);
            run_kernel(OffsetKernel::Portable, &values[target.slot], &offset, &overlay.ranges[i],
                       1);
        }
    }
    overlay.applied = true;
}

// Copies the saved bases back instead of subtracting the offsets, since rounding and range limits
// cannot be undone. The applied flag makes a restore without a preceding apply, or a second one in
// a row, do nothing. The plan must be the one used for the apply, because positions are matched by
// walking it again.
template <class Value>
void restore(EffectiveOverlay& overlay, const std::vector<Value>& bases, std::span<Value> values,
             const ModulationPlan& plan) noexcept {
    if (!overlay.applied) {
        return;
    }
    if (!plan.groups.empty()) {
        std::size_t position = 0;
        for (const TargetGroup& group : plan.groups) {
            const std::size_t length = group.length;
            base_core::check(length <= bases.size() - position &&
                                 group.first_slot <= values.size() &&
                                 length <= values.size() - group.first_slot,
                             "modulation bases cover their group");
            std::memcpy(values.data() + group.first_slot, bases.data() + position,
                        length * sizeof(Value));
            position += length;
        }
    } else {
        const std::size_t count = std::min(plan.direct.size(), bases.size());
        for (std::size_t i = 0; i < count; ++i) {
            base_core::check(plan.direct[i].slot < values.size(),
                             "modulation target within the parameters");
            values[plan.direct[i].slot] = bases[i];
        }
    }
    overlay.applied = false;
}

// Keeps the offset as a high and low pair up to the final addition, so that base plus offset is
// rounded once instead of first rounding the offset itself. It handles targets one at a time,
// without the vector kernels.
template <class Source>
void apply_native(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                  std::span<const Source> sources) noexcept {
    base_core::check(overlay.pairs, "compiled native mapping scratch");
    fill_results(overlay, plan, sources, true, "compiled expression table");
    const std::size_t count = std::min(overlay.bases64.size(), overlay.ranges.size());
    for_each_target(plan, [&](std::size_t position, std::size_t slot, uint32_t expression) {
        base_core::check(position < count && slot < values.size(),
                         "modulation target within its bases and parameters");
        const double base = values[slot];
        overlay.bases64[position] = base;
        base_core::check(expression < plan.expressions.size(), "modulation expression index");
        DoubleDouble pair = overlay.results.empty()
                                ? evaluate_pair(plan.expressions[expression], sources)
                                : DoubleDouble{overlay.results[2 * expression],
                                               overlay.results[2 * expression + 1]};
        // Normalises the pair so that high holds the rounded sum and low its remaining error, the
        // form the zero test and sum_rounded_once work on.
        pair = DoubleDouble::two_sum(pair.high, pair.low);
        if (pair.high == 0.0 && pair.low == 0.0) {
            // Leaves only this target's visit. Its base has already been saved, so a later restore
            // still writes the right value, and the stored value is not pulled into its range.
            return;
        }
        double value = sum_rounded_once(base, pair.high, pair.low);
        const TargetRange range = overlay.ranges[position];
        // Both comparisons are false for NaN, so a NaN value passes through unlimited, as it does
        // in the portable kernel.
        value = static_cast<double>(range.lower) > value ? static_cast<double>(range.lower) : value;
        value = static_cast<double>(range.upper) < value ? static_cast<double>(range.upper) : value;
        values[slot] = value;
    });
    overlay.applied = true;
}

} // namespace

// Adds both lists. The total matches the number of positions for_each_target visits as long as
// only one of the two is filled.
uint64_t ModulationPlan::target_count() const noexcept {
    uint64_t count = direct.size();
    for (const TargetGroup& group : groups) {
        count += group.length;
    }
    return count;
}

// Chooses one kernel for the whole plan from its longest group. A longest group of 7 gives Avx2
// even with AVX-512F present, because no group could fill an 8-lane vector, and below 4 the
// portable loop does all the work. Shorter groups in the same plan are still handled correctly by
// the kernels' portable tails.
OffsetKernel ModulationPlan::select_kernel(std::span<const TargetGroup> groups,
                                           const dsp_core::CpuFeatures& features) noexcept {
    uint32_t widest = 0;
    for (const TargetGroup& group : groups) {
        widest = std::max(widest, group.length);
    }
    if (widest >= 8 && features.avx2 && features.avx512f) {
        return OffsetKernel::Avx512;
    }
    if (widest >= 4 && features.avx2) {
        return OffsetKernel::Avx2;
    }
    return OffsetKernel::Portable;
}

OffsetKernel ModulationPlan::select_kernel(std::span<const TargetGroup> groups) noexcept {
    return select_kernel(groups, dsp_core::cpu_features());
}

double evaluate_offset(const ModulationExpression& expression, std::span<const double> sources,
                       bool binary64_domain) noexcept {
    return evaluate(expression, sources, binary64_domain);
}

// Allocates everything the later noexcept calls need, so apply, restore and copy_from only write
// into lists of fixed size. Returns null for a plan without targets, so callers must expect that.
// The storage description has to agree with the plan on base count, target count and expression
// count, or a check fails.
std::unique_ptr<EffectiveOverlay>
EffectiveOverlay::build(const ModulationPlan& plan, std::span<const ParameterDescriptor> catalog,
                        float sample_rate, const ModulationBlockPlan& storage,
                        const dsp_core::CpuFeatures& features) {
    // 1-4. The storage must fit the plan.
    base_core::check((storage.form == 2) == !plan.has_targets(), "modulation storage topology");
    if (storage.form == 2) {
        return nullptr;
    }
    const bool binary64 = storage.form == 1;
    const uint64_t targets = plan.target_count();
    const uint64_t bases = binary64 ? storage.binary64_bytes / 8 : storage.binary32_count;
    base_core::check(bases == targets && storage.second_targets == targets,
                     "modulation target count");
    // A result table pays off only when expressions are shared: 3 expressions for 10 targets give
    // 3 results, or 6 doubles when stored as pairs, while 10 expressions for 10 targets give none
    // and are evaluated per target.
    const uint64_t results = plan.source_count < targets ? plan.source_count : 0;
    base_core::check(storage.expressions == results, "modulation expression count");
    for_each_target(plan, [&](std::size_t, std::size_t, uint32_t expression) {
        // The result table is sized by source_count, so an index at or above it would read past
        // the table.
        base_core::check(expression < plan.source_count,
                         "modulation expression index below the plan's source count");
    });

    // 5. The lists, each allocated once at its final size.
    auto overlay = std::make_unique<EffectiveOverlay>();
    if (binary64) {
        overlay->bases64.resize(targets);
    } else {
        overlay->bases32.resize(targets);
    }
    overlay->pairs = storage.wide_expressions;
    if (results > 0) {
        overlay->results.resize(results * (overlay->pairs ? 2 : 1));
    }

    // 6. Ranges, in target order.
    overlay->ranges.resize(targets);
    const float hertz_cap = laws::ControlLaw::rate_bound(sample_rate);
    for_each_target(plan, [&](std::size_t position, std::size_t slot, uint32_t) {
        base_core::check(slot < catalog.size(), "modulation target within the node's catalog");
        const ParameterDescriptor& descriptor = catalog[slot];
        // Only parameters in hertz get the rate-dependent cap. It is worked out here once, so
        // these ranges hold for the sample rate passed to build.
        const float upper = descriptor.unit == ParameterUnit::Hz
                                ? std::min(descriptor.maximum, hertz_cap)
                                : descriptor.maximum;
        overlay->ranges[position] = TargetRange{descriptor.minimum, upper};
    });

    // 7-8.
    overlay->kernel = ModulationPlan::select_kernel(plan.groups, features);
    overlay->applied = false;
    return overlay;
}

void EffectiveOverlay::restore_bases_binary32(std::span<float> values,
                                              const ModulationPlan& plan) noexcept {
    restore(*this, bases32, values, plan);
}

// An empty bases64 with targets present means that the overlay was built for binary32 values, so
// the check stops a restore in the wrong domain.
void EffectiveOverlay::restore_bases_binary64(std::span<double> values,
                                              const ModulationPlan& plan) noexcept {
    base_core::check(!bases64.empty() || plan.target_count() == 0,
                     "compiled wide modulation bases");
    restore(*this, bases64, values, plan);
}

// Tells whether an existing overlay has the list sizes and the pair setting that the plan calls
// for. It compares shape only: ranges, saved bases and the chosen kernel may still differ.
bool EffectiveOverlay::same_shape(const ModulationPlan& plan) const noexcept {
    const uint64_t targets = plan.target_count();
    const uint64_t bases = bases64.empty() ? bases32.size() : bases64.size();
    const uint64_t expected_results = plan.source_count < targets ? plan.expressions.size() : 0;
    return bases == targets && ranges.size() == targets && pairs == plan.native_mapping &&
           results.size() == expected_results * (pairs ? 2 : 1);
}

// Takes over the state of an overlay of equal shape without allocating. The sizes are checked
// first because std::copy writes into the existing elements and does not grow the lists. The
// kernel is not copied; this overlay keeps its own, which changes speed but not results.
void EffectiveOverlay::copy_from(const EffectiveOverlay& twin) noexcept {
    base_core::check(bases64.empty() == twin.bases64.empty() &&
                         bases64.size() == twin.bases64.size() &&
                         bases32.size() == twin.bases32.size(),
                     "checkpoint modulation parameter domain");
    base_core::check(ranges.size() == twin.ranges.size(), "checkpoint modulation ranges");
    base_core::check(pairs == twin.pairs, "checkpoint offset law");
    base_core::check(results.empty() == twin.results.empty() &&
                         results.size() == twin.results.size(),
                     "checkpoint construction shape");
    std::copy(twin.bases32.begin(), twin.bases32.end(), bases32.begin());
    std::copy(twin.bases64.begin(), twin.bases64.end(), bases64.begin());
    std::copy(twin.ranges.begin(), twin.ranges.end(), ranges.begin());
    std::copy(twin.results.begin(), twin.results.end(), results.begin());
    // The flag goes with the bases: if the twin was applied, a restore here writes the twin's
    // bases, so the parameter values should come from the same moment as the twin.
    applied = twin.applied;
}

// Passes false for binary64_domain, so sums are accumulated plainly. The voice variant below
// differs in taking binary32 sources, which are widened exactly before use.
void ModulationOffsets::apply_binary32(EffectiveOverlay& overlay, std::span<float> values,
                                       const ModulationPlan& plan,
                                       std::span<const double> sources) noexcept {
    apply_offsets(overlay, overlay.bases32, values, plan, sources, false,
                  "compiled expression table");
}

void ModulationOffsets::apply_binary32_voice(EffectiveOverlay& overlay, std::span<float> values,
                                             const ModulationPlan& plan,
                                             std::span<const float> sources) noexcept {
    apply_offsets(overlay, overlay.bases32, values, plan, sources, false,
                  "voice expression table must match its plan");
}

namespace {
// The plan's native_mapping must agree with the overlay's pairs flag, since each of the two paths
// checks that flag for its own table layout. Without native mapping the offsets use
// binary32-rounded coefficients and compensated sums.
template <class Source>
void apply_wide(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                std::span<const Source> sources) noexcept {
    base_core::check(!overlay.bases64.empty() || plan.target_count() == 0,
                     "compiled wide modulation bases");
    if (plan.native_mapping) {
        apply_native(overlay, values, plan, sources);
        return;
    }
    apply_offsets(overlay, overlay.bases64, values, plan, sources, true,
                  "compiled expression table");
}
} // namespace

void ModulationOffsets::apply_binary64(EffectiveOverlay& overlay, std::span<double> values,
                                       const ModulationPlan& plan,
                                       std::span<const double> sources) noexcept {
    apply_wide(overlay, values, plan, sources);
}

void ModulationOffsets::apply_binary64_voice(EffectiveOverlay& overlay, std::span<double> values,
                                             const ModulationPlan& plan,
                                             std::span<const float> sources) noexcept {
    apply_wide(overlay, values, plan, sources);
}

namespace offset_kernels {

namespace {
// The reference rule for the vector kernels, and the loop that finishes their tails. The sum is
// formed and limited in binary64 and narrowed once at the end: 0.9 with offset 0.3 and range 0 to
// 1 becomes 1.
template <class Value>
void portable(Value* values, const double* offsets, const TargetRange* ranges,
              std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const double offset = offsets[i];
        // Skipping a zero offset of either sign leaves the stored bits alone, even for a value
        // outside its range. A NaN offset is not equal to zero and goes on to the addition.
        if (offset == 0.0) {
            continue;
        }
        double value = static_cast<double>(values[i]) + offset;
        const double lower = ranges[i].lower;
        const double upper = ranges[i].upper;
        value = lower > value ? lower : value;
        // The upper bound is applied last, so it wins if a rate cap lies below the parameter's
        // minimum. The operand order also lets NaN through, and the vector kernels reproduce it.
        value = upper < value ? upper : value;
        values[i] = static_cast<Value>(value);
    }
}
} // namespace

void portable32(float* values, const double* offsets, const TargetRange* ranges,
                std::size_t count) noexcept {
    portable(values, offsets, ranges, count);
}

void portable64(double* values, const double* offsets, const TargetRange* ranges,
                std::size_t count) noexcept {
    portable(values, offsets, ranges, count);
}

} // namespace offset_kernels

} // namespace synth_core::modular::nodes
