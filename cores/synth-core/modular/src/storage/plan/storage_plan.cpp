/*
 * Works out how many bytes and allocations a modular program needs, and builds the parameter
 * matrices that its row layouts describe. VoiceStoragePlan::compute sizes one voice, multiplies by
 * the voice count and adds the shared tables; StorageRecipe::build puts the resource plan on top.
 * Sums run through Total, and an overflow ends as an error, not as a wrapped size. Matrices are
 * made in two stages from the plan's layouts: the initial matrix holds constrained authored
 * values, and the effective matrix applies macros to the initial one, so the initial one must
 * exist first.
 */
#include "synth_core/modular/storage/plan/storage_plan.hpp"

#include "synth_core/modular/laws/routes/macro_routes.hpp"
#include "synth_core/modular/nodes/adapters/return_decimation.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/storage/construction/construction.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include "dsp_core/memory/shared.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include <variant>

namespace synth_core::modular::storage {

namespace {

using nodes::counted_vector_bytes;

// Running sums of bytes and allocations that remember an overflow.
struct Total {
    uint64_t bytes = 0;
    uint64_t allocations = 0;
    bool overflow = false;

    Total& add(StorageSize size) noexcept {
        // The || chain stops at the first overflow, and later calls leave the sums alone. After an
        // overflow the sums are meaningless, so callers test the flag before they use size().
        overflow = overflow || __builtin_add_overflow(bytes, size.bytes, &bytes) ||
                   __builtin_add_overflow(allocations, size.allocations, &allocations);
        return *this;
    }
    Total& add_bytes(uint64_t amount) noexcept { return add({amount, 0}); }
    // `count` elements of `size` bytes in one allocation when there are any.
    Total& add_array(uint64_t count, uint64_t size) noexcept {
        const auto array = counted_vector_bytes(count, size);
        if (!array) {
            overflow = true;
            return *this;
        }
        // An empty array costs no allocation, which is why the count depends on the byte size.
        return add({*array, *array > 0 ? 1u : 0u});
    }
    StorageSize size() const noexcept { return {bytes, allocations}; }
};

// Follows the same rule as Total::add_array, but reports overflow as nullopt, for sizes the plan
// stores as separate fields.
std::optional<StorageSize> array_size(uint64_t count, uint64_t size) noexcept {
    const auto bytes = counted_vector_bytes(count, size);
    if (!bytes) {
        return std::nullopt;
    }
    return StorageSize{*bytes, *bytes > 0 ? 1u : 0u};
}

std::optional<uint64_t> times(uint64_t a, uint64_t b) noexcept {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::nullopt;
    }
    return product;
}

const ProgramNode& node_at(const ModularProgram& program, std::size_t node) {
    base_core::check(node < program.nodes.size(), "compiled matrix row");
    return program.nodes[node];
}

// Checks the whole count once, so callers can index the returned catalog with any slot below it.
std::span<const nodes::ParameterDescriptor> catalog_of(const ProgramNode& node, std::size_t count) {
    const auto catalog = nodes::parameter_catalog(node.compiled.kind);
    base_core::check(count <= catalog.size(), "parameter catalog has an entry for every slot");
    return catalog;
}

patch::ParameterValue authored(const ProgramNode& node, std::size_t slot) {
    base_core::check(slot < node.values.size(), "authored parameter column covers its count");
    return node.values[slot];
}

} // namespace

float planned_output_rate(float sample_rate) noexcept {
    // This test has to come first because std::clamp would let a NaN through. Finite rates are
    // clamped and then rounded: 1000 becomes 8000, and 44100.4 becomes 44100.
    if (!std::isfinite(sample_rate)) {
        return 48000.0f;
    }
    return std::round(std::clamp(sample_rate, 8000.0f, 384000.0f));
}

