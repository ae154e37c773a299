/*
 * Builds the stored form of one node from the compiled node and the storage row planned for it.
 * build_node checks that the two agree, fills the smoothers and control values at the planned
 * lengths, passes the values to build_for_kind for the kind's own state and finally adds the
 * modulation overlay. The values have to exist before the state, since most constructors read
 * their settings from them. A mismatch between plan and node ends the program, because the lists
 * would then no longer fit the planned memory.
 */
#include "synth_core/modular/nodes/storage/node_storage.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <string>

namespace synth_core::modular::nodes {

namespace {

using patch::NumericPrecision;

// Ends the program on a planned value that differs from the built one, showing both (their
// texts are made only then, so that a build allocates nothing beyond its planned lists).
template <class Left, class Right>
void check_equal(bool equal, const char* message, Left&& left, Right&& right) noexcept {
    if (!equal) [[unlikely]] {
        // The values are printed here because fail_check is given the message alone.
        std::fprintf(stderr, "%s: left: %s, right: %s\n", message, left().c_str(), right().c_str());
        base_core::fail_check(message);
    }
}

template <class Law> std::string debug_text(Law law) {
    return std::string(patch::debug_name(law));
}

// Reads the authored parameter instead of the float control value, so a start phase or ratio keeps
// its full binary64 precision. A slot past the end stops the program.
double slot_as_binary64(std::span<const patch::ParameterValue> authored, std::size_t slot) {
    base_core::check(slot < authored.size(), "node parameter slot beyond its values");
    return authored[slot].as_binary64();
}

// Counts capacity, not size, because the capacity is what the vector holds on the heap: 3 doubles
// in a vector with room for 4 count as 32 bytes.
template <class T> uint64_t bytes_of(const std::vector<T>& list) noexcept {
    return list.capacity() * sizeof(T);
}
// A vector without capacity owns no heap block, and one with capacity owns exactly one.
template <class T> uint64_t allocations_of(const std::vector<T>& list) noexcept {
    return list.capacity() > 0 ? 1 : 0;
}

// For the sample player and the grain cloud, layout[0] is the index of the sample. The result
// refers into the caller's sample list and is valid only as long as that list is.
const SampleEntry& sample_entry(const NodeConstructionInputs& inputs,
                                const CompiledKindDescriptor& descriptor) noexcept {
    base_core::check(descriptor.layout[0] < inputs.samples.size(),
                     "sample index within the program's samples");
    return inputs.samples[descriptor.layout[0]];
}

// The grain cloud's lists as the storage row planned them: the grain capacity, and from four
// grains on the memo entries, the value-cache slots and the mask of its power-of-two part.
sample::GrainStoragePlan grain_storage_plan(const CompiledKindDescriptor& d) noexcept {
    // These slot numbers must match what plan_kind writes for the Granular kind. Below four grains
    // it writes none of slots 3, 5 and 7, so they keep the descriptor's default.
    return sample::GrainStoragePlan{d.layout[1], d.layout[3], d.layout[5], d.layout[7]};
}

} // namespace

// Mixes voice and node identity so that the same node gets a different seed in different voices.
// The products wrap modulo 2^32, which is well defined for unsigned values. Adding 1 keeps voice 0
// from multiplying to zero, and the final OR makes the seed odd and so never zero. With identity
// 0, voice 0 gives 0x9E3779B9 and voice 1 gives 0x3C6EF372, which the OR turns into 0x3C6EF373.
uint32_t node_seed(uint32_t voice_index, uint32_t stochastic_identity) noexcept {
    return (((voice_index + 1u) * 0x9E3779B9u) ^ (stochastic_identity * 0x85EBCA6Bu)) | 1u;
}

// One switch on the descriptor's kind makes the payload, either in place or behind a unique_ptr;
// the choice has to match the allocations that plan_kind counted. The layout slots change meaning
// with the kind: layout[0] is a segment count for the function generator, an asset index for the
// wavetable and the bits of a double for the comb. Float settings come from values, full-precision
// ones from authored.
NodeState NodeState::build_for_kind(const CompiledNode& node, float sample_rate,
                                    std::span<const float> values,
                                    std::span<const patch::ParameterValue> authored, uint32_t seed,
                                    const NodeConstructionInputs& inputs,
                                    const CompiledKindDescriptor& descriptor) {
    // A port beyond the node's input list counts as unconnected, just like a port that is present
    // but has no sources.
    const auto connected = [&](std::size_t input) {
        return input < node.inputs.size() && !node.inputs[input].empty();
    };
    NodeState state;
    state.kind = descriptor.kind;
    switch (descriptor.kind) {
    case CompiledNodeKind::Oscillator: {
        const auto waveform = static_cast<patch::Waveform>(descriptor.variant);
        // Law 3 keeps its phase in binary64. Its row may plan no float control values at all, so
        // values can be empty here and must not be read; the size check belongs to the other
        // branch only.
        if (descriptor.law == 3) {
            state.payload = OscillatorNode::create_binary64(sample_rate, waveform,
                                                            slot_as_binary64(authored, 5));
        } else {
            base_core::check(values.size() >= 6, "oscillator state needs six parameter values");
            state.payload =
                OscillatorNode::create(sample_rate, waveform, values[5], descriptor.law);
        }
        break;
    }
    case CompiledNodeKind::Noise:
        state.payload = WhiteNoiseState{seed, seed};
        break;
    case CompiledNodeKind::SyncOscillator:
        state.payload = std::make_unique<SyncOscillatorNode>(SyncOscillatorNode::create(
            sample_rate, static_cast<patch::Waveform>(descriptor.variant), node.sync_filter, values,
            node.inputs));
        break;
    case CompiledNodeKind::MultiWaveOscillator:
        state.payload = std::make_unique<MultiWaveOscillatorNode>(
            MultiWaveOscillatorNode::create(sample_rate, node.sync_filter, values, node.inputs));
        break;
    case CompiledNodeKind::ShapedNoise:
        // Both noise kinds share this state: the variant carries the number of sections, and law 1
        // marks physical noise as against coloured noise.
        state.payload = std::make_unique<ShapedNoise>(
            NoiseNode::create(sample_rate, descriptor.variant, seed, values, descriptor.law == 1));
        break;
    case CompiledNodeKind::UnitDelay:
        state.payload = UnitDelayState{};
        break;
    case CompiledNodeKind::Wavefolder:
        state.payload = WavefolderNode::create(values);
        break;
    case CompiledNodeKind::Utility:
        // Several graph kinds, such as the mixer and the constant, share this one state; kind_word
        // tells the node which of them it is.
        state.payload = UtilityNode::create(descriptor.kind_word, values);
        break;
    case CompiledNodeKind::Slew: {
        // Rise and fall start as authored, a negative zero as positive zero.
        base_core::check(values.size() >= 6, "slew state needs six parameter values");
        std::array<float, 6> settings;
        std::copy_n(values.begin(), settings.size(), settings.begin());
        for (std::size_t slot = 0; slot < 2; ++slot) {
            // Both zeros compare equal, so -0.0f takes the literal and loses its sign. A NaN
            // compares unequal and is passed on unchanged.
            settings[slot] = settings[slot] == 0.0f ? 0.0f : settings[slot];
        }
        state.payload = SlewNode::create(sample_rate, descriptor.variant, settings);
        break;
    }
    case CompiledNodeKind::SampleHold:
        state.payload = SampleHoldState{};
        break;
    case CompiledNodeKind::SampleHoldBank:
        state.payload = SampleHoldBankNode::create(descriptor.variant, [&](std::size_t input) {
            return input < node.inputs.size() && !node.inputs[input].empty();
        });
        break;
    case CompiledNodeKind::Lfo:
        // Only the triangle shape is singled out; any other shape arrives as false.
        state.payload = LfoNode::create(
            sample_rate, descriptor.variant == static_cast<uint8_t>(patch::LfoShape::Triangle),
            descriptor.law == static_cast<uint8_t>(patch::LawAccuracy::Accurate), values);
        break;
    case CompiledNodeKind::StepSequencer:
        state.payload = StepSequencerNode{};
        break;
    case CompiledNodeKind::TriggerDelay:
        state.payload =
            TriggerDelayNode::create(sample_rate, descriptor.variant, [&](std::size_t input) {
                return input < node.inputs.size() && !node.inputs[input].empty();
            });
        break;
    case CompiledNodeKind::Envelope:
        state.payload = EnvelopeNode::create(
            sample_rate, values,
            descriptor.variant == static_cast<uint8_t>(patch::LawAccuracy::Accurate));
        break;
    case CompiledNodeKind::ContourEnvelope:
        state.payload =
            std::make_unique<ContourEnvelopeNode>(ContourEnvelopeNode::create(sample_rate, values));
        break;
    case CompiledNodeKind::FunctionGenerator:
    case CompiledNodeKind::NativeFunctionGenerator: {
        const bool native = descriptor.kind == CompiledNodeKind::NativeFunctionGenerator;
        const auto segments = static_cast<uint32_t>(descriptor.layout[0]);
        const uint64_t entry =
            native ? sizeof(patch::SegmentValues) : sizeof(patch::SegmentEntry32);
        // The byte count is worked out again with the entry type used here. If planner and builder
        // disagreed on native or float entries, or on the segment count, the program would stop
        // before building a table of another size than planned.
        base_core::check(descriptor.layout[1] == entry * segments,
                         "compiled function segment storage");
        const bool gated = descriptor.variant == static_cast<uint8_t>(patch::FunctionMode::Gated);
        // The native generator reads the authored parameters, the other one the float control
        // values, so each gets its segments in its own precision.
        state.payload = std::make_unique<FunctionGeneratorNode>(
            native ? FunctionGeneratorNode::create(segments, sample_rate, gated, authored)
                   : FunctionGeneratorNode::create_binary32(segments, sample_rate, gated, values));
        break;
    }
    case CompiledNodeKind::Filter:
        state.payload = FilterNode::create(sample_rate, descriptor.variant);
        break;
    case CompiledNodeKind::StateVariableFilter:
        state.payload =
            std::make_unique<StateVariableFilterNode>(StateVariableFilterNode::create(sample_rate));
        break;
    case CompiledNodeKind::LadderFilter:
        state.payload = LadderFilterNode::create(sample_rate, descriptor.variant);
        break;
    case CompiledNodeKind::NativeWideLadderFilter:
        state.payload = PreciseLadderNode::create(sample_rate, descriptor.variant);
        break;
    case CompiledNodeKind::NativeWideStateVariableFilter:
        state.payload = std::make_unique<PreciseStateVariableFilterNode>(
            PreciseStateVariableFilterNode::create(sample_rate));
        break;
    case CompiledNodeKind::FilterBank:
        state.payload = std::make_unique<FilterBankNode>(FilterBankNode::create(sample_rate));
        break;
    case CompiledNodeKind::SamplePlayer:
        state.payload = std::make_unique<SamplePlayerNode>(
            SamplePlayerNode::create(sample_entry(inputs, descriptor), sample_rate));
        break;
    case CompiledNodeKind::Granular: {
        // A missing pointer and a null handle both leave the window empty. Otherwise the node
        // receives its own clone, and the handle in the inputs stays usable for the next node.
        std::optional<phase_reconstruction::PlanHandle<sample::GrainWindow>> window;
        if (inputs.grain_window != nullptr && !inputs.grain_window->is_null()) {
            window = inputs.grain_window->clone();
        }
        state.payload = std::make_unique<GranularNode>(
            GranularNode::create(sample_entry(inputs, descriptor), sample_rate,
                                 grain_storage_plan(descriptor), seed, std::move(window)));
        break;
    }
    case CompiledNodeKind::FmOperator:
        base_core::check(values.size() >= 6, "FM operator state needs six parameter values");
        // The variant is the phase source law, 0 or 1. This operator lives in the payload itself,
        // while the native one below is boxed; the planner's byte counts rely on that difference.
        state.payload = FmOperatorNode::new_binary32(descriptor.variant, values[5], sample_rate,
                                                     inputs.resources);
        break;
    case CompiledNodeKind::NativeFmOperator:
        state.payload = std::make_unique<FmOperatorNode>(FmOperatorNode::create(
            sample_rate, slot_as_binary64(authored, 5), descriptor.variant, inputs.resources));
        break;
    case CompiledNodeKind::Wavetable: {
        const uint64_t index = descriptor.layout[0];
        base_core::check(index < inputs.wavetables.size(), "wavetable index beyond the program");
        base_core::check(values.size() >= 6, "wavetable state needs six parameter values");
        // The bank handle is copied into the call, so the program's own handle survives when
        // new_moment resets its copy for the moment law. The law decides which alternative comes
        // back, and the payload takes over that one.
        auto built =
            WavetableNode::new_moment(inputs.wavetables[index], values[5], descriptor.variant,
                                      sample_rate, inputs.resources, inputs.template_item);
        if (auto* point = std::get_if<WavetableNode>(&built)) {
            state.payload = std::move(*point);
        } else {
            state.payload = std::move(std::get<MomentWavetableState>(built));
        }
        break;
    }
    case CompiledNodeKind::Unison:
        state.payload = std::make_unique<UnisonNode>(UnisonNode::create(
            static_cast<uint32_t>(descriptor.layout[0]), descriptor.variant, sample_rate, values));
        break;
    case CompiledNodeKind::Additive: {
        base_core::check(values.size() >= ADDITIVE_NODE_SLOTS,
                         "additive state needs seven parameter values");
        // The first slots belong to the node as a whole and the rest are partial groups, so the
        // constructor gets only the part behind them. layout[2] says whether the planner counted
        // an envelope table.
        AdditiveNode additive = AdditiveNode::create(static_cast<uint32_t>(descriptor.layout[0]),
                                                     descriptor.layout[2] != 0, sample_rate,
                                                     values.subspan(ADDITIVE_NODE_SLOTS));
        const double start = slot_as_binary64(authored, 5);
        // The division drops an incomplete last group, and the minimum keeps the loop within the
        // partials that were built.
        const std::size_t n =
            std::min<std::size_t>((values.size() - ADDITIVE_NODE_SLOTS) / PARTIAL_GROUP_SLOTS,
                                  additive.bank.partials.size());
        for (std::size_t p = 0; p < n; ++p) {
            // Each partial starts at its ratio times the common start phase, as if all had run
            // from zero together. With a start of 0.25 a ratio of 3 gives 0.75 cycles, and a ratio
            // of 5 gives 1.25, which start_phase_of then wraps. Ratio and start are read in
            // binary64 because the product magnifies rounding.
            const double ratio =
                slot_as_binary64(authored, ADDITIVE_NODE_SLOTS + PARTIAL_GROUP_SLOTS * p);
            additive.bank.partials[p].phase = start_phase_of(ratio * start);
        }
        state.payload = std::move(additive);
        break;
    }
    case CompiledNodeKind::SpectralMorph: {
        const uint64_t index = descriptor.layout[0];
        base_core::check(index < inputs.spectra.size(), "spectrum index beyond the program");
        // The spectrum index takes layout[0] here, so the partial count sits in layout[1] and the
        // table flag in layout[3], not in 0 and 2 as for the additive node.
        state.payload = std::make_unique<SpectralMorphNode>(SpectralMorphNode::create(
            static_cast<uint32_t>(descriptor.layout[1]), descriptor.layout[3] != 0, sample_rate,
            values, inputs.spectra[index], descriptor.variant));
        break;
    }
    case CompiledNodeKind::CombResonator: {
        // Rebuilds the layout that the planner packed into the four slots. The rate was stored as
        // its bit pattern, so it comes back exactly and can be compared with ==.
        const CombLayout expected{1, std::bit_cast<double>(descriptor.layout[0]),
                                  descriptor.layout[1], descriptor.layout[2],
                                  static_cast<uint16_t>(descriptor.layout[3])};
        // The comb is built from the prepared layout, not from the row. The two must therefore
        // agree in every field compared here, or the history would differ from the memory that was
        // planned.
        base_core::check(inputs.comb_layout.has_value() && inputs.comb_layout->present != 0 &&
                             inputs.comb_layout->sample_rate == expected.sample_rate &&
                             inputs.comb_layout->capacity == expected.capacity &&
                             inputs.comb_layout->bytes == expected.bytes &&
                             inputs.comb_layout->minimum_frequency_hz ==
                                 expected.minimum_frequency_hz,
                         "prepared comb layout");
        state.payload = std::make_unique<CombNode>(CombNode::create(
            *inputs.comb_layout, static_cast<patch::CombMode>(descriptor.variant)));
        break;
    }
    case CompiledNodeKind::MusicalClock:
        state.payload = MusicalClockNode{{}, 0.0, node.quadrature};
        break;
    case CompiledNodeKind::SequentialSwitch:
        base_core::check(node.input_count >= 4 && node.inputs.size() >= 4,
                         "sequential switch needs four input ports");
        base_core::check(values.size() >= 5, "sequential switch needs its step settings");
        state.payload = SequentialSwitchNode::create(values, connected);
        break;
    case CompiledNodeKind::ControlSequencer:
        state.payload = std::make_unique<ControlSequencerNode>(
            ControlSequencerNode::create(sample_rate, descriptor.variant, values, connected));
        break;
    case CompiledNodeKind::WideValue:
        state.payload = WideValueNode::create(descriptor.kind_word, values, connected);
        break;
    default:
        // A kind without a case stops the program instead of leaving a node with an empty payload.
        base_core::fail_check("compiled node kind has no state construction");
    }
    return state;
}

NodeStorage NodeStorage::build_node(const CompiledNode& node, float sample_rate, uint32_t seed,
                                    std::span<const patch::ParameterValue> authored,
                                    const NodeConstructionInputs& inputs,
                                    const NodeStorageRow& row) {
    // 1. The row must have been planned for this node.
    check_equal(
        patch::NodeKind::eq(row.node_kind, node.kind), "node storage kind",
        [&] { return row.node_kind.debug_text(); }, [&] { return node.kind.debug_text(); });
    // The kind alone does not fix the state. The FM arithmetic law, for instance, chooses between
    // FmOperator and NativeFmOperator, so a row planned under other laws would describe a
    // different object. Four laws are compared for this reason.
    check_equal(
        row.source_law == node.laws.source_law, "node storage source law",
        [&] { return debug_text(row.source_law); },
        [&] { return debug_text(node.laws.source_law); });
    check_equal(
        row.fm_numerics == node.laws.fm_numerics, "node storage FM arithmetic law",
        [&] { return debug_text(row.fm_numerics); },
        [&] { return debug_text(node.laws.fm_numerics); });
    check_equal(
        row.signal_law == node.laws.signal_law, "node storage signal law",
        [&] { return debug_text(row.signal_law); },
        [&] { return debug_text(node.laws.signal_law); });
    check_equal(
        row.binary64_parameter_law == node.laws.parameter_law, "node storage parameter law",
        [&] { return debug_text(row.binary64_parameter_law); },
        [&] { return debug_text(node.laws.parameter_law); });

    NodeStorage storage;

    // 2. Counts.
    const std::span<const ParameterDescriptor> catalog = parameter_catalog(node.kind);
    // This check and the next make the authored list, the catalog and the row equally long, so
    // that one slot number means the same parameter in each of them.
    check_equal(
        authored.size() == row.control_count(), "complete control catalog",
        [&] { return std::to_string(authored.size()); },
        [&] { return std::to_string(row.control_count()); });
    check_equal(
        catalog.size() == authored.size(), "complete smoother catalog",
        [&] { return std::to_string(catalog.size()); },
        [&] { return std::to_string(authored.size()); });

    // 3. Smoothers, control values and active masks.
    SmootherStorage& controls = storage.controls;
    controls.precision = row.smoother_precision;
    const std::size_t count = row.smoother_count;
    // Only the list of the planned precision is filled. The other two stay empty, take no heap
    // memory and add nothing in controls_footprint.
    switch (row.smoother_precision) {
    case SmootherPrecision::Binary32:
        controls.binary32 =
            SmootherStorage::collect_binary32(count, authored, catalog, sample_rate);
        break;
    case SmootherPrecision::Binary64:
        controls.binary64 =
            SmootherStorage::collect_binary64(count, authored, catalog, sample_rate);
        break;
    case SmootherPrecision::Wide:
        controls.wide = SmootherStorage::collect_wide(count, authored, catalog, sample_rate);
        break;
    }
    // The planned count is zero for the binary64-phase oscillator and otherwise the full parameter
    // count.
    controls.values = parameter_values::collect_binary32(row.binary32_count, authored);
    controls.has_binary64_values = row.has_binary64_values();
    if (controls.has_binary64_values) {
        controls.values64 = parameter_values::collect_binary64(row.parameter_count, authored);
    }
    // Extra words are planned only beyond 64 parameters, so for up to 64 the row asks for none.
    controls.extra_words = bit_mask::with_first_bits(row.extra_words, count);
    // Marks the smoothers active once the lists and the mask words have their final lengths.
    controls.activate_all();

    // 4. The kind's state, from the binary32 control values (none for the binary64-phase
    // oscillator, which reads its authored start phase).
    storage.state = NodeState::build_for_kind(node, sample_rate, controls.values, authored, seed,
                                              inputs, row.descriptor);

    // 5. The modulation overlay, when routes target the node.
    storage.overlay =
        EffectiveOverlay::build(node.modulation, catalog, sample_rate, row.modulation);
    return storage;
}

// Measures the control lists as they stand, so the result can be held against the row's plan. The
// kind's state and the modulation overlay are not part of it.
dsp_core::memory::StorageSize NodeStorage::controls_footprint() const noexcept {
    const SmootherStorage& c = controls;
    return {bytes_of(c.binary32) + bytes_of(c.binary64) + bytes_of(c.wide) + bytes_of(c.values) +
                bytes_of(c.values64) + bytes_of(c.extra_words),
            allocations_of(c.binary32) + allocations_of(c.binary64) + allocations_of(c.wide) +
                allocations_of(c.values) + allocations_of(c.values64) +
                allocations_of(c.extra_words)};
}

} // namespace synth_core::modular::nodes
