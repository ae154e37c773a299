/*
 * Turns a patch document into a program that a voice can run, by way of a series of steps that all
 * fill the same ModularProgram. Nodes are first laid out as rows in id order, and the id-to-row
 * map made there serves every later lookup. Cables, modulations and macros are then checked and
 * resolved to rows and slots, the rows are put in evaluation order, and cables become terms over
 * one flat signal vector. Tuning and assets follow, and the finished program moves into a shared
 * block. A step that fails ends the compile with its error, so no half-built program is returned.
 */
#include "synth_core/modular/compile/compile.hpp"

#include "synth_core/modular/compile/assets.hpp"
#include "synth_core/modular/compile/tuning.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/modular/storage/work_model.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <string>

namespace synth_core::modular::compile {

namespace {

using patch::NodeKindTag;
using patch::NumericPrecision;
using patch::ParameterValue;
using patch::SourceTransportError;
using storage::ModularProgram;

// A macro's rank becomes its slot, so slots run from 0 to 7. A patch with more macros is refused,
// not cut short.
constexpr std::size_t MAX_MACROS = 8;
// Frequency of key 69 in the equal-tempered table, and the value of reference_hz when the document
// gives none.
constexpr double STANDARD_REFERENCE_HZ = 440.0;

// The refusal shared by the structural checks here: repeated ids, cables to absent nodes or ports,
// unknown parameters, too many macros, cycles. It carries no text, so a caller can't tell these
// cases apart.
SourceTransportError invalid_shape() {
    SourceTransportError error;
    error.kind = SourceTransportError::Kind::StorageLayout;
    error.layout = dsp_core::memory::StorageLayoutError::InvalidShape;
    return error;
}

// The index of the asset a node reads in its document list: none for a node that reads none,
// an error naming the node and the asset when the list lacks it.
template <class List, class Id>
std::expected<uint32_t, SourceTransportError> asset_index(const List& list, Id id, const char* what,
                                                          const patch::PatchNode& node) {
    // A linear scan in which the first entry with the id wins. The position is what the program
    // stores, so the list must keep its order between here and the step that prepares the assets.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) {
            return static_cast<uint32_t>(i);
        }
    }
    std::string text = "node " + std::to_string(node.id.value) + " reads " + what + " " +
                       std::to_string(id.value) + ", which the patch does not hold";
    // The word passed as `what` also picks the error kind: "sample" gives InvalidSampledSource,
    // the other words a general patch error. Rewording it at the call site would change the kind
    // as well as the message.
    if (std::string_view(what) == "sample") {
        SourceTransportError error;
        error.kind = SourceTransportError::Kind::InvalidSampledSource;
        error.detail = std::move(text);
        return std::unexpected(std::move(error));
    }
    return std::unexpected(SourceTransportError::invalid_patch(std::move(text)));
}

// Two layers of result: the outer one carries a refusal, the inner one says whether the node reads
// an asset at all. A node without an asset therefore succeeds with an empty optional, which is
// different from an index of 0.
std::expected<std::optional<uint32_t>, SourceTransportError>
resolve_asset(const patch::PatchDocument& d, const patch::PatchNode& node) {
    const patch::NodeKind& kind = node.kind;
    switch (kind.tag()) {
    case NodeKindTag::Wavetable:
        return asset_index(d.wavetables, kind.wavetable_bank(), "wavetable", node);
    case NodeKindTag::SpectralMorph: {
        auto index = asset_index(d.spectra, kind.spectrum_bank(), "spectrum", node);
        if (!index) {
            return std::unexpected(index.error());
        }
        // Every frame the node morphs through must hold its partials.
        for (std::size_t f = 0; f < d.spectra[*index].frames.size(); ++f) {
            const std::size_t held = d.spectra[*index].frames[f].size();
            // Holding more partials than the node plays is accepted. A node with 64 partials is
            // refused at the first frame that holds 63 or fewer, and the message counts frames
            // from 0.
            if (held < kind.partials()) {
                SourceTransportError error;
                error.kind = SourceTransportError::Kind::InvalidSpectral;
                error.detail = "node " + std::to_string(node.id.value) + " plays " +
                               std::to_string(kind.partials()) + " partials but frame " +
                               std::to_string(f) + " of spectrum " +
                               std::to_string(kind.spectrum_bank().value) + " holds " +
                               std::to_string(held);
                return std::unexpected(std::move(error));
            }
        }
        return index;
    }
    case NodeKindTag::SamplePlayer:
    case NodeKindTag::Granular:
        return asset_index(d.samples, kind.sample(), "sample", node);
    default:
        return std::nullopt;
    }
}

