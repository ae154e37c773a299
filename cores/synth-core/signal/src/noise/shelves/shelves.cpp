/*
 * Builds a cascade of first-order tilt sections or second-order physical sections and filters
 * samples through it one at a time. Creation bounds the rate, count and parameters first, then
 * lays out the corner grid, then designs the coefficients, since each step reads the results
 * before it. Both laws share one variant, so later calls visit whichever was built. The section
 * states written by process persist between samples until clear_states zeroes them.
 */
#include "synth_core/signal/noise/shelves/shelves.hpp"

#include "shelves_design.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::noise {

namespace {

constexpr double SAMPLE_LIMIT = 1e6;

// Resets only the delay values and keeps the coefficients. A tilt section has one, a physical
// section two.
template <class Cascade> void zero_states(Cascade& cascade) noexcept {
    for (auto& section : cascade.sections) {
        if constexpr (std::is_same_v<Cascade, TiltShelves>) {
            section.z = 0.0;
        } else {
            section.z1 = 0.0;
            section.z2 = 0.0;
        }
    }
}

} // namespace

namespace detail {

void design_sections(TiltShelves& shelves) noexcept {
    check_section_count(shelves.count);
    const TiltDesign design = tilt_design(shelves.parameters, shelves.rate, shelves.step);
    for (uint64_t i = 0; i < shelves.count; ++i) {
        design_tilt_section(design, shelves.corners[i], shelves.sections[i]);
    }
}

void design_sections(PhysicalShelves& shelves, bool poles_changed) noexcept {
    // The squared sine is the term c at which the physical design evaluates its quadratics to set
    // the gain at the unity frequency.
    const double sine = std::sin(
        3.141592653589793 * static_cast<double>(shelves.parameters.unity_frequency) / shelves.rate);
    const PhysicalDesignRequest request{
        .corners = &shelves.corners,
        .rate = shelves.rate,
        .zero_ratio = zero_ratio(shelves.parameters.slope, shelves.step),
        .unity_term = sine * sine,
        .count = shelves.count,
        .poles_changed = poles_changed,
    };
    run_physical_kernel(shelves.kernel, request, shelves.poles, shelves.sections);
}

} // namespace detail

NoiseShelves NoiseShelves::create(float rate, uint8_t count, const NoiseShelfParameters& raw,
                                  NoiseLaw law) noexcept {
    return create_for(rate, count, raw, law, dsp_core::cpu_features());
}

// Takes the CPU features as an argument, so a caller can decide which kernels are eligible. create
// passes those of the running machine.
NoiseShelves NoiseShelves::create_for(float rate, uint8_t count, const NoiseShelfParameters& raw,
                                      NoiseLaw law,
                                      const dsp_core::CpuFeatures& features) noexcept {
    const double section_rate = noise_rate(rate);
    const uint64_t sections = noise_section_count(count);
    // Uses the bounded rate, not the raw one, because the upper frequency limit is derived from
    // it.
    const NoiseShelfParameters parameters = NoiseShelfParameters::clamped(raw, section_rate);
    const CornerGrid grid = build_corner_grid(law, parameters, section_rate, sections);
    if (law == NoiseLaw::Tilt) {
        TiltShelves tilt;
        tilt.parameters = parameters;
        tilt.rate = section_rate;
        tilt.count = sections;
        tilt.corners = grid.corners;
        tilt.step = grid.step;
        detail::design_sections(tilt);
        return NoiseShelves{tilt};
    }
    PhysicalShelves physical;
    physical.kernel = choose_physical_kernel(features, sections);
    physical.rate = section_rate;
    physical.count = sections;
    physical.parameters = parameters;
    physical.corners = grid.corners;
    physical.step = grid.step;
    // The pole cache has not been filled yet, so the first design has to compute it.
    detail::design_sections(physical, true);
    return NoiseShelves{physical};
}

float NoiseShelves::process(float input) noexcept {
    // A NaN or infinite input becomes 0, and a finite one is limited to one million either way, so
    // 2e6 enters as 1e6. This keeps a bad sample from getting into the states.
    double x = std::isfinite(input)
                   ? std::clamp(static_cast<double>(input), -SAMPLE_LIMIT, SAMPLE_LIMIT)
                   : 0.0;
    std::visit(base_core::Overloaded{
                   [&x](TiltShelves& tilt) {
                       for (uint64_t i = 0; i < tilt.count; ++i) {
                           TiltSection& s = tilt.sections[i];
                           // Transposed direct form II: the output uses the stored state, and the
                           // state is then rebuilt for the next sample. Each output feeds the next
                           // section through x.
                           const double y = s.b0 * x + s.z;
                           s.z = s.b1 * x - s.a1 * y;
                           x = y;
                       }
                   },
                   [&x](PhysicalShelves& physical) {
                       for (uint64_t i = 0; i < physical.count; ++i) {
                           PhysicalSection& s = physical.sections[i];
                           const double y = s.b0 * x + s.z1;
                           // Reads z2 from the previous sample, so it has to come before the line
                           // that overwrites z2.
                           s.z1 = s.b1 * x - s.a1 * y + s.z2;
                           s.z2 = s.b2 * x - s.a2 * y;
                           x = y;
                       }
                   },
               },
               cascade);
    // If the cascade still overflows, the states are dropped as well. Otherwise the non-finite
    // values would feed back into later samples.
    if (!std::isfinite(x)) {
        clear_states();
        return 0.0f;
    }
    // Limits only the returned sample. The states keep their unclamped values.
    return static_cast<float>(std::clamp(x, -SAMPLE_LIMIT, SAMPLE_LIMIT));
}

void NoiseShelves::clear_states() noexcept {
    std::visit([](auto& shelves) { zero_states(shelves); }, cascade);
}

NoiseLaw NoiseShelves::law() const noexcept {
    return std::holds_alternative<TiltShelves>(cascade) ? NoiseLaw::Tilt : NoiseLaw::Physical;
}

const NoiseShelfParameters& NoiseShelves::parameters() const noexcept {
    return std::visit(
        [](const auto& shelves) -> const NoiseShelfParameters& { return shelves.parameters; },
        cascade);
}

uint64_t NoiseShelves::count() const noexcept {
    return std::visit([](const auto& shelves) { return shelves.count; }, cascade);
}

double NoiseShelves::rate() const noexcept {
    return std::visit([](const auto& shelves) { return shelves.rate; }, cascade);
}

} // namespace synth_core::noise
