/*
 * Builds complete voices from a compiled program, its storage plan and the prepared resources.
 * VoiceSetup first derives the rates, offsets and coefficients; ModularVoice::create then builds
 * the nodes, sizes the signal lists from the plan and adds the optional wide carrier, history and
 * glide. NodeStates::build gives each node its starting values, resources and seed. Mismatches
 * between plan and program are caught by checks during construction, and build_all repeats the
 * work with one program handle per voice.
 */
#include "synth_core/modular/runtime/modular_voice.hpp"

#include "synth_core/modular/runtime/state/timing.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::runtime {

// The voice bank's plan counts each voice at this size.
static_assert(sizeof(ModularVoice) == storage::MODULAR_VOICE_BYTES);

VoiceSetup VoiceSetup::create(const storage::ModularProgram& program, float sample_rate,
                              float graph_rate, bool wide_carrier) noexcept {
    VoiceSetup v;
    v.output_rate = sample_rate;
    v.graph_rate = graph_rate;
    const bool finite = std::isfinite(sample_rate);
    // The voice rate has a floor but no ceiling, while the transport rate below is also capped at
    // 384000 and rounded to a whole number. A rate that is not finite becomes 48000 in both.
    v.voice_rate = finite ? std::max(sample_rate, 8000.0f) : 48000.0f;
    const double base =
        finite ? std::round(std::clamp(double{sample_rate}, 8000.0, 384000.0)) : 48000.0;
    // The transport counts at the oversampled rate: 44100 with a quality factor of 2 gives 88200.
    v.transport_rate = base * static_cast<double>(program.quality_factor());

    const patch::VoiceEnvelope& e = program.voice.envelope;
    v.envelope = envelope::AdsrEnvelope::create(
        v.voice_rate, envelope::AdsrSettings{e.attack_ms, e.decay_ms, e.sustain, e.release_ms},
        program.envelope_law == patch::LawAccuracy::Accurate);

    const double reference = program.reference_frequency.value_or(program.reference_hz);
    // The offset is in semitones, with fine_tune in cents. A fine_tune of 50 and a transpose of
    // -12 give -11.5 when the two references agree; a doubled reference adds 12.
    v.pitch_offset = double{program.fine_tune} / 100.0 + double{program.transpose} +
                     12.0 * std::log2(reference / program.reference_hz);
    // Key table mode keeps the offset path active even when the offset itself is zero.
    v.pitch_offset_active =
        v.pitch_offset != 0.0 || program.pitch_mode == storage::PitchMode::KeyTable;

    // A wide carrier has a glide of its own inside its pitch state, so this one stays empty for
    // such a voice.
    if (!wide_carrier) {
        const storage::CompiledVoiceMode& mode = program.compiled_voice_mode;
        v.glide = build_voice_glide(mode.tag, mode.rise, mode.fall, mode.configuration, graph_rate);
    }
    for (const storage::ProgramNode& node : program.nodes) {
        v.has_musical_clock =
            v.has_musical_clock || node.compiled.kind.tag() == patch::NodeKindTag::MusicalClock;
    }
    v.pitch_offset_smoother =
        filter_core::smoothing::SmoothedParameter::create(v.pitch_offset, 5.0, graph_rate);

    // std::fmax returns the other operand when one is NaN, so k is at least 0.01. At 48000 k is
    // 480 and the coefficient is about 0.00208.
    const float k = std::fmax(sample_rate, 1.0f) * 0.01f;
    v.frame_smoothing = k <= 1.1920929e-7f ? 1.0f : 1.0f - std::exp(-1.0f / k);
    // Over 3 ms of the voice rate: a rate that is not finite or not positive would never fade.
    v.fade_coefficient = std::exp(-6.9077554f / (0.003f * v.voice_rate));
    return v;
}

} // namespace synth_core::modular::runtime