// Input 0 of the pitched sources follows the voice's frequency; the gates latched at note
// start and the sample sources' gates follow the voice's gate; the sample sources' level
// inputs read 1; every other unconnected input reads 0.
uint8_t default_source(NodeKindTag tag, uint32_t input) noexcept {
    using nodes::DefaultSource;
    // Narrows the enumerator to the byte that lay_out_nodes stores as an input's default_kind.
    const auto code = [](DefaultSource source) { return static_cast<uint8_t>(source); };
    switch (tag) {
    case NodeKindTag::Oscillator:
    case NodeKindTag::SyncOscillator:
    case NodeKindTag::MultiWaveOscillator:
    case NodeKindTag::Unison:
    case NodeKindTag::FmOperator:
    case NodeKindTag::Wavetable:
        return code(input == 0 ? DefaultSource::Frequency : DefaultSource::Zero);
    // The sample sources' gates (5, 7) follow the voice's gate, so that a held note keeps a
    // cloud launching grains; their output is multiplied by a level input (8, 11), full when
    // unfed.
    case NodeKindTag::SamplePlayer:
        return code(input == 0   ? DefaultSource::Frequency
                    : input == 5 ? DefaultSource::Gate
                    : input == 8 ? DefaultSource::One
                                 : DefaultSource::Zero);
    case NodeKindTag::Granular:
        return code(input == 0    ? DefaultSource::Frequency
                    : input == 7  ? DefaultSource::Gate
                    : input == 11 ? DefaultSource::One
                                  : DefaultSource::Zero);
    case NodeKindTag::Additive:
    case NodeKindTag::SpectralMorph:
        return code(input == 0   ? DefaultSource::Frequency
                    : input == 4 ? DefaultSource::Gate
                                 : DefaultSource::Zero);
    case NodeKindTag::Envelope:
    case NodeKindTag::ContourEnvelope:
    case NodeKindTag::FunctionGenerator:
        return code(input == 0 ? DefaultSource::Gate : DefaultSource::Zero);
    default:
        return code(DefaultSource::Zero);
    }
}

// The column's value in its precision.
ParameterValue in_precision(double value, bool binary64) noexcept {
    // In the 32-bit column the value is rounded to float here, so 0.1 is held as about
    // 0.1000000015. The 64-bit column keeps the double unchanged.
    return binary64 ? ParameterValue::binary64(value)
                    : ParameterValue::binary32(static_cast<float>(value));
}

// Node rows by id: the row of `id`, or none.
struct Rows {
    // Maps a node id to its position in program.nodes. The positions go into cables, macros and
    // the evaluation order, so the rows must not be reordered once lay_out_nodes has filled this
    // map.
    std::map<uint32_t, uint32_t> by_id;
    std::optional<uint32_t> of(patch::NodeId id) const {
        const auto found = by_id.find(id.value);
        if (found == by_id.end()) {
            return std::nullopt;
        }
        return found->second;
    }
};

// The row and catalog slot a parameter key addresses.
std::optional<std::pair<uint32_t, uint64_t>>
resolve(const Rows& rows, const ModularProgram& program, const patch::ParameterKey& key) {
    // The slot is looked up by the kind already stored in the row, so lay_out_nodes must have run.
    // An unknown node and an unknown parameter both give an empty result, which the callers turn
    // into a refusal.
    const auto row = rows.of(key.node);
    if (!row) {
        return std::nullopt;
    }
    const auto slot = nodes::parameter_index(program.nodes[*row].compiled.kind, key.parameter);
    if (!slot) {
        return std::nullopt;
    }
    return std::pair{*row, static_cast<uint64_t>(*slot)};
}

