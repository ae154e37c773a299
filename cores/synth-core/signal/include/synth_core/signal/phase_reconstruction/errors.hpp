#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

// The error and work records of the reconstructed sources. They are plain values with no
// heap parts, so the audio thread can build and return them; their text form, built by
// `message()` (which allocates: never on the audio thread), is the only way they are shown.
// The form is `Name { field: value, ... }` for records, `Name(value)` for a variant holding
// one value and the bare name for data-free variants.
namespace synth_core::phase_reconstruction {

// The work one reconstructed frame did, counted by its integration stages.
struct PhaseMixtureWork {
    uint32_t candidate_panels = 0;
    uint32_t stable_panels = 0;
    uint32_t boundary_panels = 0;
    uint32_t component_attempts = 0;
    uint32_t taylor_preparation_failures = 0;
    uint32_t taylor_preflight_refinements = 0;
    uint32_t taylor_completion_attempts = 0;
    uint32_t taylor_completion_failures = 0;
    uint32_t reader_hull_calls = 0;
    uint32_t boundary_admitted_panels = 0;
    uint64_t zero_components = 0;
    uint32_t affine_attempts = 0;
    uint32_t affine_component_attempts = 0;
    uint32_t affine_admitted_intervals = 0;
    uint32_t affine_harmonics = 0;
    uint32_t affine_series_terms = 0;
    uint32_t reader_affine_attempts = 0;
    uint32_t reader_cell_pieces = 0;
    uint32_t reader_cell_boundaries = 0;
    uint32_t reader_affine_admitted_intervals = 0;
    uint32_t reader_polynomial_attempts = 0;
    uint32_t reader_polynomial_component_evaluations = 0;
    uint32_t reader_polynomial_radius_evaluations = 0;
    uint32_t reader_polynomial_admitted_panels = 0;
    uint32_t reader_polynomial_fallbacks = 0;
    uint32_t derivative_anchor_builds = 0;
    uint32_t derivative_anchor_shifts = 0;
    uint32_t derivative_anchor_completion_attempts = 0;
    uint32_t derivative_anchor_fallbacks = 0;
    uint32_t reader_moment_blocks = 0;
    uint32_t reader_moment_cells = 0;
    uint32_t reader_moment_fallbacks = 0;

    // Calls visit(name, value) for every counter in declaration order; value is a uint32_t
    // or, for `zero_components`, a uint64_t.
    template <class Visit> void for_each_counter(Visit&& visit) const;

    std::string message() const;
    bool operator==(const PhaseMixtureWork&) const = default;

    // Adds `amount` to a counter; when the sum would pass 2^32 - 1 the counter stays at that
    // maximum and the answer is false (the stage then fails `WorkBudgetExceeded`).
    static bool add(uint32_t& counter, uint64_t amount) noexcept {
        const uint64_t sum = uint64_t{counter} + amount;
        if (sum > UINT32_MAX) {
            counter = UINT32_MAX;
            return false;
        }
        counter = static_cast<uint32_t>(sum);
        return true;
    }
};

enum class PhaseMixtureFailure : uint8_t {
    InvalidInterval = 0,
    InvalidTrajectory = 1,
    NonfiniteEnclosure = 2,
    WorkBudgetExceeded = 3,
    ComponentBudgetExceeded = 4,
    BoundaryBudgetExceeded = 5,
    DepthLimit = 6,
    PrecisionFloor = 7,
    AccuracyNotMet = 8,
};

struct PhaseMixtureIntegrationError {
    PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;
    uint64_t interval_index = 0; // the integration interval that failed
    double begin = 0.0;          // that interval's bounds
    double end = 0.0;
    PhaseMixtureWork work; // the work done up to the failure

    std::string message() const;
    bool operator==(const PhaseMixtureIntegrationError&) const = default;
};

// The stages of the return path from the sub-step rate to the output rate.
enum class PhaseReturnStage : uint8_t {
    Input = 0,
    Halfband1 = 1,
    Halfband2 = 2,
    Halfband3 = 3,
    Halfband4 = 4,
    FinalReturn = 5,
};

struct PhaseReturnFailure {
    PhaseReturnStage stage = PhaseReturnStage::Input;
    uint64_t lane = 0; // the index of the value within that stage's output (or input block)

    std::string message() const;
    bool operator==(const PhaseReturnFailure&) const = default;
};

// The variants of `DecimatorBoundsFailure` (declared outside it so that the variant can use
// their default member initialisers).
namespace decimator_bounds {
struct Prefilter {
    uint64_t interval_index = 0;
    bool operator==(const Prefilter&) const = default;
};
struct Return {
    PhaseReturnFailure failure;
    bool operator==(const Return&) const = default;
};
struct Output {
    bool operator==(const Output&) const = default;
};
} // namespace decimator_bounds

// Why no bound of the output could be established.
struct DecimatorBoundsFailure {
    using Prefilter = decimator_bounds::Prefilter;
    using Return = decimator_bounds::Return;
    using Output = decimator_bounds::Output;

    std::variant<Prefilter, Return, Output> cause;

