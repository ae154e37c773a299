/*
 * Works out how many bytes and allocations the shared resources of a modular program need, then
 * builds those resources out of one reservation of exactly that size. ResourcePlan::plan walks the
 * nodes and templates, sums the costs and records what each grain window and template will take.
 * ResourcePlan::build follows the same records, splits off one piece per resource and checks at
 * the end that nothing is left over. A new reserved resource therefore needs a cost in plan and a
 * matching split in build. The plan keeps pointers into the program, so the program must outlive
 * it and stay unchanged until build has run.
 */
#include "synth_core/modular/nodes/resources/plan.hpp"

#include "synth_core/modular/nodes/sample/sample_nodes.hpp"

#include "synth_core/modular/storage/construction/construction.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

#include "dsp_core/memory/shared.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace synth_core::modular::nodes {

namespace {

using dsp_core::memory::Reservation;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageSize;

// These sizes must cover the 27 values and 12 inputs that GranularNode::control_record checks for;
// shorter arrays would fail that check.
constexpr std::size_t GRANULAR_PARAMETERS = 27;
constexpr std::size_t GRANULAR_INPUTS = 12;
// A change in the size of the geometry's shared block stops compilation at the assertion below, so
// the cost added in plan cannot drift from the block that claim_item splits off.
constexpr uint64_t TEMPLATE_GEOMETRY_BYTES = 96;
static_assert(Shared<wavetable::reconstruction::WavetableGeometry>::BLOCK_BYTES ==
              TEMPLATE_GEOMETRY_BYTES);

// Running total of the plan's cost. The overflow flag is sticky: once an addition wraps, later
// calls skip the arithmetic and the sums no longer mean anything, so plan can test the flag once
// after the last addition.
struct CostSum {
    uint64_t bytes = 0;
    uint64_t allocations = 0;
    bool overflow = false;