// Builds one row per node in ascending id order, so the order of nodes in the document has no
// effect on the rows: ids 7, 2 and 5 get rows 2, 0 and 1. Cables are not looked at yet; this step
// sizes the inputs and numbers the outputs they will refer to.
std::expected<void, SourceTransportError> lay_out_nodes(const patch::PatchDocument& d,
                                                        ModularProgram& program, Rows& rows) {
    // Pointers into d.nodes avoid copying the nodes for the sort; they hold as long as the
    // document is not changed during this function.
    std::vector<const patch::PatchNode*> sorted;
    sorted.reserve(d.nodes.size());
    for (const patch::PatchNode& node : d.nodes) {
        sorted.push_back(&node);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->id < b->id; });
    const bool binary64_column = d.parameter_precision == NumericPrecision::Binary64;
    // The next free slot in the signal vector. Nodes with 1, 1 and 7 outputs get offsets 0, 1 and
    // 2, and the node after them starts at 9.
    uint32_t offset = 0;
    for (const patch::PatchNode* node : sorted) {
        // The row is the current size, which is right because the entry is appended at the end of
        // the same pass.
        const auto row = static_cast<uint32_t>(program.nodes.size());
        // The insertion fails when the id is already in the map, which is how two nodes with one
        // id are refused.
        if (!rows.by_id.emplace(node->id.value, row).second) {
            return std::unexpected(invalid_shape());
        }
        const auto asset = resolve_asset(d, *node);
        if (!asset) {
            return std::unexpected(asset.error());
        }
        storage::ProgramNode entry;
        entry.id = node->id.value;
        nodes::CompiledNode& c = entry.compiled;
        c.kind = node->kind;
        // Signal and parameter precision are set for the whole document, while the laws below them
        // come from the node itself.
        c.laws.signal_law = d.signal_precision;
        c.laws.parameter_law = d.parameter_precision;
        c.laws.fm_numerics = node->fm_numerics;
        c.laws.source_law = node->phase_source_law;
        c.laws.lfo_phase_law = node->lfo_phase_law;
        c.laws.envelope_law = node->envelope_law;
        c.laws.filter_numerics = node->filter_numerics;
        c.laws.function_numerics = node->function_numerics;
        c.laws.oscillator_law_code = nodes::oscillator_law_code(
            node->oscillator_phase_law, node->oscillator_tuning_law, node->oscillator_precision);
        const PortCounts ports = port_counts(node->kind);
        c.input_count = ports.inputs;
        c.output_offset = offset;
        c.output_count = ports.outputs;
        offset += ports.outputs;
        c.sync_filter = node->sync_filter.value_or(patch::SyncFilter::Triangle);
        // A node without its own identity uses its id. Ids are unique here, so two such nodes get
        // different identities, and renumbering a node changes the one it falls back on.
        c.stochastic_identity = node->stochastic_identity.value_or(node->id.value);
        // The flag tells a real index 0 from the 0 that stands in when the node reads no asset.
        c.asset_resolved = asset->has_value();
        c.asset_index = asset->value_or(0);
        // One empty cable list per input. The connect step indexes this vector by port after
        // checking the port against input_count, so the two sizes must agree.
        c.inputs.resize(ports.inputs);
        c.parameter_precision = binary64_column ? patch::ParameterPrecision::Binary64
                                                : patch::ParameterPrecision::Binary32;
        c.wide_expressions = d.target_precision == NumericPrecision::Binary64;
        std::vector<storage::ProgramInput> defaults(ports.inputs);
        // A default is recorded for each input, cabled or not, because the cables are not known
        // yet. attach_terms later keeps it beside the terms.
        for (uint32_t input = 0; input < ports.inputs; ++input) {
            defaults[input].default_kind = default_source(node->kind.tag(), input);
        }
        entry.inputs = storage::ProgramInputs(std::move(defaults));

        const auto catalog = nodes::parameter_catalog(node->kind);
        // The values start as the catalog defaults in catalog order, so a parameter index is also
        // an index into entry.values. Authored values then overwrite their slots.
        for (const nodes::ParameterDescriptor& slot : catalog) {
            entry.values.push_back(in_precision(slot.default_value, binary64_column));
        }
        entry.stored_parameter_count = catalog.size();
        bool all_found = true;
        // The authored parameters are a variant, and the generic lambda handles whichever list it
        // holds. Each value is widened to double and then brought to the column's precision, so
        // both paths share one conversion.
        std::visit(
            [&](const auto& authored) {
                for (const auto& [id, value] : authored) {
                    const auto slot = nodes::parameter_index(node->kind, id);
                    if (!slot) {
                        // A return here leaves just the lambda, so the flag carries the failure
                        // out to the enclosing function.
                        all_found = false;
                        return;
                    }
                    entry.values[*slot] = in_precision(static_cast<double>(value), binary64_column);
                }
            },
            node->parameters);
        if (!all_found) {
            return std::unexpected(invalid_shape());
        }
        program.nodes.push_back(std::move(entry));
    }
    // After the loop the offset equals the sum of all output counts, which is the length of the
    // signal vector.
    program.carrier_signals = offset;
    // The widest node decides this figure: nodes with 4, 12 and 2 inputs give 12.
    for (const storage::ProgramNode& node : program.nodes) {
        program.carrier_inputs =
            std::max<uint64_t>(program.carrier_inputs, node.compiled.input_count);
    }
    return {};
}