    std::string message() const;
    bool operator==(const DecimatorBoundsFailure&) const = default;
};

// The error of one reconstructed frame.
struct ReconstructionError {
    struct UnsupportedArithmetic {
        bool operator==(const UnsupportedArithmetic&) const = default;
    };
    struct LookupRateMismatch {
        double expected = 0.0;
        double actual = 0.0;
        bool operator==(const LookupRateMismatch&) const = default;
    };
    struct Integration {
        PhaseMixtureIntegrationError error;
        bool operator==(const Integration&) const = default;
    };
    struct Prefilter {
        uint64_t interval_index = 0;
        PhaseMixtureWork work;
        bool operator==(const Prefilter&) const = default;
    };
    struct Return {
        PhaseReturnFailure failure;
        PhaseMixtureWork work;
        bool operator==(const Return&) const = default;
    };
    struct Bounds {
        DecimatorBoundsFailure failure;
        PhaseMixtureWork work;
        bool operator==(const Bounds&) const = default;
    };

    std::variant<UnsupportedArithmetic, LookupRateMismatch, Integration, Prefilter, Return, Bounds>
        cause;

    std::string message() const;
    bool operator==(const ReconstructionError&) const = default;
};

// Why preparing a wavetable reconstruction failed.
enum class WavetablePreparationFailure : uint8_t {
    InvalidRate = 0,
    UnsupportedArithmetic = 1,
    HarmonicPreparation = 2,
    TaylorPreparation = 3,
    ReaderPreparation = 4,
    NonfiniteBounds = 5,
};

// A whole count of internal phase ticks.
struct InternalPhaseTicks {
    uint32_t ticks = 0;

    std::string message() const;
    bool operator==(const InternalPhaseTicks&) const = default;
};

enum class ParameterPrecision : uint8_t {
    Binary32 = 0,
    Binary64 = 1,
};

std::string_view message(PhaseMixtureFailure failure) noexcept;
std::string_view message(PhaseReturnStage stage) noexcept;
std::string_view message(WavetablePreparationFailure failure) noexcept;
std::string_view message(ParameterPrecision precision) noexcept;

// A binary64 in its text form: shortest round-trip digits with ".0" added to a bare
// integer, and NaN, inf, -inf.
std::string format_f64(double value);

std::ostream& operator<<(std::ostream& out, PhaseMixtureFailure failure);
std::ostream& operator<<(std::ostream& out, PhaseReturnStage stage);
std::ostream& operator<<(std::ostream& out, WavetablePreparationFailure failure);
std::ostream& operator<<(std::ostream& out, ParameterPrecision precision);
std::ostream& operator<<(std::ostream& out, const PhaseMixtureWork& work);
std::ostream& operator<<(std::ostream& out, const PhaseMixtureIntegrationError& error);
std::ostream& operator<<(std::ostream& out, const PhaseReturnFailure& failure);
std::ostream& operator<<(std::ostream& out, const DecimatorBoundsFailure& failure);
std::ostream& operator<<(std::ostream& out, const ReconstructionError& error);
std::ostream& operator<<(std::ostream& out, const InternalPhaseTicks& ticks);

template <class Visit> void PhaseMixtureWork::for_each_counter(Visit&& visit) const {
    visit("candidate_panels", candidate_panels);
    visit("stable_panels", stable_panels);
    visit("boundary_panels", boundary_panels);
    visit("component_attempts", component_attempts);
    visit("taylor_preparation_failures", taylor_preparation_failures);
    visit("taylor_preflight_refinements", taylor_preflight_refinements);
    visit("taylor_completion_attempts", taylor_completion_attempts);
    visit("taylor_completion_failures", taylor_completion_failures);
    visit("reader_hull_calls", reader_hull_calls);
    visit("boundary_admitted_panels", boundary_admitted_panels);
    visit("zero_components", zero_components);
    visit("affine_attempts", affine_attempts);
    visit("affine_component_attempts", affine_component_attempts);
    visit("affine_admitted_intervals", affine_admitted_intervals);
    visit("affine_harmonics", affine_harmonics);
    visit("affine_series_terms", affine_series_terms);
    visit("reader_affine_attempts", reader_affine_attempts);
    visit("reader_cell_pieces", reader_cell_pieces);
    visit("reader_cell_boundaries", reader_cell_boundaries);
    visit("reader_affine_admitted_intervals", reader_affine_admitted_intervals);
    visit("reader_polynomial_attempts", reader_polynomial_attempts);
    visit("reader_polynomial_component_evaluations", reader_polynomial_component_evaluations);
    visit("reader_polynomial_radius_evaluations", reader_polynomial_radius_evaluations);
    visit("reader_polynomial_admitted_panels", reader_polynomial_admitted_panels);
    visit("reader_polynomial_fallbacks", reader_polynomial_fallbacks);
    visit("derivative_anchor_builds", derivative_anchor_builds);
    visit("derivative_anchor_shifts", derivative_anchor_shifts);
    visit("derivative_anchor_completion_attempts", derivative_anchor_completion_attempts);
    visit("derivative_anchor_fallbacks", derivative_anchor_fallbacks);
    visit("reader_moment_blocks", reader_moment_blocks);
    visit("reader_moment_cells", reader_moment_cells);
    visit("reader_moment_fallbacks", reader_moment_fallbacks);
}

} // namespace synth_core::phase_reconstruction
