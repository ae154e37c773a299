/*
 * Estimates the work one voice does for one output frame and turns the counters into bytes.
 * voice_frame_work counts a single graph sample, using add_kind_steps for what depends on the
 * node's kind, and then scales by the quality factor. Counts are added with saturation, so a huge
 * program stays at the maximum and doesn't wrap to a small cost.
 */
#include "synth_core/modular/storage/work_model.hpp"

#include "base_core/arith.hpp"

namespace synth_core::modular::storage {

namespace {

using engine::budget::GraphWork;
using engine::budget::GraphWorkDimension;
using patch::NodeKindTag;

void add(GraphWork& work, GraphWorkDimension dimension, uint64_t count) noexcept {
    work[dimension] = base_core::saturating_add(work[dimension], count);
}

} // namespace

void add_kind_steps(const nodes::CompiledNode& node, GraphWork& work) noexcept {
    using D = GraphWorkDimension;
    // This step comes on top of the step for the node's kind, so one node can add to both
    // counters.
    if (node.laws.source_law != patch::PhaseSourceLaw::LegacyPoint) {
        add(work, D::MomentSteps, 1);
    }
    switch (node.kind.tag()) {
    case NodeKindTag::Filter:
    case NodeKindTag::StateVariableFilter:
    case NodeKindTag::FilterBank:
        add(work, D::SvfSteps, 1);
        break;
    case NodeKindTag::LadderFilter:
        add(work, D::LadderSteps, 1);
        break;
    case NodeKindTag::FmOperator:
        add(work, D::FmSteps, 1);
        break;
    case NodeKindTag::Wavetable:
        add(work, D::WavetableSteps, 1);
        break;
    case NodeKindTag::Additive:
        add(work, D::AdditiveSteps, 1);
        break;
    case NodeKindTag::Envelope:
    case NodeKindTag::ContourEnvelope:
    case NodeKindTag::FunctionGenerator:
        add(work, D::EnvelopeSteps, 1);
        break;
    case NodeKindTag::SpectralMorph:
        add(work, D::MorphSteps, 1);
        break;
    case NodeKindTag::SamplePlayer:
        add(work, D::SampleSteps, 1);
        break;
    case NodeKindTag::Granular:
        add(work, D::GrainSteps, 1);
        break;
    case NodeKindTag::Unison:
        // Unison is charged per oscillator: 7 oscillators add 7 steps.
        add(work, D::UnisonSteps, node.kind.oscillators());
        break;
    case NodeKindTag::Slew:
        add(work, D::SlewSteps, 1);
        break;
    case NodeKindTag::Noise:
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
        add(work, D::NoiseSteps, 1);
        break;
    // Other kinds add no step of their own; voice_frame_work still counts their evaluation and
    // parameter slots.
    default:
        break;
    }
}

GraphWork voice_frame_work(const ModularProgram& program) noexcept {
    using D = GraphWorkDimension;
    GraphWork graph_frame;
    graph_frame[D::GraphSamples] = 1;
    // Node work follows the evaluation order, so a node listed twice is charged twice and an
    // unlisted one not at all.
    for (const uint32_t index : program.evaluation_order) {
        const ProgramNode& node = program.nodes[index];
        add(graph_frame, D::NodeEvaluations, 1);
        add(graph_frame, D::ParameterSlots, node.stored_parameter_count);
        add_kind_steps(node.compiled, graph_frame);
    }
    // Cables are counted over all nodes, whether or not the evaluation order lists them.
    for (const ProgramNode& node : program.nodes) {
        for (const ProgramInput& input : node.inputs.inputs()) {
            add(graph_frame, D::CableEvaluations, input.terms.size());
        }
    }
    return graph_frame.scaled(program.quality_factor());
}

std::array<uint8_t, PROGRAM_SNAPSHOT_BYTES> snapshot_bytes(const GraphWork& work) noexcept {
    std::array<uint8_t, PROGRAM_SNAPSHOT_BYTES> bytes{};
    for (std::size_t d = 0; d < work.counters.size(); ++d) {
        for (std::size_t b = 0; b < 8; ++b) {
            // Each counter takes 8 bytes, lowest byte first, whatever the machine's byte order. A
            // counter of 0x0102 becomes 02, 01 and six zeros.
            bytes[d * 8 + b] = static_cast<uint8_t>(work.counters[d] >> (8 * b));
        }
    }
    return bytes;
}

} // namespace synth_core::modular::storage