// A musical clock renders its sine and cosine outputs (2 and 3) only when something reads
// one of them.
void mark_clock_use(nodes::CompiledNode& source, uint8_t port) noexcept {
    // The flag is set and not cleared, so one reader among many is enough. The connect step calls
    // this for both cables and modulation routes.
    if (source.kind.tag() == NodeKindTag::MusicalClock && (port == 2 || port == 3)) {
        source.quadrature = true;
    }
}

// Checks each connection against the rows and port counts set by lay_out_nodes, then stores the
// cables on the node that reads them. The first bad connection ends the step.
std::expected<void, SourceTransportError> connect(const patch::PatchDocument& d, const Rows& rows,
                                                  ModularProgram& program) {
    for (const patch::Cable& cable : d.cables) {
        const auto from = rows.of(cable.from.node);
        const auto to = rows.of(cable.to.node);
        if (!from || !to || cable.from.port >= program.nodes[*from].compiled.output_count ||
            cable.to.port >= program.nodes[*to].compiled.input_count) {
            return std::unexpected(invalid_shape());
        }
        // Cables are appended in document order, and several may feed one input. The source is
        // kept as row and port, since the slot in the signal vector is worked out later by
        // attach_terms.
        program.nodes[*to].compiled.inputs[cable.to.port].push_back(
            {*from, cable.from.port, static_cast<float>(cable.scale.as_binary64()),
             static_cast<float>(cable.offset.as_binary64())});
        mark_clock_use(program.nodes[*from].compiled, cable.from.port);
    }
    // A modulation route is validated and raises two counts on the node it targets, but adds
    // nothing to that node's input cables. It therefore has no influence on the evaluation order.
    for (const patch::Modulation& route : d.modulations) {
        const auto from = rows.of(route.from.node);
        const auto target = resolve(rows, program, route.target);
        if (!from || !target || route.from.port >= program.nodes[*from].compiled.output_count) {
            return std::unexpected(invalid_shape());
        }
        nodes::CompiledNode& node = program.nodes[target->first].compiled;
        node.direct_targets += 1;
        node.expressions += 1;
        mark_clock_use(program.nodes[*from].compiled, route.from.port);
    }
    // A step sequencer steps on its clock input when a cable feeds it, else on its own rate.
    for (storage::ProgramNode& node : program.nodes) {
        if (node.compiled.kind.tag() == NodeKindTag::StepSequencer) {
            // Reading the first input needs no size check, because a step sequencer has two inputs
            // in port_counts. The loop must come after the cables have been stored.
            node.compiled.external_clock = node.compiled.inputs[0].empty() ? 0 : 1;
        }
    }
    return {};
}