std::expected<VoiceStoragePlan, StorageLayoutError>
VoiceStoragePlan::compute(const ModularProgram& program, float sample_rate, uint64_t voice_count,
                          const patch::VoiceMode& mode) noexcept {
    const auto overflow = [] { return std::unexpected(StorageLayoutError::CapacityOverflow); };
    VoiceStoragePlan plan;
    plan.sample_rate = planned_output_rate(sample_rate);
    plan.voice_mode = mode;
    plan.monophonic = !mode.is_polyphonic();
    // A monophonic program ignores the requested count. A polyphonic request of 0 is raised to 1,
    // so the later multiplications work with at least one voice.
    plan.voices = plan.monophonic ? 1 : std::clamp<uint64_t>(voice_count, 1, MAX_POLYPHONIC_VOICES);
    plan.voice_record_bytes = plan.voices * MODULAR_VOICE_BYTES;
    const uint64_t q = program.nodes.size();
    // The loops below index plan.rows and plan.layouts by node without a further check, so the
    // node count has to be bounded before them.
    if (q > MAX_PROGRAM_NODES) {
        return std::unexpected(StorageLayoutError::InvalidShape);
    }
    plan.node_count = q;
    plan.staged = program.has_staged_node();
    // Nodes are planned at the oversampled rate: 48000 with a quality factor of 2 gives 96000. The
    // output rate stays in sample_rate.
    plan.internal_rate = plan.sample_rate * static_cast<float>(program.quality_factor());

    // The carrier.
    const uint64_t a = program.carrier_signals;
    const uint64_t b = program.carrier_inputs;
    const uint64_t k = program.timing ? program.timing->entries : 0;
    const uint64_t s = program.timing ? program.timing->slots : 0;
    // The two carrier forms fill different plan fields. The wide form gathers everything,
    // including its monophonic part, into one size, while the other form keeps signals, inputs,
    // timing and glide apart.
    if (program.wide_carrier) {
        // One buffer is sized for the node with the largest wide_count, so the maximum is taken
        // here and not the sum.
        uint64_t widest = 0;
        for (const ProgramNode& node : program.nodes) {
            widest = std::max(widest, node.wide_count);
        }
        Total g;
        g.add_bytes(WIDE_CARRIER_BYTES);
        // Only bytes are added in this loop; the matching allocations are counted together below.
        // The input count appears twice because there are two arrays per input, with elements of 8
        // and 4 bytes.
        for (const auto& [count, size] :
             {std::pair<uint64_t, uint64_t>{a, 8}, {b, 8}, {b, 4}, {widest, 4}, {k, 8}}) {
            const auto bytes = counted_vector_bytes(count, size);
            if (!bytes) {
                return overflow();
            }
            g.add_bytes(*bytes);
        }
        if (plan.monophonic) {
            g.add_bytes(WIDE_MONO_BYTES);
        }
        // One allocation for the carrier itself plus one for each array that isn't empty. With a =
        // 3, b = 2, no wide node, no timing and several voices this is 1 + 1 + 2 = 4. A new array
        // in the list above needs a term here too.
        g.add({0, 1u + (a > 0) + 2u * (b > 0) + (widest > 0) + plan.monophonic + (k > 0)});
        if (g.overflow) {
            return overflow();
        }
        plan.wide_carrier = g.size();
        // The section is kept only when there are timing entries as well as a transport; otherwise
        // it is 0.
        const uint64_t section = k > 0 && program.transport ? program.transport->section : 0;
        plan.wide_shape = WideCarrierShape{a, b, widest, k, section};
    } else {
        const auto signals = array_size(a, 4);
        const auto inputs = array_size(b, 4);
        const auto timing = array_size(k, 4);
        if (!signals || !inputs || !timing) {
            return overflow();
        }
        plan.carrier_signals = *signals;
        plan.carrier_inputs = *inputs;
        plan.timing_entries = *timing;
        plan.timed = program.transport.has_value();
        plan.ring_total = k;
        plan.ring_section = program.transport ? program.transport->section : 0;
        if (plan.monophonic) {
            plan.mono_glide = {MONO_GLIDE_BYTES, 1};
        }
    }

    // The output area and the base parts.
    plan.output_area = program.has_phase_source()
                           ? StorageSize{RETURN_OUTPUT_BYTES + 4 * s, 1u + (s > 0)}
                           : STEREO_OUTPUT_SIZE;
    plan.node_records = {NODE_RUNTIME_BYTES * q, q > 0 ? 1u : 0u};
    // These parts don't depend on the kinds of the nodes. They are totalled with a check here, and
    // the result seeds the voice sum.
    const auto base = StorageSize::checked_total(plan.node_records, plan.carrier_signals,
                                                 plan.carrier_inputs, plan.output_area);
    if (!base) {
        return std::unexpected(base.error());
    }

    // The nodes, then the voice's other parts.
    Total voice;
    voice.add(*base);
    for (std::size_t i = 0; i < q; ++i) {
        // The row is planned at the internal rate, since the nodes run oversampled. Passing the
        // output rate would size rate-dependent storage for the wrong number of samples.
        auto row = nodes::NodeStorageRow::plan(program.nodes[i].compiled, plan.internal_rate,
                                               program.precise_control);
        if (!row) {
            return std::unexpected(row.error());
        }
        voice.add(row->total);
        plan.rows[i] = *row;
    }
    // Only one carrier form has been filled in. The wide form already contains its monophonic
    // bytes and timing entries, so it leaves mono_glide and timing_entries unassigned and they
    // aren't counted twice.
    voice.add(plan.timing_entries).add(plan.wide_carrier).add(plan.mono_glide);
    if (voice.overflow) {
        return overflow();
    }
    plan.per_voice = voice.size();

    // The matrices.
    const uint64_t width = program.matrix_binary64 ? 8 : 4;
    Total matrix;
    matrix.add({MATRIX_ROW_BYTES * q, q > 0 ? 1u : 0u});
    for (std::size_t i = 0; i < q; ++i) {
        const ProgramNode& node = program.nodes[i];
        const uint64_t p = nodes::parameter_catalog(node.compiled.kind).size();
        // The catalog and the stored count must agree, because the matrix builders use one slot
        // number to index both the descriptors and the authored values.
        if (p != node.stored_parameter_count) {
            return std::unexpected(StorageLayoutError::InvalidShape);
        }
        plan.layouts[i] = {program.matrix_binary64 ? RowPrecision::Binary64
                                                   : RowPrecision::Binary32,
                           p, p * width};
        // Each row that isn't empty is an allocation of its own beside the row table added above.
        // A binary32 row with 5 parameters has a layout of 5 * 4 = 20 bytes, and a binary64 row
        // has 40.
        matrix.add_array(p, width);
    }
    if (matrix.overflow) {
        return overflow();
    }
    plan.matrix_row_bytes = MATRIX_ROW_BYTES * q;
    plan.matrix = matrix.size();
    plan.node_table_bytes = NODE_TABLE_BYTES * q;
    plan.node_index_bytes = NODE_INDEX_BYTES * q;
    // The template count isn't limited here as the node count is, so its table size goes through
    // the checked multiplication.
    const auto templates = counted_vector_bytes(program.template_count, TEMPLATE_ENTRY_BYTES);
    if (!templates) {
        return overflow();
    }
    plan.template_table_bytes = *templates;

    // The voice bank.
    if (plan.monophonic) {
        plan.voice_bank = {MONO_BANK_BYTES, 1};
    } else {
        // The polyphonic bank takes its size from the voice pool's own layout, so the plan follows
        // that layout when it changes.
        const auto bank = voice::VoiceStorageLayout::of(plan.voices, MODULAR_VOICE_BYTES).total();
        if (!bank) {
            return std::unexpected(bank.error());
        }
        plan.voice_bank = *bank;
    }

    // The instrument, its cold twin and the total.
    const auto voices_bytes = times(plan.per_voice.bytes, plan.voices);
    const auto voices_allocations = times(plan.per_voice.allocations, plan.voices);
    if (!voices_bytes || !voices_allocations) {
        return overflow();
    }
    Total instrument;
    // The matrix is added twice because the initial and the effective matrix share the same
    // layouts. The node table and the node index are separate allocations, hence the 2 when there
    // are nodes.
    instrument.add({*voices_bytes, *voices_allocations})
        .add(plan.voice_bank)
        .add(plan.matrix)
        .add(plan.matrix)
        .add({plan.node_table_bytes + plan.node_index_bytes, q > 0 ? 2u : 0u})
        .add({plan.template_table_bytes, program.template_count > 0 ? 1u : 0u});
    // The twin is a full copy of the instrument's size plus one block store. It is computed even
    // for a program without a staged node, because StorageRecipe::build may still ask for it.
    Total twin = instrument;
    twin.add({STAGED_BLOCK_STORE_BYTES, 1});
    if (instrument.overflow || twin.overflow) {
        return overflow();
    }
    plan.instrument = instrument.size();
    plan.cold_twin = twin.size();
    // A staged program pays for the instrument and its twin. The twin includes the instrument's
    // size, so the total is twice the instrument plus the block store.
    if (plan.staged) {
        Total total = instrument;
        total.add(plan.cold_twin);
        if (total.overflow) {
            return overflow();
        }
        plan.total = total.size();
    } else {
        plan.total = plan.instrument;
    }
    return plan;
}

