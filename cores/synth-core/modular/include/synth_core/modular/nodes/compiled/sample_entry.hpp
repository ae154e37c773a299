#pragma once

#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"

// One entry of a compiled program's sample list: a shared prepared sample and the frequency
// at which it sounds at its own pitch. Sample players and grain clouds of every voice hold
// counted references to the sample.
namespace synth_core::modular::nodes {

struct SampleEntry {
    phase_reconstruction::PlanHandle<sample::PreparedSample> sample;
    double root_hz = 440.0;

    // An empty handle is a broken invariant ("sample entry holds a prepared sample").
    static SampleEntry create(phase_reconstruction::PlanHandle<sample::PreparedSample> sample,
                              double root_hz) noexcept;

    SampleEntry() = default;
    SampleEntry(SampleEntry&&) noexcept = default;
    SampleEntry& operator=(SampleEntry&&) noexcept = default;
    // A copy shares the sample.
    SampleEntry(const SampleEntry& other) noexcept
        : sample(other.sample.clone()), root_hz(other.root_hz) {}
    SampleEntry& operator=(const SampleEntry& other) noexcept {
        sample = other.sample.clone();
        root_hz = other.root_hz;
        return *this;
    }

    // The same shared sample and root frequency.
    bool operator==(const SampleEntry& other) const noexcept {
        const bool same_sample =
            sample.is_null() ? other.sample.is_null()
                             : !other.sample.is_null() && &sample.get() == &other.sample.get();
        return same_sample && root_hz == other.root_hz;
    }
};

} // namespace synth_core::modular::nodes