// Each input's cables as terms over the signal vector (the source node's first output slot
// plus the output), next to the default source it reads without them.
void attach_terms(ModularProgram& program) {
    // Needs the offsets from lay_out_nodes and the cables from the connect step. Running it twice
    // would append every term a second time.
    for (storage::ProgramNode& node : program.nodes) {
        // The inputs are copied out, extended and put back as a new object, which keeps the
        // default kinds set during layout.
        const auto current = node.inputs.inputs();
        std::vector<storage::ProgramInput> inputs(current.begin(), current.end());
        // Taking the larger size means the resize can add entries but can't drop one that holds a
        // default.
        inputs.resize(std::max<std::size_t>(inputs.size(), node.compiled.inputs.size()));
        for (std::size_t input = 0; input < node.compiled.inputs.size(); ++input) {
            for (const nodes::InputConnection& cable : node.compiled.inputs[input]) {
                nodes::CompiledTerm term;
                term.gain = cable.scale;
                term.gain64 = cable.scale;
                term.offset = cable.offset;
                term.offset64 = cable.offset;
                // A source with offset 9 read at output 3 becomes slot 12. One operand is widened
                // to 64 bits first, so the sum can't wrap at 32 bits.
                term.source = uint64_t{program.nodes[cable.source_node].compiled.output_offset} +
                              cable.source_output;
                inputs[input].terms.push_back(term);
            }
        }
        node.inputs = storage::ProgramInputs(std::move(inputs));
    }
}

// Kahn's order over the cables, the lowest ready row first. A unit delay's output is its
// previous frame's value, so cables into and out of unit delays order nothing, and the unit
// delays themselves are published by the voice after the walk.
std::expected<void, SourceTransportError> order_rows(ModularProgram& program) {
    const std::size_t n = program.nodes.size();
    const auto delay = [&](std::size_t row) {
        return program.nodes[row].compiled.kind.tag() == NodeKindTag::UnitDelay;
    };
    // Counts cables, not distinct sources. Two cables from one row add two here and two entries in
    // its `next` list, so the count still comes down to zero.
    std::vector<uint32_t> pending(n, 0);
    std::vector<std::vector<uint32_t>> next(n);
    for (std::size_t row = 0; row < n; ++row) {
        // Delay rows are collected in ascending order and take no part in the counting below, so
        // evaluation_order doesn't contain them.
        if (delay(row)) {
            program.unit_delays.push_back(static_cast<uint32_t>(row));
            continue;
        }
        for (const auto& input : program.nodes[row].compiled.inputs) {
            for (const nodes::InputConnection& connection : input) {
                if (!delay(connection.source_node)) {
                    next[connection.source_node].push_back(static_cast<uint32_t>(row));
                    ++pending[row];
                }
            }
        }
    }
    // std::greater turns the queue into a min-heap, which makes the order the same on each
    // compile. With three rows and one cable from row 2 into row 0, rows 1 and 2 start ready and
    // the result is 1, 2, 0.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ready;
    for (std::size_t row = 0; row < n; ++row) {
        if (!delay(row) && pending[row] == 0) {
            ready.push(static_cast<uint32_t>(row));
        }
    }
    while (!ready.empty()) {
        const uint32_t row = ready.top();
        ready.pop();
        program.evaluation_order.push_back(row);
        for (const uint32_t target : next[row]) {
            if (--pending[target] == 0) {
                ready.push(target);
            }
        }
    }
    // Rows on a cycle never reach a pending count of zero, so the total falls short of n. This
    // refuses feedback, including a node cabled to itself, unless a unit delay lies on the loop.
    if (program.evaluation_order.size() + program.unit_delays.size() != n) {
        return std::unexpected(invalid_shape());
    }
    return {};
}

