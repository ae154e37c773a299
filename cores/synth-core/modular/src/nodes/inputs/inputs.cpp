/*
 * Computes the input values of a node for one sample. An input with terms becomes the sum of
 * source times gain plus offset, limited to a fixed range; an input without terms takes a default
 * such as the voice frequency, the gate or a copy of an earlier input. Those copies require inputs
 * to be evaluated in ascending order into the same array. The timed variants do the same work but
 * fetch delayed sources and gates from a ring of past values, whose slots are found from a shared
 * position, a mask and an entry offset.
 */
#include "synth_core/modular/nodes/inputs/inputs.hpp"

#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace synth_core::modular::nodes {

namespace {

constexpr const char* WIDE_TRANSPORT = "compiled wide transport";

// Binary32 rounds to float at each step. Wide accumulates in double but still uses gains and
// offsets at float precision. Precise uses them in full double and carries the rounding error
// along.
enum class SumForm : uint8_t { Binary32, Wide, Precise };

// The low bit of the form tells which field holds the value: the 64-bit one when set, otherwise
// the float one. The four readers must agree on this, as the unselected field is not consulted.
float gain32(const CompiledTerm& term) noexcept {
    return (term.gain_form & 1) != 0 ? static_cast<float>(term.gain64) : term.gain;
}
float offset32(const CompiledTerm& term) noexcept {
    return (term.offset_form & 1) != 0 ? static_cast<float>(term.offset64) : term.offset;
}
// Widening the float field is exact, so a term stored as float has the same gain in all three
// forms.
double gain64(const CompiledTerm& term) noexcept {
    return (term.gain_form & 1) != 0 ? term.gain64 : static_cast<double>(term.gain);
}
double offset64(const CompiledTerm& term) noexcept {
    return (term.offset_form & 1) != 0 ? term.offset64 : static_cast<double>(term.offset);
}

// The one term sum of every form; `read(j)` gives term j's source value.
template <class Read>
double sum_terms(std::span<const CompiledTerm> terms, SumForm form, Read read) noexcept {
    switch (form) {
    case SumForm::Binary32: {
        // Negative zero is the true neutral element of addition. Starting from positive zero would
        // turn a sum of negative zeros into positive zero and so change the sign bit.
        float s = -0.0f;
        for (std::size_t j = 0; j < terms.size(); ++j) {
            const auto value = static_cast<float>(read(j));
            s = s + (gain32(terms[j]) * value + offset32(terms[j]));
        }
        // The negated comparison catches NaN as well as both infinities, since a comparison with
        // NaN is false. Such a sum becomes 0 instead of the limit.
        if (!(std::fabs(s) <= std::numeric_limits<float>::max())) {
            return 0.0;
        }
        constexpr auto limit = static_cast<float>(INPUT_LIMIT);
        return s < -limit ? -limit : (s > limit ? limit : s);
    }
    case SumForm::Wide: {
        double s = -0.0;
        for (std::size_t j = 0; j < terms.size(); ++j) {
            // A gain held in the 64-bit field is rounded to float first and then widened, which
            // keeps this form on the same gains as Binary32.
            const double gain = gain32(terms[j]);
            const double offset = offset32(terms[j]);
            s = s + (gain * read(j) + offset);
        }
        if (!std::isfinite(s)) {
            return 0.0;
        }
        return s < -INPUT_LIMIT ? -INPUT_LIMIT : (s > INPUT_LIMIT ? INPUT_LIMIT : s);
    }
    case SumForm::Precise: {
        sync::DoubleDouble acc;
        for (std::size_t j = 0; j < terms.size(); ++j) {
            const double value = read(j);
            const double scale = gain64(terms[j]);
            const double p = value * scale;
            // The fused operation yields the part of the product that rounding to p dropped, so p
            // and e together carry the product at about twice the precision.
            const double e = value == 0.0 || scale == 0.0 ? 0.0 : std::fma(value, scale, -p);
            // Product and offset enter the accumulator separately, which keeps small parts that
            // large ones would swallow. Products of 1e16, 1 and -1e16 with zero offsets sum to 1
            // here, while the Wide form gives 0.
            acc.add_assign({p, e});
            acc.add_assign({offset64(terms[j]), 0.0});
        }
        // The pair is folded into one double before the finite test and the limit, so both act on
        // the value that is returned.
        const double s = acc.high + acc.low;
        if (!std::isfinite(s)) {
            return 0.0;
        }
        return s < -INPUT_LIMIT ? -INPUT_LIMIT : (s > INPUT_LIMIT ? INPUT_LIMIT : s);
    }
    }
    // The three cases return by themselves; this line covers a form value outside the enum.
    return 0.0;
}

template <class Value> Value signal_at(std::span<const Value> signals, uint64_t index) noexcept {
    base_core::check(index < signals.size(), "input term source beyond the signal vector");
    return signals[index];
}

// The value of input k without terms; `gate()` gives the (possibly delayed) gate.
template <class Value, class Gate>
Value default_value(const CompiledInput& input, std::size_t k, std::span<const Value> out,
                    Value frequency, Gate gate) noexcept {
    // Kinds outside 1 to 4 mean silence. The gate comes as a callable so that a history lookup and
    // its checks run for kind 2 alone.
    switch (input.default_kind) {
    case 1:
        return frequency;
    case 2:
        return gate();
    case 3:
        return Value(1);
    case 4:
        // Elements from k onwards have not been written in this pass. Input 2 may copy input 0 or
        // 1, but a copy of itself or of input 3 would read a stale value.
        base_core::check(input.default_argument < k, "input copy of a later input");
        return out[input.default_argument];
    default:
        return Value(0);
    }
}

// Rows run parallel to the inputs, so input k finds its delays in row k.
template <class Rows> const auto& timing_row(const Rows& rows, std::size_t k) noexcept {
    base_core::check(k < rows.size(), "input timing row");
    return rows[k];
}

template <class Row> const TermTiming& term_timing(const Row& row, std::size_t j) noexcept {
    base_core::check(j < row.terms.size(), "input term timing");
    return row.terms[j];
}

} // namespace

