/*
 * Works out the memory a node will need before anything is built: byte and allocation counts, list
 * lengths and a descriptor that tells the builder which state to make. plan first asks plan_kind
 * for the kind's own state, then sizes the parameter lists, the mask words and the modulation
 * block, and adds the parts up with overflow checks. Nothing is allocated here, and an unsupported
 * shape or an overflow comes back as an error value. The meaning of the layout slots is agreed
 * between plan_kind and NodeState::build_for_kind, so both have to change together.
 */
#include "synth_core/modular/nodes/storage/node_storage_row.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/nodes/laws/function_generator.hpp"
#include "synth_core/modular/nodes/modulation/overlay.hpp"
#include "synth_core/modular/nodes/storage/node_state.hpp"
#include "synth_core/proven/phase_reconstruction/decimator/return_filter.hpp"
#include "synth_core/signal/sample/grain/voices/render.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace synth_core::modular::nodes {

namespace {

using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;
using patch::NodeKindTag;
using patch::NumericPrecision;
using patch::NumericsLaw;

std::optional<uint64_t> vector_bytes(uint64_t count, uint64_t size) noexcept {
    return counted_vector_bytes(count, size);
}

// Adds up sizes and remembers whether any addition overflowed. After an overflow the || skips
// further additions and value holds a wrapped number, so the flag must be tested before value is
// used.
struct CheckedSum {
    uint64_t value = 0;
    bool overflow = false;
    CheckedSum& add(uint64_t amount) noexcept {
        overflow = overflow || __builtin_add_overflow(value, amount, &value);
        return *this;
    }
};

// A reconstructed phase source: its boxed state and its return filter.
constexpr uint64_t RECONSTRUCTED_SOURCE_BYTES =
    sizeof(phase_reconstruction::PhaseSource) + sizeof(phase_reconstruction::ReturnFilterState);

// The state size covers heap memory only. A kind that fits into the payload itself plans zero
// bytes and zero allocations.
struct KindPlan {
    CompiledKindDescriptor descriptor;
    StorageSize state;
};

// The number itself travels on as the variant of the FM operator and the wavetable: 0 is the plain
// phase, 1 the reconstructed source, 2 the moment source. Renumbering the enumeration would change
// what gets built.
uint8_t phase_source_mode(patch::PhaseSourceLaw law) noexcept {
    return static_cast<uint8_t>(law);
}

std::expected<KindPlan, StorageLayoutError> plan_kind(const CompiledNode& node,
                                                      float internal_rate) noexcept {
    const patch::NodeKind& kind = node.kind;
    const NodeLaws& laws = node.laws;
    const bool wide_signal = laws.signal_law == NumericPrecision::Binary64;
    const uint8_t mode = phase_source_mode(laws.source_law);
    const auto refuse = [] { return std::unexpected(StorageLayoutError::InvalidShape); };
    const auto overflow = [] { return std::unexpected(StorageLayoutError::CapacityOverflow); };
    KindPlan plan;
    CompiledKindDescriptor& d = plan.descriptor;
    d.kind_word = kind.word();
    // Sets the kind and the heap size only; variant, law and layout are left to each case. A case
    // that omits one leaves the descriptor's default in it.
    const auto set = [&](CompiledNodeKind k, uint64_t bytes, uint64_t allocations) {
        d.kind = k;
        plan.state = StorageSize{bytes, allocations};
    };
    switch (kind.tag()) {
    case NodeKindTag::Performance:
    case NodeKindTag::Mixer:
    case NodeKindTag::Vca:
    case NodeKindTag::Math:
    case NodeKindTag::Constant:
    case NodeKindTag::Output:
        set(CompiledNodeKind::Utility, 0, 0);
        d.layout[0] = kind.identifier();
        break;
    case NodeKindTag::Oscillator:
        set(CompiledNodeKind::Oscillator, 0, 0);
        d.variant = kind.first();
        // Code 3 selects the binary64-phase oscillator in the builder and, under the binary64
        // parameter law, also removes the float control values further down.
        d.law = laws.oscillator_law_code;
        break;
    case NodeKindTag::SyncOscillator:
        set(CompiledNodeKind::SyncOscillator, sizeof(SyncOscillatorNode), 1);
        d.variant = kind.first();
        break;
    case NodeKindTag::MultiWaveOscillator:
        set(CompiledNodeKind::MultiWaveOscillator, sizeof(MultiWaveOscillatorNode), 1);
        break;
    case NodeKindTag::Wavefolder:
        set(CompiledNodeKind::Wavefolder, 0, 0);
        break;
    case NodeKindTag::CombResonator: {
        const double rate = internal_rate;
        const uint16_t minimum = kind.minimum_frequency_hz();
        // The finite test is needed beside the range test, because a NaN rate would make both
        // comparisons false and pass them.
        if (!std::isfinite(rate) || rate < 8000.0 || rate > 1536000.0 || minimum < 20 ||
            minimum > 1000) {
            return refuse();
        }
        // The history must hold one full period of the lowest frequency, rounded up, plus four
        // spare entries. At 48000 Hz and a minimum of 20 Hz that is 2400 + 4 = 2404 entries, or
        // 19232 bytes at 8 bytes each, and 19472 with the fixed 240.
        const double capacity_f = std::ceil(rate / minimum) + 4.0;
        if (!std::isfinite(capacity_f) || capacity_f < 0.0 || capacity_f >= 0x1p63) {
            return refuse();
        }
        const auto capacity = static_cast<uint64_t>(capacity_f);
        const auto history = vector_bytes(capacity, 8);
        if (!history) {
            return overflow();
        }
        set(CompiledNodeKind::CombResonator, *history + 240, 2);
        d.variant = kind.first();
        // The slots are integers, so the rate is stored as its bit pattern. The builder unpacks
        // these four values and compares them with the prepared comb layout.
        d.layout = {std::bit_cast<uint64_t>(rate), capacity, *history, minimum};
        break;
    }
    case NodeKindTag::Unison: {
        const uint8_t voices = kind.oscillators();
        if (voices < 1 || voices > 16) {
            return refuse();
        }
        set(CompiledNodeKind::Unison, sizeof(UnisonVoice) * voices + sizeof(UnisonNode), 2);
        d.variant = kind.first();
        // Four voices give a layout of 4 and 320. The two allocations counted above are the voice
        // list and the boxed node.
        d.layout = {voices, 80u * voices};
        break;
    }
    case NodeKindTag::FmOperator:
        // The moment law is refused here, in step with the operator's constructors, which end the
        // program on it.
        if (mode >= 2) {
            return refuse();
        }
        d.variant = mode;
        // The original arithmetic keeps the operator in the payload, so only a reconstructed
        // source costs memory: 0 or 2 allocations. The native operator is boxed, which adds its
        // own size and one allocation: 1 or 3.
        if (laws.fm_numerics == NumericsLaw::Original) {
            set(CompiledNodeKind::FmOperator, mode == 0 ? 0 : RECONSTRUCTED_SOURCE_BYTES,
                mode == 0 ? 0 : 2);
        } else {
            set(CompiledNodeKind::NativeFmOperator,
                sizeof(FmOperatorNode) + (mode == 0 ? 0 : RECONSTRUCTED_SOURCE_BYTES),
                mode == 0 ? 1 : 3);
        }
        break;
    case NodeKindTag::Additive: {
        const uint8_t partials = kind.partials();
        if (partials < 1 || partials > 64) {
            return refuse();
        }
        // The envelope table is added from four partials on. Three partials take one allocation,
        // four take two, and the flag in layout[2] passes the decision on to the builder.
        const bool table = partials >= 4;
        set(CompiledNodeKind::Additive,
            sizeof(PartialState) * partials + (table ? sizeof(envelope::PartialEnvelopeCache) : 0u),
            table ? 2 : 1);
        d.layout = {partials, 136u * partials, table ? 1u : 0u};
        break;
    }
    case NodeKindTag::Wavetable:
        // Mode 1 is refused because WavetableNode::new_moment accepts only laws 0 and 2. The point
        // law plans no memory, since the node merely holds a handle to its bank.
        if (!node.asset_resolved || mode == 1) {
            return refuse();
        }
        set(CompiledNodeKind::Wavetable, mode == 0 ? 0 : 31072, mode == 0 ? 0 : 4);
        d.variant = mode;
        d.layout[0] = node.asset_index;
        break;
    case NodeKindTag::Lfo:
        set(CompiledNodeKind::Lfo, 0, 0);
        d.variant = kind.first();
        // The variant already holds the shape, so the accuracy goes into the law field. The
        // envelope has no shape and carries its accuracy in the variant, and the builder reads
        // each from its own place.
        d.law = static_cast<uint8_t>(laws.lfo_phase_law);
        break;
    case NodeKindTag::Envelope:
        set(CompiledNodeKind::Envelope, 0, 0);
        d.variant = static_cast<uint8_t>(laws.envelope_law);
        break;
    case NodeKindTag::Filter:
        set(CompiledNodeKind::Filter, 0, 0);
        d.variant = kind.first();
        break;
    case NodeKindTag::StateVariableFilter:
        if (laws.filter_numerics == NumericsLaw::Original) {
            set(CompiledNodeKind::StateVariableFilter, 96, 1);
        } else {
            set(CompiledNodeKind::NativeWideStateVariableFilter, 120, 1);
        }
        break;
    case NodeKindTag::LadderFilter:
        set(laws.filter_numerics == NumericsLaw::Original
                ? CompiledNodeKind::LadderFilter
                : CompiledNodeKind::NativeWideLadderFilter,
            0, 0);
        d.variant = kind.first();
        break;
    case NodeKindTag::FilterBank:
        set(CompiledNodeKind::FilterBank, 1368, 1);
        break;
    case NodeKindTag::Noise:
        set(CompiledNodeKind::Noise, 0, 0);
        break;
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
        set(CompiledNodeKind::ShapedNoise, sizeof(ShapedNoise), 1);
        d.variant = kind.sections();
        d.law = kind.tag() == NodeKindTag::PhysicalNoise ? 1 : 0;
        break;
    case NodeKindTag::SampleHold:
    case NodeKindTag::SampleHoldBank:
    case NodeKindTag::SequentialSwitch:
    case NodeKindTag::UnitDelay:
        // With a binary64 signal all four kinds become one WideValue state, told apart by
        // kind_word, and only the bank needs heap memory. The channel count is raised to at least
        // 1, so a bank that reports 0 channels still plans one.
        if (wide_signal) {
            const bool bank = kind.tag() == NodeKindTag::SampleHoldBank;
            set(CompiledNodeKind::WideValue,
                bank ? sizeof(SampleHoldBank::Channel) * std::max<uint64_t>(kind.channels(), 1) : 0,
                bank ? 1 : 0);
            d.layout[0] = kind.identifier();
        } else if (kind.tag() == NodeKindTag::SampleHold) {
            set(CompiledNodeKind::SampleHold, 0, 0);
        } else if (kind.tag() == NodeKindTag::SampleHoldBank) {
            set(CompiledNodeKind::SampleHoldBank,
                sizeof(SampleHoldBank::Channel) * std::max<uint64_t>(kind.channels(), 1), 1);
            d.variant = kind.channels();
        } else if (kind.tag() == NodeKindTag::SequentialSwitch) {
            set(CompiledNodeKind::SequentialSwitch, 0, 0);
        } else {
            set(CompiledNodeKind::UnitDelay, 0, 0);
        }
        break;
    case NodeKindTag::TriggerDelay:
        set(CompiledNodeKind::TriggerDelay,
            sizeof(TriggerDelayLanes::Lane) * std::max<uint64_t>(kind.channels(), 1), 1);
        d.variant = kind.channels();
        break;
    case NodeKindTag::Slew:
        set(CompiledNodeKind::Slew, 0, 0);
        d.variant = kind.first();
        break;
    case NodeKindTag::StepSequencer:
        set(CompiledNodeKind::StepSequencer, 0, 0);
        break;
    case NodeKindTag::MusicalClock:
        set(CompiledNodeKind::MusicalClock, 0, 0);
        break;
    case NodeKindTag::ControlSequencer:
        set(CompiledNodeKind::ControlSequencer, 912, 1);
        d.variant = kind.steps();
        break;
    case NodeKindTag::ContourEnvelope:
        set(CompiledNodeKind::ContourEnvelope, 128, 1);
        break;
    case NodeKindTag::FunctionGenerator: {
        const uint8_t segments = kind.segments();
        if (segments < 1 || segments > 64) {
            return refuse();
        }
        // The native table has a different entry type, so the flag decides the entry size as well
        // as the kind. The builder computes the table size again and compares it with layout[1].
        const bool native = laws.function_numerics != NumericsLaw::Original;
        // The segment table and the boxed node with its engine.
        const uint64_t table =
            (native ? sizeof(patch::SegmentValues) : sizeof(patch::SegmentEntry32)) * segments;
        set(native ? CompiledNodeKind::NativeFunctionGenerator
                   : CompiledNodeKind::FunctionGenerator,
            table + sizeof(FunctionGeneratorNode), 2);
        d.variant = kind.second();
        d.layout = {segments, table};
        break;
    }
    case NodeKindTag::SpectralMorph: {
        const uint8_t partials = kind.partials();
        if (partials < 1 || partials > 64 || !node.asset_resolved) {
            return refuse();
        }
        const bool table = partials >= 4;
        set(CompiledNodeKind::SpectralMorph,
            sizeof(PartialState) * partials + sizeof(SpectralMorphNode) +
                (table ? sizeof(envelope::PartialEnvelopeCache) : 0u),
            table ? 3 : 2);
        d.variant = kind.second();
        // The asset index comes first, which moves the partial count to slot 1 and the table flag
        // to slot 3. The builder reads them at those places.
        d.layout = {node.asset_index, partials, 136u * partials, table ? 1u : 0u};
        break;
    }
    case NodeKindTag::SamplePlayer:
        if (!node.asset_resolved) {
            return refuse();
        }
        set(CompiledNodeKind::SamplePlayer, sizeof(SamplePlayerNode), 1);
        d.layout[0] = node.asset_index;
        break;
    case NodeKindTag::Granular: {
        const uint64_t g = kind.grains();
        if (g < 1 || g > 64 || !node.asset_resolved) {
            return refuse();
        }
        d.layout[0] = node.asset_index;
        d.layout[1] = g;
        d.layout[2] = sizeof(sample::GrainVoice) * g;
        uint64_t bytes = sizeof(sample::GrainVoice) * g + sizeof(GranularNode);
        uint64_t allocations = 2;
        // From four grains on, a memo list and a value cache are added, which raises the
        // allocations from 2 to 4. Smaller clouds leave slots 3 to 8 untouched.
        if (g >= 4) {
            // Sizes the value cache in slots of 16 bytes. For 4 grains n is 256, u is 10240 - 128
            // = 10112, and that gives 632 slots. For 5 grains n jumps to 512, u is 20320 and there
            // are 1270 slots. As n is at least 64 times g, the subtraction cannot go below zero.
            const uint64_t n = std::bit_ceil(64 * g);
            const uint64_t u = 40 * n - 32 * g;
            const uint64_t table_bytes = u / 16 * 16;
            const uint64_t slots = u / 16;
            // The largest power of two within the slots, so that l - 1 works as an index mask: 632
            // slots give 512 and the mask 511. The remaining slots lie beyond the reach of the
            // mask.
            const uint64_t l = std::bit_floor(slots);
            d.layout[3] = g;
            d.layout[4] = sizeof(sample::GrainMemoEntry) * g;
            d.layout[5] = slots;
            d.layout[6] = table_bytes;
            d.layout[7] = l - 1;
            d.layout[8] = l;
            bytes += sizeof(sample::GrainMemoEntry) * g + table_bytes;
            allocations = 4;
        }
        set(CompiledNodeKind::Granular, bytes, allocations);
        break;
    }
    default:
        // A kind that is not listed is reported as an invalid shape, so no row exists for it and
        // the builder is not reached with one.
        return refuse();
    }
    return plan;
}

} // namespace