// Slots follow the ascending macro ids, not the document order: macros with ids 9 and 4 get slots
// 1 and 0. Route targets are resolved to a row and a parameter slot, so no id lookup is left for
// later.
std::expected<void, SourceTransportError>
compile_macros(const patch::PatchDocument& d, const Rows& rows, ModularProgram& program) {
    if (d.macros.size() > MAX_MACROS) {
        return std::unexpected(invalid_shape());
    }
    std::vector<const patch::Macro*> sorted;
    for (const patch::Macro& macro : d.macros) {
        sorted.push_back(&macro);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->id < b->id; });
    for (std::size_t rank = 0; rank < sorted.size(); ++rank) {
        // Sorting has put equal ids side by side, so a comparison with the previous macro finds
        // every repeat.
        if (rank > 0 && sorted[rank]->id == sorted[rank - 1]->id) {
            return std::unexpected(invalid_shape());
        }
        laws::Macro macro;
        macro.id = sorted[rank]->id;
        macro.value = sorted[rank]->value;
        macro.slot = static_cast<uint8_t>(rank);
        for (const patch::MacroRoute& route : sorted[rank]->routes) {
            const auto target = resolve(rows, program, route.target);
            if (!target) {
                return std::unexpected(invalid_shape());
            }
            macro.routes.push_back({route.depth, target->first, target->second});
        }
        // The flag is set by compile_voice, which has to run before this step. With it, routes are
        // sorted by node and then parameter, and the stable sort leaves routes to the same target
        // in document order. Without it, the whole list stays in document order.
        if (program.mapping_binary64) {
            std::stable_sort(
                macro.routes.begin(), macro.routes.end(), [](const auto& a, const auto& b) {
                    return std::pair{a.node, a.parameter} < std::pair{b.node, b.parameter};
                });
        }
        program.macros.push_back(std::move(macro));
    }
    return {};
}

// The controls are stored as they stand and are not folded into the table. Each of the three
// branches sets the pitch mode and the key frequencies together.
std::expected<void, SourceTransportError> compile_tuning(const patch::PatchDocument& d,
                                                         ModularProgram& program) {
    using Tuning = patch::TuningDocument;
    program.transpose = d.tuning_controls.transpose_semitones;
    program.fine_tune = d.tuning_controls.fine_cents;
    program.reference_frequency = d.tuning_controls.reference_hz;
    program.reference_hz = d.tuning_controls.reference_hz.value_or(STANDARD_REFERENCE_HZ);
    if (const auto* scale = std::get_if<Tuning::Scale>(&d.tuning.value)) {
        auto table = scale_key_table(*scale);
        if (!table) {
            return std::unexpected(table.error());
        }
        program.pitch_mode = storage::PitchMode::KeyTable;
        program.key_frequencies = *table;
        return {};
    }
    if (const auto* table = std::get_if<Tuning::KeyFrequencies>(&d.tuning.value)) {
        program.pitch_mode = storage::PitchMode::KeyTable;
        for (std::size_t key = 0; key < storage::KEY_TABLE_SIZE; ++key) {
            // The length is tested before the list is indexed, so a short list leaves the
            // remaining keys without a frequency. An absent, non-finite, zero or negative entry is
            // stored as 0 and doesn't fail the compile.
            const std::optional<double> hz =
                key < table->frequencies_hz.size() ? table->frequencies_hz[key] : std::nullopt;
            program.key_frequencies[key] = hz && std::isfinite(*hz) && *hz > 0.0 ? *hz : 0.0;
        }
        return {};
    }
    program.pitch_mode = storage::PitchMode::EqualTempered;
    for (std::size_t key = 0; key < storage::KEY_TABLE_SIZE; ++key) {
        // Twelve keys double the frequency: key 57 gives 220 Hz, key 69 gives 440 Hz and key 81
        // gives 880 Hz. The document's own reference is not applied here; it stays in
        // reference_hz.
        program.key_frequencies[key] =
            STANDARD_REFERENCE_HZ * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return {};
}

// Copies the settings that concern the whole patch. It runs before the other steps because
// compile_macros reads mapping_binary64 from the program.
void compile_voice(const patch::PatchDocument& d, ModularProgram& program) {
    program.voice_mode = d.play_mode;
    program.voice = d.voice;
    program.envelope_law = d.voice_envelope_law;
    program.quality = static_cast<uint8_t>(d.quality);
    program.precise_control = d.control_precision == patch::ControlPrecision::Precise;
    program.wide_carrier = d.signal_precision == NumericPrecision::Binary64;
    program.matrix_binary64 = d.parameter_precision == NumericPrecision::Binary64;
    program.mapping_binary64 = d.mapping_precision == NumericPrecision::Binary64;
    if (const auto* mono = std::get_if<patch::VoiceMode::Monophonic>(&d.play_mode.value)) {
        // For a monophonic patch the tag is the numeric value of the glide kind, so the enumerator
        // values are part of the program's format.
        program.compiled_voice_mode.tag = static_cast<uint32_t>(mono->config.glide.kind);
        program.compiled_voice_mode.rise = mono->config.glide.rise;
        program.compiled_voice_mode.fall = mono->config.glide.fall;
    } else {
        // Stands for every mode that isn't monophonic. A glide kind with the value 3 could not be
        // told apart from it by the tag.
        program.compiled_voice_mode.tag = 3;
    }
}

} // namespace

