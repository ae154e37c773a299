#pragma once

#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/signal/sample/grain/voices/cloud.hpp"

#include "dsp_core/memory/resources.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

// What a program's shared read-only resources will cost, measured before anything is built so
// the instrument can be admitted first, and the build that carves exactly that much from the
// instrument's reservation.
namespace synth_core::modular::storage {
struct ModularProgram;
struct ProgramTemplate;
struct StorageConstruction;
} // namespace synth_core::modular::storage

namespace synth_core::modular::nodes {

inline constexpr std::size_t MAX_RESOURCE_NODES = 128;
inline constexpr std::size_t MAX_RESOURCE_TEMPLATES = 16;
inline constexpr uint64_t GRAIN_WINDOW_POINT_BUDGET = 65536;
inline constexpr uint64_t GRAIN_WINDOW_BLOCK_BYTES = 96;

enum class ResourcePlanError : uint8_t {
    Limits = 0,   // more than 128 nodes or 16 templates
    Overflow = 1, // a total passes 64 bits
};

// One template slot: a template bound at `binding_rate` with `mip_count` bands, or no template
// and why (0: the binding rate is not positive and finite, 1: the floating-point control state
// is not the default one).
struct TemplatePlanEntry {
    const storage::ProgramTemplate* wavetable = nullptr;
    double binding_rate = 0.0;
    uint64_t mip_count = 0;
    uint64_t band_bytes = 0; // mip_count x 32
    uint8_t status = 0;      // read when there is no template
    bool operator==(const TemplatePlanEntry&) const = default;
};

enum class GrainWindowEntryKind : uint8_t { None = 0, Shared = 1, Prepared = 2 };

struct GrainWindowEntry {
    GrainWindowEntryKind kind = GrainWindowEntryKind::None;
    uint64_t shared_with = 0; // the earlier entry whose window a shared entry reuses
    uint64_t length = 0;      // prepared points
    uint64_t table_bytes = 0; // length x 8
    uint64_t block_bytes = 0; // 96
    uint64_t table_allocations = 0;
    uint64_t total_bytes = 0;
    uint64_t total_allocations = 0;
    sample::GrainWindowPlan window; // as the node asked for it
    bool operator==(const GrainWindowEntry&) const = default;
};

struct ResourcePlan {
    std::array<std::optional<TemplatePlanEntry>, MAX_RESOURCE_TEMPLATES> templates{};
    std::array<GrainWindowEntry, MAX_RESOURCE_NODES> grain_windows{};
    const storage::ModularProgram* program = nullptr;
    dsp_core::memory::StorageSize total;
    uint64_t window_bytes = 0;
    float internal_rate = 48000.0f;

    // The counts the compiled program was built with; each must be the program's own.
    struct Counts {
        std::size_t nodes = 0;
        std::size_t window_nodes = 0;
        std::size_t templates = 0;
    };

    // Planned at `sample_rate` times the program's quality factor, reading granular nodes'
    // settings through `construction`. Allocates nothing.
    static std::expected<ResourcePlan, ResourcePlanError>
    plan(const storage::ModularProgram& program, float sample_rate,
         const storage::StorageConstruction& construction) noexcept;

    // The planned resources, each carved from `reservation` when there is one, whose size must
    // be the plan's total and which must end empty. Broken expectations end the program.
    PreparedResources build(const Counts& counts,
                            std::optional<dsp_core::memory::Reservation> reservation) const;

    // The items of the first `count` template slots (at most 16, and the program's own count).
    // With a reservation, each template to bind takes its 96-byte block and then its band
    // list (its bytes and one allocation, none for an empty list) from it; a split that falls
    // short ends the program with "consumed resource layout split". A template whose binding
    // gives no geometry hands both pieces back at once and keeps the binding's code; a slot
    // planned without a template keeps its status; an empty slot stays absent.
    static std::vector<TemplateItem>
    claim_item_reservations(std::size_t count,
                            std::span<const std::optional<TemplatePlanEntry>> entries,
                            std::optional<dsp_core::memory::Reservation>& reservation,
                            const storage::ModularProgram& program);
};

// The prepared window a granular node of `capacity` grains asks for, from its 27 initial
// parameter values with every input at 0.
std::optional<sample::GrainWindowPlan> granular_window_plan(float internal_rate, uint64_t capacity,
                                                            std::span<const float> values) noexcept;

} // namespace synth_core::modular::nodes