template <class Value>
Value HistoryView<Value>::read(uint64_t delay, uint64_t offset) const noexcept {
    // The unsigned subtraction may wrap, and the mask brings it back into the section because the
    // section length is a power of two. Position 2, delay 5 and mask 7 give slot 5; with offset 16
    // the index is 21. A delay of 8 would reach the same slot as 0, so delays must stay below the
    // section length.
    const uint64_t index = ((position - delay) & mask) + offset;
    base_core::check(index < values.size(), "history ring read beyond its length");
    return values[index];
}

// The definition of read lives here, so an element type other than these two needs its own
// instantiation line.
template struct HistoryView<float>;
template struct HistoryView<double>;

void NodeInputs::evaluate_binary32(std::span<const CompiledInput> inputs,
                                   std::span<const float> signals, const VoiceValues& voice,
                                   std::span<float> out) noexcept {
    // The output may be longer than the input list, in which case its tail is left untouched.
    base_core::check(out.size() >= inputs.size(), "node input array");
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const CompiledInput& input = inputs[k];
        if (!input.terms.empty()) {
            out[k] =
                static_cast<float>(sum_terms(input.terms, SumForm::Binary32, [&](std::size_t j) {
                    // The shared sum reads doubles. Float to double and back is exact, so this
                    // detour does not alter the value.
                    return static_cast<double>(signal_at(signals, input.terms[j].source));
                }));
        } else {
            out[k] =
                default_value<float>(input, k, out, voice.frequency, [&] { return voice.gate; });
        }
    }
}

namespace {

// The binary32 timed form over any table of rows (`InputTiming` views or `DelayRow`s).
template <class Rows>
void binary32_timed(std::span<const CompiledInput> inputs, std::span<const float> signals,
                    const VoiceValues& voice, const Rows& rows, std::optional<uint64_t> gate_entry,
                    HistoryView<float> ring, std::span<float> out) noexcept {
    base_core::check(out.size() >= inputs.size(), "node input array");
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const CompiledInput& input = inputs[k];
        // Fetched before the kind of input is known, so the table must cover the inputs that use
        // defaults too.
        const auto& row = timing_row(rows, k);
        if (!input.terms.empty()) {
            out[k] =
                static_cast<float>(sum_terms(input.terms, SumForm::Binary32, [&](std::size_t j) {
                    const TermTiming& t = term_timing(row, j);
                    // A delay of 0 means the current signal, so the ring is touched for past
                    // values alone.
                    const float value = t.delay > 0 ? ring.read(t.delay, t.entry_offset)
                                                    : signal_at(signals, input.terms[j].source);
                    return static_cast<double>(value);
                }));
        } else {
            out[k] = default_value<float>(input, k, out, voice.frequency, [&] {
                if (row.gate_delay == 0) {
                    return voice.gate;
                }
                // The entry says where the gate's section starts in the ring. It may be absent as
                // long as no gate default asks for a delay.
                base_core::check(gate_entry.has_value(), "compiler bound gate history");
                return ring.read(row.gate_delay, *gate_entry);
            });
        }
    }
}

} // namespace

void NodeInputs::evaluate_binary32_timed(std::span<const CompiledInput> inputs,
                                         std::span<const float> signals, const VoiceValues& voice,
                                         const TimingPlan& timing, HistoryView<float> ring,
                                         std::span<float> out) noexcept {
    // The plan and the bare row table below share one implementation, so a change to the timing
    // rules applies to both.
    binary32_timed(inputs, signals, voice, timing.inputs, timing.gate_entry, ring, out);
}

