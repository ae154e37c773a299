#pragma once

#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/nodes/resources/plan.hpp"
#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/modular/nodes/storage/node_storage_row.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "dsp_core/memory/resources.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// The synthesis memory of a modular instrument measured before anything is built: every
// voice, node, carrier, output stage, matrix and table, to the byte and the allocation, so
// that one reservation admits it all and construction carves exactly that reservation.
namespace synth_core::modular::storage {

using dsp_core::memory::StorageLayoutError;
using dsp_core::memory::StorageSize;

// The records the plan reserves, at the sizes the voice builds them (the voice record, each
// node's storage, the boxed output stage in either form, the monophonic glide). The voice's
// own records assert these sizes where they are defined, as the wide carrier does.
inline constexpr uint64_t MODULAR_VOICE_BYTES = 848; // the voice record
inline constexpr uint64_t NODE_RUNTIME_BYTES = sizeof(nodes::NodeStorage);
inline constexpr uint64_t MONO_BANK_BYTES = 14688;
inline constexpr uint64_t MONO_GLIDE_BYTES = 96;     // the monophonic glide
inline constexpr uint64_t STEREO_STAGE_BYTES = 3256; // the graph return
inline constexpr uint64_t DECIMATOR_KERNEL_BYTES = 316;
inline constexpr StorageSize STEREO_OUTPUT_SIZE{STEREO_STAGE_BYTES + 2 * DECIMATOR_KERNEL_BYTES, 3};
inline constexpr uint64_t RETURN_OUTPUT_BYTES = STEREO_STAGE_BYTES; // + 4 per slot
inline constexpr uint64_t STAGED_BLOCK_STORE_BYTES = 3888;
inline constexpr uint64_t WIDE_CARRIER_BYTES = 200; // the carrier record
inline constexpr uint64_t WIDE_MONO_BYTES = 112;    // the wide glide
inline constexpr uint64_t MATRIX_ROW_BYTES = 32;
inline constexpr uint64_t NODE_TABLE_BYTES = 40; // per node
inline constexpr uint64_t NODE_INDEX_BYTES = 16; // per node
inline constexpr uint64_t TEMPLATE_ENTRY_BYTES = 16;
inline constexpr uint32_t MAX_POLYPHONIC_VOICES = 64;

enum class RowPrecision : uint8_t { Binary32 = 0, Binary64 = 1, Absent = 2 };

struct MatrixRowLayout {
    RowPrecision precision = RowPrecision::Absent;
    uint64_t parameter_count = 0;
    uint64_t row_bytes = 0;
    bool operator==(const MatrixRowLayout&) const = default;
};

// The shape of a wide carrier as a plan counted it: the binary64 signal and input lists, the
// binary32 output list (the widest node's wide signal count), and the wide ring's length and
// section (both 0 without wide timing).
struct WideCarrierShape {
    uint64_t signals = 0;
    uint64_t inputs = 0;
    uint64_t binary32_outputs = 0;
    uint64_t ring = 0;
    uint64_t section = 0;
    bool operator==(const WideCarrierShape&) const = default;
};

struct VoiceStoragePlan {
    float sample_rate = 48000.0f;   // the output rate used
    float internal_rate = 48000.0f; // output rate x quality factor
    bool staged = false;            // some node's phase-source mode is 2
    patch::VoiceMode voice_mode;
    bool monophonic = false;
    uint64_t voices = 1;
    uint64_t voice_record_bytes = 0; // voices x MODULAR_VOICE_BYTES
    std::array<std::optional<nodes::NodeStorageRow>, MAX_PROGRAM_NODES> rows{};
    std::array<MatrixRowLayout, MAX_PROGRAM_NODES> layouts{};
    uint64_t node_count = 0;
    uint64_t matrix_row_bytes = 0; // 32 x Q
    StorageSize matrix;            // one matrix
    StorageSize node_records;
    StorageSize carrier_signals; // binary32 carrier's A array
    StorageSize carrier_inputs;  // binary32 carrier's B array
    StorageSize output_area;
    StorageSize timing_entries; // binary32 carrier's timing entries
    bool timed = false;         // a binary32 voice with a history ring of ring_total values
    uint64_t ring_total = 0;    // K
    uint64_t ring_section = 0;  // the ring's section length
    StorageSize wide_carrier;   // G
    std::optional<WideCarrierShape> wide_shape; // a program with a wide carrier
    StorageSize mono_glide;
    uint64_t node_table_bytes = 0;     // 40 x Q
    uint64_t node_index_bytes = 0;     // 16 x Q
    uint64_t template_table_bytes = 0; // 16 x X
    StorageSize per_voice;             // V
    StorageSize voice_bank;            // B
    StorageSize instrument;            // T
    StorageSize cold_twin;             // C
    StorageSize total;