std::size_t MatrixRow::size() const noexcept {
    return std::visit([](const auto& v) { return v.size(); }, values);
}

// The returned value keeps the element type of the stored row, which lets require_binary32 notice
// a binary64 source.
patch::ParameterValue MatrixRow::at(std::size_t slot) const {
    base_core::check(slot < size(), "matrix row slot");
    return std::visit([&](const auto& v) { return patch::ParameterValue{v[slot]}; }, values);
}

namespace {

// Refuses a binary64 value instead of narrowing it. The check precedes std::get because a wrong
// alternative would throw, and a throw inside a noexcept function ends the program.
float require_binary32(patch::ParameterValue value) noexcept {
    base_core::check(value.precision() == patch::ParameterPrecision::Binary32,
                     "a binary32 matrix row holds binary32 values");
    return std::get<float>(value.value);
}

// Calls value(k) once per slot in ascending order. A double row widens what it gets, while a float
// row accepts binary32 values only, so precision is not lost silently.
template <class T, class Value> std::vector<T> row_values(std::size_t count, Value&& value) {
    std::vector<T> row;
    row.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        if constexpr (std::is_same_v<T, double>) {
            row.push_back(value(k).as_binary64());
        } else {
            row.push_back(require_binary32(value(k)));
        }
    }
    return row;
}