void NodeInputs::evaluate_binary32_timed(std::span<const CompiledInput> inputs,
                                         std::span<const float> signals, const VoiceValues& voice,
                                         std::span<const DelayRow> rows,
                                         std::optional<uint64_t> gate_entry,
                                         HistoryView<float> ring, std::span<float> out) noexcept {
    binary32_timed(inputs, signals, voice, rows, gate_entry, ring, out);
}

void NodeInputs::evaluate_wide(std::span<const CompiledInput> inputs,
                               std::span<const double> signals, const WideVoiceValues& voice,
                               bool precise, std::span<double> out) noexcept {
    base_core::check(out.size() >= inputs.size(), "node input array");
    // The flag changes the arithmetic of the sum; sources and defaults are handled alike in both
    // forms.
    const SumForm form = precise ? SumForm::Precise : SumForm::Wide;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const CompiledInput& input = inputs[k];
        if (!input.terms.empty()) {
            out[k] = sum_terms(input.terms, form, [&](std::size_t j) {
                return signal_at(signals, input.terms[j].source);
            });
        } else {
            out[k] =
                default_value<double>(input, k, out, voice.frequency, [&] { return voice.gate; });
        }
    }
}

double WideInput::read(const HistoryView<double>* ring, const TermTiming& timing,
                       std::span<const double> signals, uint64_t source) noexcept {
    // The ring is demanded even for a delay of 0, so a null pointer fails at once and not just
    // when a delayed term turns up.
    base_core::check(ring != nullptr, WIDE_TRANSPORT);
    if (timing.delay > 0) {
        return ring->read(timing.delay, timing.entry_offset);
    }
    return signal_at(signals, source);
}

namespace {

template <class Rows>
void wide_timed(std::span<const CompiledInput> inputs, std::span<const double> signals,
                const WideVoiceValues& voice, bool precise, const Rows& rows,
                std::optional<uint64_t> gate_entry, const HistoryView<double>* ring,
                std::span<double> out) noexcept {
    base_core::check(out.size() >= inputs.size(), "node input array");
    const SumForm form = precise ? SumForm::Precise : SumForm::Wide;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const CompiledInput& input = inputs[k];
        if (!input.terms.empty()) {
            base_core::check(ring != nullptr, WIDE_TRANSPORT);
            // Looked up per branch, unlike in the float version: an input defaulting to frequency,
            // a constant or a copy needs neither a row nor a ring.
            const auto& row = timing_row(rows, k);
            out[k] = sum_terms(input.terms, form, [&](std::size_t j) {
                return WideInput::read(ring, term_timing(row, j), signals, input.terms[j].source);
            });
        } else {
            out[k] = default_value<double>(input, k, out, voice.frequency, [&] {
                base_core::check(ring != nullptr, WIDE_TRANSPORT);
                const auto& row = timing_row(rows, k);
                if (row.gate_delay == 0) {
                    return voice.gate;
                }
                base_core::check(gate_entry.has_value(), "gate history");
                return ring->read(row.gate_delay, *gate_entry);
            });
        }
    }
}

} // namespace

void NodeInputs::evaluate_wide_timed(std::span<const CompiledInput> inputs,
                                     std::span<const double> signals, const WideVoiceValues& voice,
                                     bool precise, const TimingPlan& timing,
                                     const HistoryView<double>* ring,
                                     std::span<double> out) noexcept {
    wide_timed(inputs, signals, voice, precise, timing.inputs, timing.gate_entry, ring, out);
}

void NodeInputs::evaluate_wide_timed(std::span<const CompiledInput> inputs,
                                     std::span<const double> signals, const WideVoiceValues& voice,
                                     bool precise, std::span<const DelayRow> rows,
                                     std::optional<uint64_t> gate_entry,
                                     const HistoryView<double>* ring,
                                     std::span<double> out) noexcept {
    wide_timed(inputs, signals, voice, precise, rows, gate_entry, ring, out);
}

GateHistory GateHistory::create(uint64_t program_total, uint64_t program_section,
                                uint64_t plan_total, uint64_t plan_section) {
    base_core::check(plan_total == program_total, "planned history ring length");
    base_core::check(plan_section == program_section, "planned history ring section");
    // The mask works for powers of two alone: a section of 8 gives mask 7. A section of 0 fails
    // this check as well.
    base_core::check(std::has_single_bit(plan_section), "history ring section of a power of two");
    GateHistory history;
    // Zero filling makes a read that reaches back before the first recorded value return 0.
    history.values.assign(plan_total, 0.0f);
    history.mask = plan_section - 1;
    return history;
}

void GateHistory::record(uint64_t offset, float value) noexcept {
    // No mask is applied on writing, so position must already lie inside the section for reads to
    // find this slot. Position is not advanced here; the caller moves it once the values for the
    // sample are recorded.
    const uint64_t index = position + offset;
    base_core::check(index < values.size(), "history ring write beyond its length");
    values[index] = value;
}

} // namespace synth_core::modular::nodes
