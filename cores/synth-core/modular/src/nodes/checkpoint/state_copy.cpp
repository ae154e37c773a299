/*
 * Copies the running state of one node storage into another that was already built with the same
 * shape, so lists and owned objects in the destination are filled rather than replaced. Control
 * goes from copy_node_storage to the controls, then the overlay, then the node state, where a
 * visit on the payload picks a copy_kind overload by static type. Those overloads either assign
 * fields themselves or hand over to the record's own copy method. Kind, payload alternative, law
 * and list lengths are compared before the data that depends on them is copied, and each mismatch
 * is reported with a text naming what differs.
 */
#include "synth_core/modular/nodes/checkpoint/state_copy.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

namespace synth_core::modular::nodes {

namespace {

using checkpoint::copy_list;

// Element by element into the destination's list, which must already have the same length.
const char* kind_mismatch_text(CompiledNodeKind a, CompiledNodeKind b) noexcept {
    using K = CompiledNodeKind;
    // Order does not matter: (WideValue, UnitDelay) and (UnitDelay, WideValue) both end in the
    // signal precision text.
    const auto pair = [&](K x, K y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair(K::FmOperator, K::NativeFmOperator)) {
        return "checkpoint native FM law";
    }
    if (pair(K::LadderFilter, K::NativeWideLadderFilter) ||
        pair(K::StateVariableFilter, K::NativeWideStateVariableFilter)) {
        return "checkpoint filter law";
    }
    if (pair(K::FunctionGenerator, K::NativeFunctionGenerator)) {
        return "checkpoint function law";
    }
    // These narrow kinds share WideValue as their counterpart, so a mismatch between one of them
    // and WideValue is a difference of precision. Two different narrow kinds, such as SampleHold
    // against UnitDelay, fall through to the general text.
    for (const K narrow : {K::SampleHold, K::SampleHoldBank, K::SequentialSwitch, K::UnitDelay}) {
        if (pair(narrow, K::WideValue)) {
            return "checkpoint signal precision";
        }
    }
    return "checkpoint node kind";
}

// --- kinds with a copy of their own -------------------------------------------------------

void copy_kind(OscillatorNode& destination, const OscillatorNode& source) noexcept {
    // Must come before the assignment, which overwrites law_code along with everything else and
    // would hide the difference.
    base_core::check(destination.law_code == source.law_code, "checkpoint oscillator numerics");
    destination = source;
}

void copy_kind(LfoNode& destination, const LfoNode& source) noexcept {
    destination.copy_state_from(source);
}

void copy_kind(EnvelopeNode& destination, const EnvelopeNode& source) noexcept {
    destination.copy_state_from(source);
}

void copy_kind(FmOperatorNode& destination, const FmOperatorNode& source) noexcept {
    destination.copy_state_from(source, "checkpoint construction source law");
}

// As a non-template overload this wins over the unique_ptr template below. It exists to give a law
// mismatch its own text; the state travels through the same FmOperatorNode method as for an
// operator held by value.
void copy_kind(std::unique_ptr<FmOperatorNode>& destination,
               const std::unique_ptr<FmOperatorNode>& source) noexcept {
    base_core::check(destination != nullptr && source != nullptr, "checkpoint construction shape");
    destination->copy_state_from(*source, "checkpoint program binds native FM source law");
}

void copy_kind(WavetableNode& destination, const WavetableNode& source) noexcept {
    destination.copy_state_from(source);
}

void copy_kind(MomentWavetableState& destination, const MomentWavetableState& source) noexcept {
    // Both pointers are dereferenced below, so neither side may be null.
    base_core::check(destination.source != nullptr && source.source != nullptr,
                     "checkpoint program binds source law");
    destination.cache = source.cache;
    // Copies the contents through the pointer, so the destination keeps the source object it was
    // built with and does not come to share the other node's.
    destination.source->copy_checkpoint_from(*source.source);
}

void copy_kind(AdditiveNode& destination, const AdditiveNode& source) noexcept {
    destination.copy_state_from(source);
}

// The bank goes through PartialBank's copy, which checks list length and work area; the remaining
// fields are plain assignments.
void copy_kind(SpectralMorphNode& destination, const SpectralMorphNode& source) noexcept {
    destination.bank.copy_state_from(source.bank);
    destination.cache = source.cache;
    destination.interpolation = source.interpolation;
    destination.restart_pending = source.restart_pending;
    destination.start_phase = source.start_phase;
}

void copy_kind(UnisonNode& destination, const UnisonNode& source) noexcept {
    // The voice lists must match in length before count and the normalisation values are taken
    // over, since those describe the voices just copied.
    copy_list(destination.voices, source.voices, "checkpoint unison oscillator counts must match");
    destination.count = source.count;
    destination.ceiling = source.ceiling;
    destination.normalisation_bits = source.normalisation_bits;
    destination.normalisation_gain = source.normalisation_gain;
    destination.cache = source.cache;
}

void copy_kind(GranularNode& destination, const GranularNode& source) noexcept {
    destination.cloud.copy_state_from(source.cloud);
    destination.root_hz = source.root_hz;
    destination.cache = source.cache;
}

void copy_kind(SamplePlayerNode& destination, const SamplePlayerNode& source) noexcept {
    destination.player.copy_state_from(source.player);
    destination.root_hz = source.root_hz;
    destination.cache = source.cache;
}

// The lanes can be assigned directly, while the shelves need their own copy method, so the
// generator is copied in two parts instead of as a whole.
void copy_kind(ShapedNoise& destination, const ShapedNoise& source) noexcept {
    destination.generator.lanes = source.generator.lanes;
    destination.generator.shelves.copy_state_from(source.generator.shelves);
    destination.seed = source.seed;
    destination.trigger_high = source.trigger_high;
}

void copy_kind(SyncOscillatorNode& destination, const SyncOscillatorNode& source) noexcept {
    destination.wave.copy_state_from(source.wave);
    destination.phase = source.phase;
    destination.controls = source.controls;
}

void copy_kind(MultiWaveOscillatorNode& destination,
               const MultiWaveOscillatorNode& source) noexcept {
    destination.oscillator.copy_state_from(source.oscillator);
    destination.controls = source.controls;
}

void copy_kind(FilterBankNode& destination, const FilterBankNode& source) noexcept {
    destination.bank.copy_state_from(source.bank);
    destination.output_gain = source.output_gain;
}

void copy_kind(FunctionGeneratorNode& destination, const FunctionGeneratorNode& source) noexcept {
    destination.copy_state_from(source);
}

void copy_kind(CombNode& destination, const CombNode& source) noexcept {
    destination.copy_checkpoint_from(source);
}

void copy_kind(WideValueNode& destination, const WideValueNode& source) noexcept {
    destination.copy_checkpoint_from(source);
}

void copy_kind(UtilityNode& destination, const UtilityNode& source) noexcept {
    destination.copy_from(source);
}

void copy_kind(SampleHoldBankNode& destination, const SampleHoldBankNode& source) noexcept {
    destination.copy_state_from(source);
}

void copy_kind(TriggerDelayNode& destination, const TriggerDelayNode& source) noexcept {
    destination.copy_state_from(source);
}

// --- every other kind: a plain record of values --------------------------------------------

template <class T> void copy_kind(T& destination, const T& source) noexcept {
    // A kind that gains a vector or unique_ptr member stops compiling here until it has an
    // overload of its own. A raw pointer still counts as trivially copyable, so a kind holding one
    // would pass and have its address copied.
    static_assert(std::is_trivially_copyable_v<T>, "a kind with lists or handles needs its copy");
    destination = source;
}

// Unwraps kinds held through a pointer and copies the pointee with whichever overload fits its
// type. The destination's allocation stays in place, so both sides must already own an object.
template <class T>
void copy_kind(std::unique_ptr<T>& destination, const std::unique_ptr<T>& source) noexcept {
    base_core::check(destination != nullptr && source != nullptr, "checkpoint construction shape");
    copy_kind(*destination, *source);
}

} // namespace

// --- copies the kinds' records declare ------------------------------------------------------

void LfoNode::copy_state_from(const LfoNode& other) noexcept {
    // Once the forms are known to be equal, the whole-object assignment cannot change the
    // destination's form.
    base_core::check(form == other.form, "checkpoint LFO phase law");
    *this = other;
}

void EnvelopeNode::copy_state_from(const EnvelopeNode& other) noexcept {
    envelope.copy_state_from(other.envelope);
    applied_bits = other.applied_bits;
    previous_gate = other.previous_gate;
}

// The caller supplies law_text so that an operator held by value and one held by pointer report
// the same mismatch in different words.
void FmOperatorNode::copy_state_from(const FmOperatorNode& other, const char* law_text) noexcept {
    // Requires equal laws, and a source on both sides or on neither. The second half is what lets
    // the test below look at this node's pointer alone before dereferencing both.
    base_core::check(law == other.law && (source == nullptr) == (other.source == nullptr),
                     law_text);
    phase = other.phase;
    cache = other.cache;
    cache64 = other.cache64;
    sample_rate = other.sample_rate;
    if (source != nullptr) {
        source->copy_state_from(*other.source);
    }
}

void WavetableNode::copy_state_from(const WavetableNode& other) noexcept {
    phase = other.phase;
    cache = other.cache;
}

// Fills the existing partials and work area without changing their sizes or addresses. A bank with
// a work area can only be copied to another that has one, because nothing is allocated here.
void PartialBank::copy_state_from(const PartialBank& other) noexcept {
    copy_list(partials, other.partials, "checkpoint construction shape");
    base_core::check((work_area != nullptr) == (other.work_area != nullptr),
                     "checkpoint construction shape");
    count = other.count;
    if (work_area != nullptr) {
        *work_area = *other.work_area;
    }
}

void AdditiveNode::copy_state_from(const AdditiveNode& other) noexcept {
    bank.copy_state_from(other.bank);
    cache = other.cache;
}

void FunctionGeneratorNode::copy_state_from(const FunctionGeneratorNode& other) noexcept {
    // Equal variant indices guarantee that std::get below finds the same alternative. Without this
    // check it could throw, and an exception leaving a noexcept function ends the program. The
    // segment count is only compared, not assigned.
    base_core::check(engine.index() == other.engine.index() && segment_count == other.segment_count,
                     "checkpoint function law");
    std::visit(
        [&](auto& mine) {
            mine.copy_state_from(std::get<std::decay_t<decltype(mine)>>(other.engine));
        },
        engine);
}

namespace checkpoint {

// Copies the smoothing state of a node's controls. Precision is compared first, so storages of
// different precision are reported as such and not as a list length mismatch.
void copy_controls(SmootherStorage& destination, const SmootherStorage& source) noexcept {
    if (destination.precision != source.precision) {
        // One Wide side is enough to choose the target precision text; a mismatch between two
        // other precisions gets the construction text.
        const bool wide = destination.precision == SmootherPrecision::Wide ||
                          source.precision == SmootherPrecision::Wide;
        base_core::fail_check(wide ? "checkpoint target precision"
                                   : "checkpoint construction precision");
    }
    constexpr const char* lengths = "checkpoint control lists must have equal lengths";
    // All lists are copied whatever the precision, so even a list this precision might leave empty
    // must have the same length on both sides.
    copy_list(destination.binary32, source.binary32, lengths);
    copy_list(destination.binary64, source.binary64, lengths);
    copy_list(destination.wide, source.wide, lengths);
    copy_list(destination.values, source.values, lengths);
    copy_list(destination.extra_words, source.extra_words, lengths);
    // Checked before values64 so that a difference in this flag is named as a parameter domain
    // mismatch.
    base_core::check(destination.has_binary64_values == source.has_binary64_values,
                     "checkpoint parameter domain");
    copy_list(destination.values64, source.values64, lengths);
    destination.mask = source.mask;
    destination.summary = source.summary;
}

void copy_node_state(NodeState& destination, const NodeState& source) noexcept {
    // Kinds are compared before payloads because they give the more specific text: a FmOperator
    // against a NativeFmOperator is reported as a native FM law mismatch.
    if (destination.kind != source.kind) {
        base_core::fail_check(kind_mismatch_text(destination.kind, source.kind));
    }
    // Nodes of equal kind can still hold different payload alternatives. For Wavetable that is
    // reported as a difference of source law, for other kinds with the general kind text.
    if (destination.payload.index() != source.payload.index()) {
        base_core::fail_check(destination.kind == CompiledNodeKind::Wavetable
                                  ? "checkpoint program binds source law"
                                  : "checkpoint node kind");
    }
    // Visits the destination's alternative and fetches the same type from the source, which the
    // index comparison above makes valid. The static type of mine then selects the copy_kind
    // overload at compile time.
    std::visit(
        [&](auto& mine) {
            copy_kind(mine, std::get<std::decay_t<decltype(mine)>>(source.payload));
        },
        destination.payload);
}

// The parts are written one after another, so a mismatch found in the node state comes after the
// controls and overlay have already been overwritten.
void copy_node_storage(NodeStorage& destination, const NodeStorage& source) noexcept {
    copy_controls(destination.controls, source.controls);
    // The overlay must exist on both sides or on neither; it is then copied in place through the
    // destination's own object.
    base_core::check((destination.overlay == nullptr) == (source.overlay == nullptr),
                     "checkpoint construction shape");
    if (destination.overlay) {
        destination.overlay->copy_from(*source.overlay);
    }
    copy_node_state(destination.state, source.state);
}

} // namespace checkpoint

} // namespace synth_core::modular::nodes