// Reads the authored values and constrains them by their descriptors. Macros play no part yet;
// effective_row adds them.
template <class T>
std::vector<T> initial_row(std::size_t count, const ModularProgram& program, std::size_t node,
                           float sample_rate) {
    const ProgramNode& n = node_at(program, node);
    const auto catalog = catalog_of(n, count);
    return row_values<T>(count, [&](std::size_t k) {
        return laws::ControlLaw::constrain(catalog[k], authored(n, k), sample_rate);
    });
}

// Starts from the initial row and not from the authored values, so the constraint is already in
// place. The same node and slot pick both the source value and the macro routes.
template <class T>
std::vector<T> effective_row(std::size_t count, const ModularProgram& program,
                             std::span<const MatrixRow> initial, std::size_t node,
                             const laws::MacroValues& macros, float sample_rate) {
    base_core::check(node < initial.size(), "compiled matrix row");
    const MatrixRow& source = initial[node];
    return row_values<T>(count, [&](std::size_t k) {
        return laws::MacroRoutes::evaluate(program, source.at(k), macros, node, k, sample_rate);
    });
}

// Absent layouts are rejected here, which lets the builders below treat every layout that isn't
// Binary64 as Binary32.
const MatrixRowLayout& layout_at(std::span<const MatrixRowLayout> layouts, std::size_t i) {
    base_core::check(i < layouts.size() && layouts[i].precision != RowPrecision::Absent,
                     "compiled matrix row");
    return layouts[i];
}

// Shared loop of the three matrix builders. Row i is built from layout i and pushed in order, so a
// row's position is its node index; effective_row relies on that when it looks up its source.
template <class Build>
ParameterMatrix build_matrix(std::span<const MatrixRowLayout> layouts, std::size_t count,
                             Build&& build) {
    base_core::check(count <= MAX_PROGRAM_NODES, "compiled matrix row");
    ParameterMatrix matrix;
    matrix.rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const MatrixRowLayout& layout = layout_at(layouts, i);
        matrix.rows.push_back(build(i, layout));
    }
    return matrix;
}

} // namespace

std::vector<double> MatrixRow::initial_binary64(std::size_t count, const ModularProgram& program,
                                                std::size_t node, float sample_rate) {
    return initial_row<double>(count, program, node, sample_rate);
}

std::vector<float> MatrixRow::initial_binary32(std::size_t count, const ModularProgram& program,
                                               std::size_t node, float sample_rate) {
    return initial_row<float>(count, program, node, sample_rate);
}

std::vector<double> MatrixRow::effective_binary64(std::size_t count, const ModularProgram& program,
                                                  std::span<const MatrixRow> initial,
                                                  std::size_t node, const laws::MacroValues& macros,
                                                  float sample_rate) {
    return effective_row<double>(count, program, initial, node, macros, sample_rate);
}

std::vector<float> MatrixRow::effective_binary32(std::size_t count, const ModularProgram& program,
                                                 std::span<const MatrixRow> initial,
                                                 std::size_t node, const laws::MacroValues& macros,
                                                 float sample_rate) {
    return effective_row<float>(count, program, initial, node, macros, sample_rate);
}