    // Pure; allocates nothing.
    static std::expected<VoiceStoragePlan, StorageLayoutError>
    compute(const ModularProgram& program, float sample_rate, uint64_t voice_count,
            const patch::VoiceMode& mode) noexcept;
};

// The output rate a plan uses: 48000 when not finite, else clamped to 8000..384000 and
// rounded half away from zero.
float planned_output_rate(float sample_rate) noexcept;

// One node's row of parameter values, in binary32 or binary64.
struct MatrixRow {
    std::variant<std::vector<float>, std::vector<double>> values;

    patch::ParameterPrecision precision() const noexcept {
        return static_cast<patch::ParameterPrecision>(values.index());
    }
    std::size_t size() const noexcept;
    patch::ParameterValue at(std::size_t slot) const;

    // The node's authored values through the build law.
    static std::vector<double> initial_binary64(std::size_t count, const ModularProgram& program,
                                                std::size_t node, float sample_rate);
    static std::vector<float> initial_binary32(std::size_t count, const ModularProgram& program,
                                               std::size_t node, float sample_rate);
    // The initial matrix's values through the effective law.
    static std::vector<double> effective_binary64(std::size_t count, const ModularProgram& program,
                                                  std::span<const MatrixRow> initial,
                                                  std::size_t node, const laws::MacroValues& macros,
                                                  float sample_rate);
    static std::vector<float> effective_binary32(std::size_t count, const ModularProgram& program,
                                                 std::span<const MatrixRow> initial,
                                                 std::size_t node, const laws::MacroValues& macros,
                                                 float sample_rate);

    bool operator==(const MatrixRow&) const = default;
};
static_assert(sizeof(MatrixRow) == MATRIX_ROW_BYTES);

struct ParameterMatrix {
    std::vector<MatrixRow> rows;

    static ParameterMatrix initial(std::span<const MatrixRowLayout> layouts, std::size_t count,
                                   const ModularProgram& program, float sample_rate);
    static ParameterMatrix effective(std::span<const MatrixRowLayout> layouts, std::size_t count,
                                     const ModularProgram& program, const ParameterMatrix& initial,
                                     const laws::MacroValues& macros, float sample_rate);
    // A binary64 row widens binary32 sources; a binary32 row from a binary64 source ends the
    // program, as does a row whose length differs from its layout.
    static ParameterMatrix copy_for_layout(std::span<const MatrixRowLayout> layouts,
                                           std::size_t count, std::span<const MatrixRow> source);

    bool operator==(const ParameterMatrix&) const = default;
};

struct StorageRecipe {
    VoiceStoragePlan plan;
    laws::MacroValues macros;
    nodes::ResourcePlan resources;
    StorageSize mutable_instrument; // split off first by the instrument
    StorageSize total;              // what the host reserves

    // The plan with the program's own voice mode, its macro values, and the resources at the
    // plan's internal rate. `include_staged` adds the cold twin for a program without a staged
    // node. Programs with templates are refused `InvalidShape` until their items are claimed.
    static std::expected<StorageRecipe, StorageLayoutError>
    build(const ModularProgram& program, float sample_rate, uint64_t voice_count,
          bool include_staged = false) noexcept;
};

} // namespace synth_core::modular::storage
