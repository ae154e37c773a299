/*
 * Turns corner frequencies into second-order filter coefficients, one section per corner. The
 * kernel is picked once from the section count and CPU features, and run_physical_kernel then
 * dispatches to it. The vector kernels finish their leftover sections through
 * design_physical_sections, so that loop must work from any start index. Pole polynomials sit in a
 * cache owned by the caller and are rebuilt only when the request says so, while zero polynomials
 * are computed on each run.
 */
#include "synth_core/signal/noise/coefficients/physical.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include "base_core/numbers.hpp"

namespace synth_core::noise {

using namespace detail;

namespace {

using base_core::PI;

// Q(c) for the squared ratio l.
double quadratic(double l, double c) noexcept {
    const double t = QUADRATIC_T_OFFSET - QUADRATIC_T_SCALE * l;
    return 1.0 + (l - QUADRATIC_LINEAR) * c + t * c * c;
}

} // namespace

namespace detail {
void check_section_count(uint64_t count) noexcept {
    base_core::check(count <= NOISE_SECTION_CAPACITY, "noise retuning count exceeds capacity");
}
} // namespace detail

PhysicalKernel choose_physical_kernel(const dsp_core::CpuFeatures& features,
                                      uint64_t count) noexcept {
    // Fewer than 4 sections cannot fill even an AVX group. Counts 4 to 7 use AVX at most, whatever
    // the AVX-512 support.
    if (count < 4) {
        return PhysicalKernel::Scalar;
    }
    if (count >= 8 && features.avx512f) {
        return PhysicalKernel::Avx512;
    }
    return features.avx ? PhysicalKernel::Avx : PhysicalKernel::Scalar;
}

PolePolynomial pole_polynomial(double frequency, double rate) noexcept {
    const double ratio = rate / (PI * frequency);
    const double l = ratio * ratio;
    const double s = std::sqrt(POLE_SQRT_SCALE * l + POLE_SQRT_OFFSET);
    const double m1 = (1.0 - s) / 2.0;
    const double h = (1.0 + s) / 2.0;
    const double t = QUADRATIC_T_OFFSET - QUADRATIC_T_SCALE * l;
    // m0 is the larger root of x * x - h * x + t / 16, and m2 follows from the product of the
    // roots, which avoids the cancellation in h minus the square root. Since m1 + h is 1, the
    // three terms sum to 1 apart from rounding.
    const double m0 = (h + std::sqrt(h * h - t / 4.0)) / 2.0;
    return PolePolynomial{.m0 = m0, .m1 = m1, .m2 = t / (16.0 * m0), .l = l};
}

void design_physical_sections(const PhysicalDesignRequest& request, PoleCache& poles,
                              PhysicalSections& sections, uint64_t first) noexcept {
    check_section_count(request.count);
    const double c = request.unity_term;
    for (uint64_t i = first; i < request.count; ++i) {
        const double corner = (*request.corners)[i];
        if (request.poles_changed) {
            poles[i] = pole_polynomial(corner, request.rate);
        }
        const PolePolynomial& pole = poles[i];
        const PolePolynomial zero = pole_polynomial(request.zero_ratio * corner, request.rate);
        const double gain = std::sqrt(quadratic(pole.l, c) / quadratic(zero.l, c));
        const double r = 1.0 / pole.m0;
        PhysicalSection& section = sections[i];
        section.a1 = pole.m1 * r;
        section.a2 = pole.m2 * r;
        // Equal ratios mean the zeros lie on the poles. Copying a1 and a2 makes the section an
        // exact pass-through, where gain * m0 * (1 / m0) could round away from 1.
        if (zero.l == pole.l) {
            section.b0 = 1.0;
            section.b1 = section.a1;
            section.b2 = section.a2;
        } else {
            section.b0 = gain * zero.m0 * r;
            section.b1 = gain * zero.m1 * r;
            section.b2 = gain * zero.m2 * r;
        }
    }
}

void design_physical_sections_scalar(const PhysicalDesignRequest& request, PoleCache& poles,
                                     PhysicalSections& sections) noexcept {
    design_physical_sections(request, poles, sections, 0);
}

void run_physical_kernel(PhysicalKernel kernel, const PhysicalDesignRequest& request,
                         PoleCache& poles, PhysicalSections& sections) noexcept {
    switch (kernel) {
    case PhysicalKernel::Avx512:
        design_physical_sections_avx512(request, poles, sections);
        return;
    case PhysicalKernel::Avx:
        design_physical_sections_avx(request, poles, sections);
        return;
    case PhysicalKernel::Scalar:
        break;
    }
    design_physical_sections_scalar(request, poles, sections);
}

} // namespace synth_core::noise