// Gives inputs first, then outputs. lay_out_nodes sizes rows and offsets from these counts and the
// connect step checks ports against them, so a changed count shifts the slots of all later rows
// and decides which cables are accepted.
PortCounts port_counts(const patch::NodeKind& kind) noexcept {
    const uint32_t n = kind.first();
    switch (kind.tag()) {
    case NodeKindTag::Performance:
        return {0, 8};
    case NodeKindTag::Oscillator:
    case NodeKindTag::FmOperator:
        return {4, 1};
    case NodeKindTag::SyncOscillator:
        return {12, 9};
    case NodeKindTag::MultiWaveOscillator:
        return {12, 11};
    case NodeKindTag::Wavefolder:
        return {6, 4};
    case NodeKindTag::CombResonator:
        return {9, 10};
    case NodeKindTag::Unison:
        // The output count grows with the oscillators: 7 of them give 9 outputs.
        return {6, static_cast<uint32_t>(kind.oscillators()) + 2};
    case NodeKindTag::Additive:
    case NodeKindTag::Wavetable:
        return {5, 1};
    case NodeKindTag::Lfo:
    case NodeKindTag::Noise:
    case NodeKindTag::Constant:
        return {0, 1};
    case NodeKindTag::Envelope:
    case NodeKindTag::ContourEnvelope:
    case NodeKindTag::UnitDelay:
        return {1, 1};
    case NodeKindTag::Filter:
        return {3, 1};
    case NodeKindTag::StateVariableFilter:
        return {4, 7};
    case NodeKindTag::LadderFilter:
        return {4, 8};
    case NodeKindTag::FilterBank:
        return {18, 15};
    case NodeKindTag::Mixer:
        return {4, 1};
    case NodeKindTag::Vca:
    case NodeKindTag::Math:
    case NodeKindTag::SampleHold:
        return {2, 1};
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
        return {6, 3};
    case NodeKindTag::SampleHoldBank:
        // For n = 4 this gives 15 inputs and 18 outputs.
        return {3 + 3 * n, 2 + 4 * n};
    case NodeKindTag::TriggerDelay:
        return {2 + 3 * n, 2 + 3 * n};
    case NodeKindTag::Slew:
        return {6, 5};
    case NodeKindTag::StepSequencer:
        return {2, 2};
    case NodeKindTag::MusicalClock:
        return {0, 6};
    case NodeKindTag::SequentialSwitch:
        return {4 + n, 4 + n};
    case NodeKindTag::ControlSequencer:
        return {7 + n, 10 + n};
    case NodeKindTag::Output:
        return {2, 2};
    case NodeKindTag::FunctionGenerator:
        return {5, 9};
    case NodeKindTag::SpectralMorph:
        return {6, 1};
    case NodeKindTag::SamplePlayer:
        return {10, 4};
    case NodeKindTag::Granular:
        return {12, 5};
    }
    // The switch has no default, so a compiler with enum warnings turned on can point out a kind
    // that has no counts yet.
    return {};
}