    void add(uint64_t b, uint64_t a) noexcept {
        overflow = overflow || __builtin_add_overflow(bytes, b, &bytes) ||
                   __builtin_add_overflow(allocations, a, &allocations);
    }
};

// Takes `size` out of the reservation. Without a reservation it returns nothing, and the resources
// are then built with no backing piece. With one, a split that does not fit means plan and build
// disagree, and the check fails with `text`.
std::optional<Reservation> piece(std::optional<Reservation>& reservation, StorageSize size,
                                 const char* text) {
    if (!reservation) {
        return std::nullopt;
    }
    auto split = reservation->split(size);
    base_core::check(split.has_value(), text);
    return std::move(*split);
}

// Builds a resource that needs a single shared block. The piece is split off before `build` runs,
// and its size is the same per-type block size that plan adds to the total.
template <class T, class Build>
SharedHandle<T> block(std::optional<Reservation>& reservation, Build&& build) {
    auto backing = piece(reservation, Shared<T>::block_size(), "consumed resource layout split");
    return SharedHandle<T>(Shared<T>::create_with(std::move(backing), std::forward<Build>(build)));
}

// Builds one window from its entry. The whole cost is taken in one split and then divided between
// block and table: 1000 points give a table piece of 8000 bytes and one allocation, and the block
// keeps GRAIN_WINDOW_BLOCK_BYTES and the other allocation.
SharedHandle<sample::GrainWindow> prepared_window(const GrainWindowEntry& entry,
                                                  std::optional<Reservation>& reservation) {
    auto whole = piece(reservation, {entry.total_bytes, entry.total_allocations},
                       "consumed resource layout split");
    base_core::check(!whole || (whole->size() == StorageSize{entry.block_bytes + entry.table_bytes,
                                                             1 + entry.table_allocations}),
                     "grain-window reservation must match plan");
    auto table = piece(whole, {entry.table_bytes, entry.table_allocations},
                       "checked grain-window owner split");
    const sample::GrainWindowPlan& w = entry.window;
    sample::GrainWindowSpec spec;
    spec.length = w.length;
    spec.width = w.width;
    spec.skew = w.skew;
    spec.edge = sample::gaussian_edge(spec.width);
    spec.key = sample::GrainWindowKey::of(w.width, w.skew);
    spec.shape = w.shape;
    return SharedHandle<sample::GrainWindow>(
        Shared<sample::GrainWindow>::create_owning(std::move(whole), std::move(table), [&] {
            // The table may hold fewer points than w.length when the point budget ran short. The
            // spec and the window both keep the full length, so a shortened table is the beginning
            // of the full curve and not a compressed copy of it.
            return sample::GrainWindow{grain_window_table(entry.length, spec),
                                       w.length,
                                       spec.width,
                                       spec.skew,
                                       spec.key,
                                       w.shape};
        }));
}

// Turns one planned entry into an item. An entry without a wavetable was given up in plan at no
// cost, so it must return before any split. Otherwise the block and the band list are split off
// first, because the binding takes the band piece.
TemplateItem claim_item(const TemplatePlanEntry& entry, std::optional<Reservation>& reservation) {
    using phase_reconstruction::WavetablePreparationFailure;
    using wavetable::reconstruction::WavetableGeometry;
    if (entry.wavetable == nullptr) {
        return TemplateItem::unbound(static_cast<WavetablePreparationFailure>(entry.status));
    }
    auto backing = piece(reservation, Shared<WavetableGeometry>::block_size(),
                         "consumed resource layout split");
    // Zero bands ask for zero bytes and zero allocations, matching plan, which counts one
    // allocation instead of two in that case.
    auto bands = piece(reservation, {entry.band_bytes, entry.band_bytes > 0 ? 1u : 0u},
                       "consumed resource layout split");
    wavetable::reconstruction::MipGeometryRequest request;
    request.present = true;
    request.slot = entry.wavetable->wavetable.clone();
    request.rate = entry.binding_rate;
    request.mip_count = entry.mip_count;
    request.band_bytes = entry.band_bytes;
    auto geometry = WavetableGeometry::bind_rate(request, std::move(bands));
    if (!geometry) {
        // The binding gave the band list's piece back; the block's piece goes back with it.
        if (backing) {
            backing->release();
        }
        return TemplateItem::unbound(geometry.error());
    }
    return TemplateItem::bound(phase_reconstruction::PlanHandle<WavetableGeometry>(
        Shared<WavetableGeometry>::create(std::move(backing), std::move(*geometry))));
}

} // namespace

// Items keep the program's template positions: an empty entry still yields a default item, whose
// tag is ABSENT, so later indices do not shift. Entries are claimed in index order from the same
// reservation.
std::vector<TemplateItem> ResourcePlan::claim_item_reservations(
    std::size_t count, std::span<const std::optional<TemplatePlanEntry>> entries,
    std::optional<Reservation>& reservation, const storage::ModularProgram& program) {
    base_core::check(count <= MAX_RESOURCE_TEMPLATES, "at most 16 template items");
    base_core::check(count <= entries.size() && count == program.templates.size(),
                     "template item count matches the program");
    std::vector<TemplateItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back(entries[i] ? claim_item(*entries[i], reservation) : TemplateItem{});
    }
    return items;
}

// Plans a window from the stored parameters alone. With all inputs at zero, sums such as values[9]
// + inputs[6] reduce to the parameter, so modulation has no influence on the prepared window.
std::optional<sample::GrainWindowPlan>
granular_window_plan(float internal_rate, uint64_t capacity,
                     std::span<const float> values) noexcept {
    const std::array<float, GRANULAR_INPUTS> inputs{};
    return sample::plan_grain_window(internal_rate, capacity,
                                     GranularNode::control_record(values, inputs));
}

