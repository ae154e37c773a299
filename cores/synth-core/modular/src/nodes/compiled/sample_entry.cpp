/*
 * Builds a sample entry from a prepared sample and its root frequency.
 */
#include "synth_core/modular/nodes/compiled/sample_entry.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace synth_core::modular::nodes {

SampleEntry SampleEntry::create(phase_reconstruction::PlanHandle<sample::PreparedSample> sample,
                                double root_hz) noexcept {
    // The handle is moved into the entry below, so the null test has to come first.
    base_core::check(!sample.is_null(), "sample entry holds a prepared sample");
    SampleEntry entry;
    entry.sample = std::move(sample);
    entry.root_hz = root_hz;
    return entry;
}

} // namespace synth_core::modular::nodes
