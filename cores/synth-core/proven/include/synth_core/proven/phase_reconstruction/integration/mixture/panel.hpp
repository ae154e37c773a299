#pragma once

#include "synth_core/proven/phase_reconstruction/integration/mass/weights.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/integration/solve/amplitude.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "dsp_core/proof/cauchy/phase_plan.hpp"
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace synth_core::phase_reconstruction {
struct PhaseTrajectory;
}

// One sub-step interval of a frame integrated by an adaptive partition of [0, 1] into panels:
// each panel is taken by the stable route (mixture resolved, components prepared as Taylor
// models, completed from the wavetable's cells or from Taylor series) or by the boundary
// route (a hull of the signal times the panel's Bernstein mass, charged to a ledger), and
// bisected when neither fits its share of the tolerance.
namespace synth_core::phase_reconstruction::panel {

inline constexpr std::size_t PANEL_STACK_CAPACITY = 53;
// The deepest bisection the stack can hold; a larger configured limit runs as this one.
inline constexpr uint32_t MAX_PANEL_DEPTH = 52;

struct PendingPanel {
    double begin = 0.0;
    double end = 1.0;
    uint8_t depth = 0;

    bool operator==(const PendingPanel&) const = default;
};

// The panels still to integrate, the next one on top; starts as the whole interval.
struct PanelStack {
    std::array<PendingPanel, PANEL_STACK_CAPACITY> entries{};
    std::size_t live = 1;

    bool empty() const noexcept { return live == 0; }
    const PendingPanel& top() const noexcept { return entries[live - 1]; }
    void pop() noexcept { --live; }
    // Replaces the top panel by its right half and pushes its left half above it, both one
    // level deeper; false (nothing changed) when the midpoint is not strictly inside. A push
    // onto a full stack stops the program.
    bool bisect() noexcept;
};

// The boundary panels' share of the tolerance, charged per moment channel.
struct BoundaryLedger {
    std::array<double, 8> charged{};
    double total = 0.0;     // T u
    double per_panel = 0.0; // T u / limit
    uint32_t admitted = 0;
    uint32_t limit = 0;

    // Admits the hull when the limit has room, all its bounds are finite, no radius exceeds
    // the per-panel share and no channel's charge would exceed the total.
    bool admit(const MomentEnclosures& hull) noexcept;
    // The upper end of [charged_k, charged_k] + [r_k, r_k]; k above 7 stops the program.
    double charged_sum(const MomentValues& radii, std::size_t k) const noexcept;
};

// The lower end of ([8, 8] x m) x [C, C].
double stable_channel_budget(Enclosure mass, double stable_share) noexcept;
// s_k: the upper end of m_k x [e, e], +inf when unordered.
std::array<double, 8> carrier_channel_errors(const MassWeights& masses, double e) noexcept;

struct FrequencyPosition {
    Enclosure frequency;
    Enclosure position;
};
// The frequency and position channels over the panel (a polynomial channel by its value, a
// constant one by its stored constant); none for a bad interval or panel, or a non-finite
// bound.
std::optional<FrequencyPosition> frequency_position_window(const ValidatedControls& controls,
                                                           uint64_t a, double begin,
                                                           double end) noexcept;
// The amplitude channel's value over the panel; none as above.
std::optional<Enclosure> amplitude_window(const ValidatedControls& controls, uint64_t a,
                                          double begin, double end) noexcept;

// The per-panel lazy values: the amplitude context (unbuilt, built or failed) and the phase
// plan cache over the context's phase polynomial. Built in place, once each.
struct PanelContext {
    enum class State : uint8_t { Unbuilt, Built, Failed };

    State state = State::Unbuilt;
    std::optional<AmplitudeContext> context;
    std::optional<dsp_core::cauchy::PhasePlanCache> plans;

    PanelContext() = default;
    PanelContext(const PanelContext&) = delete; // the plan cache borrows the context
    PanelContext& operator=(const PanelContext&) = delete;
};

// Builds the context of panel [lo, hi] of interval a; null when the build fails (the state
// stays failed). A second initialisation stops the program with "reentrant init".
const AmplitudeContext* build_amplitude_context(PanelContext& slot,
                                                const ValidatedControls& controls, uint64_t a,
                                                double lo, double hi, const MassWeights& masses,
                                                bool vector) noexcept;
// Creates the plan cache over the built context's phase polynomial; a second creation (or
// one without a context) stops the program.
dsp_core::cauchy::PhasePlanCache& create_phase_plan_cache(PanelContext& slot) noexcept;

// The eight moments of interval a (0..31), each within the budget's tolerance. On failure
// the error holds the interval, the panel (or 0.0 to 1.0) and a copy of the work record at
// that moment; the caller's record stays advanced either way. Allocates nothing.
std::expected<IntervalMoments, PhaseMixtureIntegrationError>
integrate_interval(const PanelRequest& request, const PhaseTrajectory& trajectory, uint64_t a,
                   PhaseMixtureWork& work, MixtureScratch& scratch) noexcept;

} // namespace synth_core::phase_reconstruction::panel