// Returns nothing if the product overflows or reaches 2^63 bytes. With 8-byte elements a count of
// 2^60 is refused and one less is accepted. A count of zero is valid and gives 0 bytes, which
// differs from the empty result.
std::optional<uint64_t> counted_vector_bytes(uint64_t count, uint64_t size) noexcept {
    constexpr uint64_t VECTOR_LIMIT = uint64_t{1} << 63;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes >= VECTOR_LIMIT) {
        return std::nullopt;
    }
    return bytes;
}

std::expected<NodeStorageRow, StorageLayoutError>
NodeStorageRow::plan(const CompiledNode& node, float internal_rate, bool precise_control) noexcept {
    auto kind = plan_kind(node, internal_rate);
    if (!kind) {
        return std::unexpected(kind.error());
    }
    NodeStorageRow row;
    row.descriptor = kind->descriptor;
    row.kind_state = kind->state;
    row.node_kind = node.kind;
    row.fm_numerics = node.laws.fm_numerics;
    row.signal_law = node.laws.signal_law;
    row.binary64_parameter_law = node.laws.parameter_law;
    row.source_law = node.laws.source_law;

    // Parameters, smoothers, values and masks.
    const bool binary64_law = node.laws.parameter_law == NumericPrecision::Binary64;
    const bool binary64_column = node.parameter_precision == patch::ParameterPrecision::Binary64;
    const uint64_t p = parameter_catalog(node.kind).size();
    // Parameters stored in binary64 make sense only under the binary64 parameter law and with
    // precise control; either one missing makes the shape invalid.
    if (binary64_column && (!binary64_law || !precise_control)) {
        return std::unexpected(StorageLayoutError::InvalidShape);
    }
    row.parameter_law = node.laws.parameter_law;
    row.parameter_count = p;
    // The binary64 column takes precedence over precise control. The choice also decides which of
    // the three smoother lists NodeStorage::build_node fills.
    row.smoother_precision = binary64_column   ? SmootherPrecision::Wide
                             : precise_control ? SmootherPrecision::Binary64
                                               : SmootherPrecision::Binary32;
    // Bytes per smoother, written as plain numbers: a change to the size of a smoother type has to
    // be carried over here, or the plan no longer matches the lists built from it.
    const uint64_t smoother_size = row.smoother_precision == SmootherPrecision::Wide       ? 32
                                   : row.smoother_precision == SmootherPrecision::Binary64 ? 24
                                                                                           : 12;
    row.smoother_count = p;
    row.smoother_bytes = p * smoother_size;
    const bool phase64_oscillator = binary64_law && node.kind.tag() == NodeKindTag::Oscillator &&
                                    node.laws.oscillator_law_code == 3;
    // This oscillator takes its start phase from the authored values, so the float list is left
    // out altogether.
    row.binary32_count = phase64_oscillator ? 0 : p;
    row.binary32_bytes = 4 * row.binary32_count;
    row.binary64_value_bytes = binary64_law ? 8 * p : 0;
    // One mask word covers 64 parameters, and only the words after the first need a list. 64
    // parameters give no extra word, 70 give one of 8 bytes. The test for zero keeps words - 1
    // from wrapping around when there are no parameters.
    const uint64_t words = (p + 63) / 64;
    row.extra_words = words > 0 ? words - 1 : 0;
    row.extra_word_bytes = 8 * row.extra_words;

    // The modulation block.
    CheckedSum targets;
    targets.add(node.direct_targets);
    for (const uint64_t group : node.target_groups) {
        targets.add(group);
    }
    if (targets.overflow) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    ModulationBlockPlan& m = row.modulation;
    // A group list that contains only zeros still gets a block, with zero targets: then only the
    // overlay record itself counts, as one allocation.
    if (node.direct_targets != 0 || !node.target_groups.empty()) {
        const uint64_t t = targets.value;
        m.form = binary64_law ? 1 : 0;
        m.targets = t;
        m.wide_expressions = node.wide_expressions;
        // Expressions are planned only while there are fewer of them than targets: 3 expressions
        // on 5 targets count as 3, 5 on 5 count as none.
        m.expressions = node.expressions < t ? node.expressions : 0;
        // Target values take 8 or 4 bytes by law, the second list 8 in either case, and an
        // expression 16 or 8. Five float targets with 3 narrow expressions need 20 + 40 + 24 = 84
        // bytes beside the record.
        const auto value_bytes = vector_bytes(t, binary64_law ? 8 : 4);
        const auto second = vector_bytes(t, 8);
        const auto expression_bytes = vector_bytes(m.expressions, node.wide_expressions ? 16 : 8);
        if (!value_bytes || !second || !expression_bytes) {
            return std::unexpected(StorageLayoutError::CapacityOverflow);
        }
        if (binary64_law) {
            m.binary64_bytes = *value_bytes;
        } else {
            m.binary32_count = t;
            m.binary32_bytes = *value_bytes;
        }
        m.second_targets = t;
        m.second_bytes = *second;
        m.expression_bytes = *expression_bytes;
        CheckedSum bytes;
        // The block itself is the overlay record.
        bytes.add(sizeof(EffectiveOverlay)).add(*value_bytes).add(*second).add(*expression_bytes);
        if (bytes.overflow) {
            return std::unexpected(StorageLayoutError::CapacityOverflow);
        }
        // One allocation for the record, two for the target lists if there are targets and one for
        // the expressions if there are some. The example above comes to 4.
        m.size = StorageSize{bytes.value, 1 + (t > 0 ? 2u : 0u) + (m.expressions > 0 ? 1u : 0u)};
    }

    CheckedSum bytes;
    bytes.add(row.kind_state.bytes)
        .add(row.binary64_value_bytes)
        .add(row.smoother_bytes)
        .add(row.binary32_bytes)
        .add(row.extra_word_bytes)
        .add(m.size.bytes);
    CheckedSum allocations;
    // Each list counts once and only when it has elements, since an empty vector owns no heap
    // block. allocations_of applies the same rule to the finished lists.
    allocations.add(words >= 2 ? 1 : 0)
        .add(binary64_law && p > 0 ? 1 : 0)
        .add(row.binary32_count > 0 ? 1 : 0)
        .add(row.smoother_bytes > 0 ? 1 : 0)
        .add(row.kind_state.allocations)
        .add(m.size.allocations);
    if (bytes.overflow || allocations.overflow) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    row.total = StorageSize{bytes.value, allocations.value};
    return row;
}

} // namespace synth_core::modular::nodes