// Computes costs and records without building any resource. The limits are tested first because
// the loops below index the plan's own entries by node and template position.
std::expected<ResourcePlan, ResourcePlanError>
ResourcePlan::plan(const storage::ModularProgram& program, float sample_rate,
                   const storage::StorageConstruction& construction) noexcept {
    if (program.nodes.size() > MAX_RESOURCE_NODES ||
        program.templates.size() > MAX_RESOURCE_TEMPLATES) {
        return std::unexpected(ResourcePlanError::Limits);
    }
    ResourcePlan plan;
    plan.program = &program;
    plan.internal_rate = sample_rate * static_cast<float>(program.quality_factor());
    CostSum total;
    // The monostate block is the owner that build creates last, and it is counted in both
    // branches. A phase source adds its tables and its return plan, hence three allocations
    // instead of one.
    if (program.has_phase_source()) {
        total.add(Shared<std::monostate>::BLOCK_BYTES +
                      Shared<phase_reconstruction::PhaseSourcePlan>::BLOCK_BYTES +
                      Shared<GeneratorReturnPlan>::BLOCK_BYTES,
                  3);
    } else {
        total.add(Shared<std::monostate>::BLOCK_BYTES, 1);
    }
    if (program.has_staged_node()) {
        total.add(Shared<phase_reconstruction::MomentPrefilterKernel>::BLOCK_BYTES, 1);
    }

    // The point budget is shared by all nodes and spent in node order. With 1000 points left, a
    // new window of 1500 gets a table of 1000, and later windows that differ from the prepared
    // ones get none.
    uint64_t budget = GRAIN_WINDOW_POINT_BUDGET;
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        const patch::NodeKind& kind = program.nodes[i].compiled.kind;
        if (kind.tag() != patch::NodeKindTag::Granular) {
            continue;
        }
        std::array<float, GRANULAR_PARAMETERS> values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            values[k] =
                static_cast<float>(construction.initial_parameter_value(i, k).as_binary64());
        }
        const auto window = granular_window_plan(plan.internal_rate, kind.grains(), values);
        if (!window) {
            continue;
        }
        GrainWindowEntry& entry = plan.grain_windows[i];
        entry.window = *window;
        // Only earlier Prepared entries can match. A shared entry thus always points backward and
        // straight at a window with its own table, never at another shared entry, which is what
        // lets build resolve it in one pass.
        const auto earlier =
            std::find_if(plan.grain_windows.begin(), plan.grain_windows.begin() + i,
                         [&](const GrainWindowEntry& e) {
                             return e.kind == GrainWindowEntryKind::Prepared &&
                                    e.window.length == window->length &&
                                    sample::GrainWindowKey::of(e.window.width, e.window.skew) ==
                                        sample::GrainWindowKey::of(window->width, window->skew) &&
                                    e.window.shape == window->shape;
                         });
        if (earlier != plan.grain_windows.begin() + i) {
            entry.kind = GrainWindowEntryKind::Shared;
            entry.shared_with = static_cast<uint64_t>(earlier - plan.grain_windows.begin());
            continue;
        }
        const uint64_t n = std::min(window->length, budget);
        // With no points to give, the entry keeps its default kind, so build leaves this node's
        // window handle empty.
        if (n == 0) {
            continue;
        }
        budget -= n;
        entry.kind = GrainWindowEntryKind::Prepared;
        entry.length = n;
        // Eight bytes per point, one double each: 2048 points make 16384 table bytes. The table
        // and the block are separate allocations, hence the total of two.
        entry.table_bytes = n * 8;
        entry.block_bytes = GRAIN_WINDOW_BLOCK_BYTES;
        entry.table_allocations = 1;
        entry.total_bytes = entry.table_bytes + GRAIN_WINDOW_BLOCK_BYTES;
        entry.total_allocations = 2;
        total.add(entry.total_bytes, entry.total_allocations);
        plan.window_bytes += entry.total_bytes;
    }

    const double binding_rate = static_cast<double>(plan.internal_rate) * 32.0;
    const bool default_control = wavetable::reconstruction::default_float_control();
    for (std::size_t t = 0; t < program.templates.size(); ++t) {
        const auto& slot = program.templates[t];
        if (!slot) {
            continue;
        }
        TemplatePlanEntry entry;
        // Status 0 or 1 is later cast to WavetablePreparationFailure in claim_item, so these
        // numbers must stay in step with that enum. The entry keeps no wavetable and adds no cost.
        if (!(std::isfinite(binding_rate) && binding_rate > 0.0)) {
            entry.status = 0;
        } else if (!default_control) {
            entry.status = 1;
        } else {
            const uint64_t b = slot->mip_count();
            // The bound keeps b * 32 below 2^63, so neither this product nor the geometry bytes
            // added to it can wrap before CostSum sees them.
            base_core::check(b < (uint64_t{1} << 58),
                             "validated template has addressable mip geometry");
            // Points at the slot inside the program; the wavetable handle is only cloned when the
            // item is claimed.
            entry.wavetable = &*slot;
            entry.binding_rate = binding_rate;
            entry.mip_count = b;
            entry.band_bytes = b * 32;
            // Ten mips cost 320 + 96 = 416 bytes in two allocations; with none, only the geometry
            // block is allocated.
            total.add(entry.band_bytes + TEMPLATE_GEOMETRY_BYTES, b > 0 ? 2 : 1);
        }
        plan.templates[t] = entry;
    }
    if (total.overflow) {
        return std::unexpected(ResourcePlanError::Overflow);
    }
    plan.total = {total.bytes, total.allocations};
    return plan;
}

