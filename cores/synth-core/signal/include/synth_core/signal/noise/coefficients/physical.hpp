#pragma once

#include "synth_core/signal/noise/spectrum/geometry.hpp"

#include "dsp_core/cpu_features.hpp"

#include <array>
#include <cstdint>

// The second-order sections of the physical noise law. A section's pole and zero
// polynomials m0 + m1 z^-1 + m2 z^-2 factor the quadratic
// Q(c) = 1 + (l - 1.1846317159800255) c + T c^2 in c = sin^2(w / 2) in closed form.
namespace synth_core::noise {

struct PolePolynomial {
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;
    double l = 0.0; // (rate / (pi f))^2

    bool operator==(const PolePolynomial&) const = default;
};

struct PhysicalSection {
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0; // states
    double z2 = 0.0;
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;

    bool operator==(const PhysicalSection&) const = default;
};

using PoleCache = std::array<PolePolynomial, NOISE_SECTION_CAPACITY>;
using PhysicalSections = std::array<PhysicalSection, NOISE_SECTION_CAPACITY>;

struct PhysicalDesignRequest {
    const std::array<double, NOISE_SECTION_CAPACITY>* corners = nullptr; // Hz
    double rate = 48000.0;
    double zero_ratio = 1.0; // G
    double unity_term = 0.0; // c = sin^2(pi unity / rate)
    uint64_t count = 1;
    bool poles_changed = true;
};

// Which coefficient kernel a physical cascade runs: a pure function of the features and
// the count (fewer than 4 sections scalar; 8 or more with AVX-512F 8 lanes; else with AVX 4
// lanes; else scalar). All give the scalar bits.
enum class PhysicalKernel : uint8_t {
    Scalar = 0,
    Avx = 1,
    Avx512 = 2,
};

PhysicalKernel choose_physical_kernel(const dsp_core::CpuFeatures& features,
                                      uint64_t count) noexcept;

PolePolynomial pole_polynomial(double frequency, double rate) noexcept;

// The kernels write the pole cache (when the poles changed) and the five coefficients of
// sections first..count-1 (the scalar form) or 0..count-1, never the states.
void design_physical_sections(const PhysicalDesignRequest& request, PoleCache& poles,
                              PhysicalSections& sections, uint64_t first) noexcept;
void design_physical_sections_scalar(const PhysicalDesignRequest& request, PoleCache& poles,
                                     PhysicalSections& sections) noexcept;
// Whole groups of 4 (8) sections in vectors, the rest by the scalar form. Call only on a
// processor with AVX (AVX-512F).
void design_physical_sections_avx(const PhysicalDesignRequest& request, PoleCache& poles,
                                  PhysicalSections& sections) noexcept;
void design_physical_sections_avx512(const PhysicalDesignRequest& request, PoleCache& poles,
                                     PhysicalSections& sections) noexcept;
// The kernel the choice names.
void run_physical_kernel(PhysicalKernel kernel, const PhysicalDesignRequest& request,
                         PoleCache& poles, PhysicalSections& sections) noexcept;

namespace detail {
// Stops the program unless count is within the section capacity.
void check_section_count(uint64_t count) noexcept;

// The constants of the factorised quadratic.
inline constexpr double POLE_SQRT_SCALE = 0.16827744039039283;
inline constexpr double POLE_SQRT_OFFSET = 0.07598850481752528;
inline constexpr double QUADRATIC_LINEAR = 1.1846317159800255;
inline constexpr double QUADRATIC_T_OFFSET = 0.26062022079755076;
inline constexpr double QUADRATIC_T_SCALE = 0.8317225596096072;
} // namespace detail

} // namespace synth_core::noise