// The steps run in an order set by what they read: voice flags and rows first, then connections,
// order and terms, then the figures derived from them. Given a null pool, the program is built
// without a reservation for its own block.
std::expected<dsp_core::memory::Shared<ModularProgram>, SourceTransportError>
compile_patch(const patch::PatchDocument& document, const dsp_core::memory::ResourcePool& pool) {
    auto normalised = document.validate();
    if (!normalised) {
        return std::unexpected(normalised.error());
    }
    // Refers into the validated result, which must stay alive to the end of the function. The
    // steps below read this document and not the argument.
    const patch::PatchDocument& d = *normalised;
    if (d.nodes.size() > storage::MAX_PROGRAM_NODES) {
        return std::unexpected(invalid_shape());
    }
    ModularProgram program;
    compile_voice(d, program);
    Rows rows;
    if (auto laid = lay_out_nodes(d, program, rows); !laid) {
        return std::unexpected(laid.error());
    }
    const auto output = rows.of(d.output);
    // The output id must name a row, and that row must be an Output node; any other kind is
    // refused.
    if (!output || program.nodes[*output].compiled.kind.tag() != NodeKindTag::Output) {
        return std::unexpected(invalid_shape());
    }
    program.output_node = *output;
    // Both steps have the same signature, so they can run from one list. Connections are checked
    // first, which decides the error reported when both would fail.
    for (auto step : {connect, compile_macros}) {
        if (auto done = step(d, rows, program); !done) {
            return std::unexpected(done.error());
        }
    }
    if (auto ordered = order_rows(program); !ordered) {
        return std::unexpected(ordered.error());
    }
    attach_terms(program);
    program.work = storage::voice_frame_work(program);
    // The snapshot size is computed from the work figure stored just before, so these two
    // assignments can't swap.
    program.snapshot = storage::snapshot_bytes(*program.work);
    if (auto tuned = compile_tuning(d, program); !tuned) {
        return std::unexpected(tuned.error());
    }
    // The assets last: everything cheaper to refuse has been checked.
    auto assets = prepare_assets(d, pool);
    if (!assets) {
        return std::unexpected(assets.error());
    }
    program.wavetables = std::move(assets->wavetables);
    program.templates = std::move(assets->templates);
    // The count is read from the program, since the list in `assets` has just been moved from.
    program.template_count = program.templates.size();
    program.spectra = std::move(assets->spectra);
    program.samples = std::move(assets->samples);
    program.asset_admissions = std::move(assets->admissions);
    // Keeps a copy of the document as the caller passed it, not the validated one that the steps
    // worked on.
    program.document = std::make_shared<const patch::PatchDocument>(document);

    std::optional<dsp_core::memory::Reservation> backing;
    if (!pool.is_null()) {
        // The size belongs to the block type and doesn't depend on this program's contents. The
        // reservation moves into the shared block with the program, and a refusal by the pool ends
        // the compile.
        auto reserved = pool.reserve(dsp_core::memory::Shared<ModularProgram>::block_size());
        if (!reserved) {
            return std::unexpected(SourceTransportError::resource_refusal(reserved.error()));
        }
        backing = std::move(*reserved);
    }
    return dsp_core::memory::Shared<ModularProgram>::create(std::move(backing), std::move(program));
}

} // namespace synth_core::modular::compile