namespace synth_core::modular::runtime {

namespace {

// The node's starting values: its row of the instrument's parameters, or its authored column.
std::span<const patch::ParameterValue> node_values(const NodeBuildContext& context,
                                                   std::size_t node,
                                                   std::vector<patch::ParameterValue>& scratch) {
    const storage::ProgramNode& row = context.program.nodes[node];
    const storage::ParameterMatrix* matrix = context.build.parameters;
    if (matrix == nullptr) {
        return row.values;
    }
    base_core::check(node < matrix->rows.size(), "compiled matrix row");
    const storage::MatrixRow& values = matrix->rows[node];
    // The returned span points into scratch, so it holds only until the next call with the same
    // scratch. Without a matrix it points into the program's own row instead.
    scratch.clear();
    for (std::size_t slot = 0; slot < values.size(); ++slot) {
        scratch.push_back(values.at(slot));
    }
    return scratch;
}

nodes::NodeConstructionInputs construction_inputs(const NodeBuildContext& context, std::size_t node,
                                                  const nodes::NodeStorageRow& row) {
    const storage::ModularProgram& program = context.program;
    const nodes::PreparedResources& resources = context.resources;
    nodes::NodeConstructionInputs inputs;
    inputs.samples = program.samples;
    inputs.wavetables = program.wavetables;
    inputs.spectra = program.spectra;
    inputs.resources = &resources;
    // The resource lists may be shorter than the node list; a node beyond their end simply gets no
    // entry.
    if (node < resources.grain_windows.size()) {
        inputs.grain_window = &resources.grain_windows[node];
    }
    // A layout that exists but is marked as not present is left out as well.
    if (node < resources.comb_layouts.size() && resources.comb_layouts[node].present != 0) {
        inputs.comb_layout = resources.comb_layouts[node];
    }
    // The first layout word is used as a table index only for wavetable nodes, so the kind is
    // tested before the lookup.
    const uint64_t table = row.descriptor.layout[0];
    if (row.descriptor.kind == nodes::CompiledNodeKind::Wavetable &&
        table < resources.template_items.size()) {
        inputs.template_item = &resources.template_items[table];
    }
    return inputs;
}

// The plan counts arrays in bytes; these hold 4-byte values.
std::size_t binary32_count(const storage::StorageSize& size) noexcept {
    // The division drops any remainder: 1024 bytes give 256 values.
    return static_cast<std::size_t>(size.bytes / sizeof(float));
}

} // namespace

std::vector<nodes::NodeStorage>
NodeStates::build(std::size_t count, std::span<const std::optional<nodes::NodeStorageRow>> rows,
                  const NodeBuildContext& context) {
    // The plan must supply a storage row for each node, and the program a compiled row, before
    // anything is built; extra rows are ignored.
    base_core::check(count <= storage::MAX_PROGRAM_NODES && count <= rows.size(),
                     "a voice holds at most 128 node storage rows");
    base_core::check(count <= context.program.nodes.size(), "compiled node storage row");
    std::vector<nodes::NodeStorage> states;
    states.reserve(count);
    std::vector<patch::ParameterValue> scratch;
    for (std::size_t i = 0; i < count; ++i) {
        base_core::check(rows[i].has_value(), "compiled node storage row");
        const storage::ProgramNode& node = context.program.nodes[i];
        // The seed combines the voice index with the node's stochastic identity, so it depends on
        // which voice is being built and not on the node alone.
        const uint32_t seed = nodes::node_seed(static_cast<uint32_t>(context.voice_index),
                                               node.compiled.stochastic_identity);
        // One scratch vector serves all nodes and is refilled on each pass, so the values given to
        // one node must be consumed before the next is built.
        states.push_back(nodes::NodeStorage::build_node(
            node.compiled, context.graph_rate, seed, node_values(context, i, scratch),
            construction_inputs(context, i, *rows[i]), *rows[i]));
    }
    return states;
}

// Everything that depends on the plan is taken from it and not worked out again, so plan, program
// and resources have to belong together. The graph runs at the resources' internal rate, while the
// envelope uses the voice rate derived from sample_rate.
ModularVoice ModularVoice::create(dsp_core::memory::Shared<storage::ModularProgram> program_handle,
                                  float sample_rate, uint64_t voice_index,
                                  const VoiceBuildContext& context,
                                  const nodes::PreparedResources& resources,
                                  const storage::VoiceStoragePlan& plan) {
    const storage::ModularProgram& program = *program_handle;
    const float graph_rate = resources.internal_rate;
    // A wide carrier size other than the empty one in the plan is what makes this a carried voice;
    // the glide, the carrier and the performance signals all follow this one flag.
    const bool carried = plan.wide_carrier != storage::StorageSize{};
    const VoiceSetup setup = VoiceSetup::create(program, sample_rate, graph_rate, carried);

    ModularVoice voice;
    voice.transport.sample_rate = setup.transport_rate;
    voice.envelope = setup.envelope;

    // The nodes and the binary32 signal and input lists.
    base_core::check(plan.node_count == program.nodes.size(), "voice plan node count");
    voice.nodes = NodeStates::build(
        program.nodes.size(), plan.rows,
        NodeBuildContext{program, voice_index, graph_rate, context, resources, plan});
    voice.signals.assign(binary32_count(plan.carrier_signals), 0.0f);
    voice.input_scratch.assign(binary32_count(plan.carrier_inputs), 0.0f);

    if (carried) {
        base_core::check(program.wide_carrier, "compiled wide carrier domain");
        voice.wide_carrier = WideCarrier::create(program, plan, graph_rate);
    }
    // Only a timed plan gets a history ring, and its lengths come from the plan while its timing
    // comes from the program's transport.
    if (plan.timed) {
        base_core::check(program.transport.has_value(), "compiled transport metadata");
        voice.history =
            VoiceTiming::create_ring(*program.transport, plan.ring_total, plan.ring_section);
    }
    voice.graph_return =
        GraphReturn::create(program.quality, resources, ReturnLayout::for_program(program));

    voice.pitch_offset = setup.pitch_offset;
    voice.pitch_offset_active = setup.pitch_offset_active;
    if (setup.glide) {
        // The glide sits behind a pointer, so a null pointer is how a voice without glide is
        // recognised later.
        voice.glide = std::make_unique<VoiceGlide>(*setup.glide);
    }
    voice.performance = performance::PerformanceSignals::create(graph_rate);
    voice.performance.wide_carried = carried;
    voice.has_musical_clock = setup.has_musical_clock;
    // The voice takes its own handle on the resources' owner in addition to the one held by the
    // caller.
    voice.resources = resources.owner.clone();
    voice.pitch_offset_smoother = setup.pitch_offset_smoother;

    const patch::VoiceEnvelope& e = program.voice.envelope;
    voice.envelope_settings = {e.attack_ms, e.decay_ms, e.sustain, e.release_ms};
    voice.velocity_sensitivity_setting = program.voice.velocity_amount;
    voice.level_setting = program.voice.gain;
    voice.output_rate = sample_rate;
    voice.graph_rate = graph_rate;
    // Current and target begin at the same value, so a new voice does not ramp up from zero.
    voice.level = {voice.level_setting, voice.level_setting, setup.frame_smoothing};
    voice.velocity_sensitivity = {voice.velocity_sensitivity_setting,
                                  voice.velocity_sensitivity_setting, setup.frame_smoothing};
    voice.fade_coefficient = setup.fade_coefficient;
    // The handle itself moves into the voice, so no further clone is needed; the code above reads
    // the program through a plain reference.
    voice.program = std::move(program_handle);
    return voice;
}

std::vector<ModularVoice> ModularVoice::build_all(
    std::size_t count, const dsp_core::memory::Shared<storage::ModularProgram>& program,
    float sample_rate, const VoiceBuildContext& context, const nodes::PreparedResources& resources,
    const storage::VoiceStoragePlan& plan) {
    std::vector<ModularVoice> voices;
    voices.reserve(count);
    // The loop index becomes the voice index and so feeds the node seeds, which ties each voice's
    // seeds to its place in the vector.
    for (std::size_t i = 0; i < count; ++i) {
        voices.push_back(create(program.clone(), sample_rate, i, context, resources, plan));
    }
    return voices;
}

} // namespace synth_core::modular::runtime