ParameterMatrix ParameterMatrix::initial(std::span<const MatrixRowLayout> layouts,
                                         std::size_t count, const ModularProgram& program,
                                         float sample_rate) {
    return build_matrix(layouts, count, [&](std::size_t i, const MatrixRowLayout& layout) {
        const std::size_t p = layout.parameter_count;
        if (layout.precision == RowPrecision::Binary64) {
            return MatrixRow{MatrixRow::initial_binary64(p, program, i, sample_rate)};
        }
        return MatrixRow{MatrixRow::initial_binary32(p, program, i, sample_rate)};
    });
}

// The initial matrix needs a row for each node up to count and a value for each slot of the
// layout. A Binary32 layout also needs binary32 results from the macro routes.
ParameterMatrix ParameterMatrix::effective(std::span<const MatrixRowLayout> layouts,
                                           std::size_t count, const ModularProgram& program,
                                           const ParameterMatrix& initial,
                                           const laws::MacroValues& macros, float sample_rate) {
    return build_matrix(layouts, count, [&](std::size_t i, const MatrixRowLayout& layout) {
        const std::size_t p = layout.parameter_count;
        if (layout.precision == RowPrecision::Binary64) {
            return MatrixRow{
                MatrixRow::effective_binary64(p, program, initial.rows, i, macros, sample_rate)};
        }
        return MatrixRow{
            MatrixRow::effective_binary32(p, program, initial.rows, i, macros, sample_rate)};
    });
}

// Rebuilds existing values under another set of layouts without constraining them or applying
// macros again.
ParameterMatrix ParameterMatrix::copy_for_layout(std::span<const MatrixRowLayout> layouts,
                                                 std::size_t count,
                                                 std::span<const MatrixRow> source) {
    return build_matrix(layouts, count, [&](std::size_t i, const MatrixRowLayout& layout) {
        base_core::check(i < source.size(), "compiled matrix row");
        const MatrixRow& from = source[i];
        const std::size_t p = layout.parameter_count;
        // Lengths must match exactly, since a longer source would otherwise be cut short
        // unnoticed. Precision may differ in one direction: float rows widen to double, but a
        // binary64 row under a Binary32 layout fails the check in require_binary32.
        base_core::check(from.size() == p, "matrix copy row length matches its layout");
        if (layout.precision == RowPrecision::Binary64) {
            return MatrixRow{row_values<double>(p, [&](std::size_t k) { return from.at(k); })};
        }
        return MatrixRow{row_values<float>(p, [&](std::size_t k) { return from.at(k); })};
    });
}

// Plans the voices first, since the resource plan needs the clamped sample rate and the internal
// rate from that result. Each failure is returned as an error, and no partial recipe leaves the
// function.
std::expected<StorageRecipe, StorageLayoutError>
StorageRecipe::build(const ModularProgram& program, float sample_rate, uint64_t voice_count,
                     bool include_staged) noexcept {
    // The template table and the resource plan's slots must count the same templates.
    if (program.template_count != program.templates.size()) {
        return std::unexpected(StorageLayoutError::InvalidShape);
    }
    auto plan = VoiceStoragePlan::compute(program, sample_rate, voice_count, program.voice_mode);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    StorageRecipe recipe;
    recipe.plan = *plan;
    recipe.macros = laws::MacroValues::select(program.mapping_binary64, program.macros);
    recipe.mutable_instrument = plan->total;
    // A staged program already has the twin in plan->total, so adding it again would count it
    // twice. This branch covers a caller who wants room for the twin although the program has no
    // staged node.
    if (include_staged && !plan->staged) {
        Total staged;
        staged.add(plan->instrument).add(plan->cold_twin);
        if (staged.overflow) {
            return std::unexpected(StorageLayoutError::CapacityOverflow);
        }
        recipe.mutable_instrument = staged.size();
    }
    // The resource plan gets the output rate, while the starting parameter values are constrained
    // at the internal rate at which the nodes run.
    const auto resources = nodes::ResourcePlan::plan(
        program, plan->sample_rate, StorageConstruction::of(program, plan->internal_rate));
    if (!resources) {
        // A broken limit is reported as a shape error; the remaining resource errors count as
        // capacity overflow.
        return std::unexpected(resources.error() == nodes::ResourcePlanError::Limits
                                   ? StorageLayoutError::InvalidShape
                                   : StorageLayoutError::CapacityOverflow);
    }
    recipe.resources = *resources;
    Total total;
    total.add(recipe.mutable_instrument).add(recipe.resources.total);
    if (total.overflow) {
        return std::unexpected(StorageLayoutError::CapacityOverflow);
    }
    recipe.total = total.size();
    return recipe;
}

} // namespace synth_core::modular::storage
