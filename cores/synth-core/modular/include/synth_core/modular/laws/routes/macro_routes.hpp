#pragma once

#include "synth_core/modular/laws/control_law.hpp"

#include <cstdint>

// The effective law: a compiled program's macro routes added to an authored value before the
// build law bounds it.
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::laws {

struct MacroRoutes {
    // `base` plus depth x macro value over every route of every macro that targets
    // (node, parameter), then constrained by the catalog entry. Binary64 mapping sums in
    // double-double arithmetic over a binary search of each macro's sorted routes; binary32
    // mapping scans every route and adds binary32 products to a binary64 sum.
    static patch::ParameterValue evaluate(const storage::ModularProgram& program,
                                          patch::ParameterValue base, const MacroValues& macros,
                                          uint64_t node, uint64_t parameter,
                                          float sample_rate) noexcept;
};

} // namespace synth_core::modular::laws
