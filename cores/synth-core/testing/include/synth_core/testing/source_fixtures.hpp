#pragma once

#include "synth_core/modular/nodes/resources/prepared_resources.hpp"
#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/proven/wavetable/bank/wavetable_bank.hpp"

#include <memory>
#include <vector>

// Prepared data for the source nodes in tests and benchmarks: wavetable banks, the prepared
// resources of reconstructed and moment sources, and a moment template item built from a
// bank the way a program's template is (its levels through the template builder).
namespace synth_core::testing {

// A bank of the given levels (a refused bank stops the test program).
modular::nodes::WavetableBankHandle
wavetable_bank(std::vector<wavetable::WavetableBankLevel> levels);
// The shape levels (limits 64, 32, 16; saw, square and triangle of 2048 samples) as a bank.
modular::nodes::WavetableBankHandle shape_bank();

// Resources holding the sample-reading tables and the moment prefilter.
modular::nodes::PreparedResources source_resources();

// The bank's template bound at the sub-step rate `rate` (a refused template or binding
// stops the test program).
modular::nodes::TemplateItem bound_item(const wavetable::WavetableBank& bank, double rate);

} // namespace synth_core::testing