// Builds what plan recorded. The counts must agree with the program, and a reservation, if given,
// must equal the planned total exactly. The plan itself is not changed.
PreparedResources ResourcePlan::build(const Counts& counts,
                                      std::optional<Reservation> reservation) const {
    base_core::check(program != nullptr, "resource plan names its program");
    const storage::ModularProgram& p = *program;
    base_core::check(counts.nodes == p.nodes.size() && counts.window_nodes == p.nodes.size(),
                     "compiled node count matches the program");
    base_core::check(counts.templates == p.templates.size(),
                     "compiled template count matches the program");
    base_core::check(!reservation || reservation->size() == total,
                     "resource reservation matches the plan's totals");

    PreparedResources resources;
    resources.internal_rate = internal_rate;
    resources.window_bytes = window_bytes;
    if (p.has_phase_source()) {
        resources.tables = block<phase_reconstruction::PhaseSourcePlan>(
            reservation, [] { return phase_reconstruction::PhaseSourcePlan::build(); });
        resources.return_plan =
            block<GeneratorReturnPlan>(reservation, [] { return GeneratorReturnPlan::build(); });
    }
    if (p.has_staged_node()) {
        resources.prefilter = block<phase_reconstruction::MomentPrefilterKernel>(
            reservation, [] { return phase_reconstruction::MomentPrefilterKernel::build(); });
    }
    resources.template_items = claim_item_reservations(counts.templates, templates, reservation, p);
    resources.comb_layouts = CombLayout::plan_for_nodes(counts.nodes, p, internal_rate);
    resources.grain_windows.resize(counts.window_nodes);

    // Ascending order matters: a shared entry clones a handle that an earlier turn of this loop
    // has filled. It takes nothing from the reservation, since plan added no cost for it.
    for (std::size_t i = 0; i < std::min(counts.window_nodes, MAX_RESOURCE_NODES); ++i) {
        const GrainWindowEntry& entry = grain_windows[i];
        switch (entry.kind) {
        case GrainWindowEntryKind::None:
            break;
        case GrainWindowEntryKind::Shared:
            base_core::check(entry.shared_with < i, "shared grain window names an earlier one");
            resources.grain_windows[i] = resources.grain_windows[entry.shared_with].clone();
            break;
        case GrainWindowEntryKind::Prepared:
            resources.grain_windows[i] = prepared_window(entry, reservation);
            break;
        }
    }
    auto owner =
        piece(reservation, Shared<std::monostate>::block_size(), "consumed resource layout split");
    resources.owner = Shared<std::monostate>::create(std::move(owner), std::monostate{});
    // Anything left here means that plan counted a resource which build did not split off.
    base_core::check(!reservation || reservation->size() == StorageSize{},
                     "prepared resources consume their whole reservation");
    return resources;
}

} // namespace synth_core::modular::nodes
