#pragma once

#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"

#include <cstdint>

// A modular program's wavetable template bound to the instrument's rate, as a node's
// construction receives it.
namespace synth_core::modular::nodes {

// A template item: a bound geometry (a process-wide block, tag 0, or a block of the synthesis
// memory, tag 1), a template that could not be bound and why (tag 2), or an absent slot
// (tag 3).
class TemplateItem {
public:
    using Geometry = wavetable::reconstruction::WavetableGeometry;
    using Failure = phase_reconstruction::WavetablePreparationFailure;

    static constexpr uint8_t PROCESS_WIDE = 0;
    static constexpr uint8_t SHARED_BLOCK = 1;
    static constexpr uint8_t UNBOUND = 2;
    static constexpr uint8_t ABSENT = 3;

    TemplateItem() noexcept = default;
    static TemplateItem bound(phase_reconstruction::PlanHandle<Geometry> geometry) noexcept;
    static TemplateItem unbound(Failure code) noexcept;

    uint8_t tag() const noexcept;
    // Why an unbound item could not be bound (InvalidRate: the binding rate,
    // UnsupportedArithmetic: the floating-point state, else the geometry binding's own code).
    Failure code() const noexcept { return code_; }
    // The bound geometry's handle; a null handle for an unbound or absent item.
    const phase_reconstruction::PlanHandle<Geometry>& geometry() const noexcept {
        return geometry_;
    }
    // Another reference to the same geometry; codes and absent items are copied.
    TemplateItem clone() const noexcept;

private:
    phase_reconstruction::PlanHandle<Geometry> geometry_;
    Failure code_ = Failure::InvalidRate;
    bool unbound_ = false;
};

} // namespace synth_core::modular::nodes
