/*
 * Keeps two value matrices in step: authored_ holds the constrained values as they were set, and
 * effective_ holds the same slots after the macro routes have been evaluated. Setting a parameter
 * writes an authored slot and setting a macro writes its position in macros_; both then call
 * refresh_effective for the slots concerned. That method recomputes a slot and passes it to the
 * voices only if the stored value changed. Binary64 input is refused where the storage is
 * binary32.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/laws/routes/macro_routes.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/runtime/control_targets.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::host {

namespace {

using patch::ParameterPrecision;
using patch::ParameterValue;

} // namespace

// Returns false for an unknown address or a refused precision, and in both cases nothing has been
// written. True means the authored value was stored, even if the effective value stayed the same.
bool ModularInstrument::set_parameter(uint64_t address, ParameterValue value) noexcept {
    const storage::ModularProgram& p = *program_;
    const patch::ParameterLocation location = patch::ParameterKey::locate(p, address);
    if (!location.found) {
        return false;
    }
    const std::size_t row = location.node;
    const std::size_t slot = location.slot;
    storage::MatrixRow& column = authored_.rows.at(row);
    const auto catalog = nodes::parameter_catalog(p.nodes[row].compiled.kind);
    base_core::check(slot < catalog.size() && slot < column.size(), "parameter slot in range");
    // A binary64 value for a binary32 column is refused; the value is taken in the column's
    // precision and passes the parameter's law.
    const bool wide = column.precision() == ParameterPrecision::Binary64;
    if (!wide && value.precision() == ParameterPrecision::Binary64) {
        return false;
    }
    // A binary32 value for a wide column is widened first, so the law works in the column's own
    // precision.
    const ParameterValue taken = wide ? ParameterValue::binary64(value.as_binary64()) : value;
    const ParameterValue planned = laws::ControlLaw::constrain(catalog[slot], taken, sample_rate_);
    if (wide) {
        std::get<std::vector<double>>(column.values)[slot] = planned.as_binary64();
    } else {
        base_core::check(planned.precision() == ParameterPrecision::Binary32,
                         "a binary32 column holds binary32 values");
        std::get<std::vector<float>>(column.values)[slot] = std::get<float>(planned.value);
    }
    // This must follow the write above, because it reads the authored slot back.
    refresh_effective(row, slot);
    return true;
}

bool ModularInstrument::set_macro(uint32_t id, laws::MappingValue value) noexcept {
    const storage::ModularProgram& p = *program_;
    if (value.precision() == ParameterPrecision::Binary64 && !p.mapping_binary64) {
        return false;
    }
    // The search needs p.macros sorted by ascending id. It stops at the first id not below the
    // wanted one, so the id is compared again: with ids 1 and 4, a request for 3 lands on 4 and is
    // refused.
    const auto found = std::lower_bound(
        p.macros.begin(), p.macros.end(), id,
        [](const laws::Macro& macro, uint32_t wanted) { return macro.id < wanted; });
    if (found == p.macros.end() || found->id != id) {
        return false;
    }
    const laws::Macro& macro = *found;
    base_core::check(macro.slot < laws::MACRO_SLOTS, "macro slot below 8");
    if (p.mapping_binary64) {
        double v = value.as_binary64();
        // std::clamp would let a NaN through, so a non-finite value is first replaced by the value
        // the program gives this macro. An input of 1.7 becomes 1.0.
        if (!std::isfinite(v)) {
            v = macro.value.as_binary64();
        }
        macros_.wide[macro.slot] = std::clamp(v, 0.0, 1.0);
    } else {
        // A Binary64 value was already refused above when the mapping is binary32, so the float
        // alternative is the one held.
        float v = std::get<float>(value.value);
        if (!std::isfinite(v)) {
            v = static_cast<float>(macro.value.as_binary64());
        }
        macros_.binary32[macro.slot] = std::clamp(v, 0.0f, 1.0f);
    }
    const laws::MacroRoute* previous = nullptr;
    for (const laws::MacroRoute& route : macro.routes) {
        // In binary64 mode a route to the same slot as its direct predecessor is skipped, as the
        // slot has just been refreshed. Only neighbours are compared: targets A, A, B refresh A
        // once, while A, B, A refresh it twice.
        const bool repeated = previous != nullptr && previous->node == route.node &&
                              previous->parameter == route.parameter;
        previous = &route;
        if (p.mapping_binary64 && repeated) {
            continue;
        }
        refresh_effective(route.node, route.parameter);
    }
    return true;
}

// Starts from the authored value, never from the previous effective one, so repeated macro moves
// do not pile up.
void ModularInstrument::refresh_effective(std::size_t row, std::size_t slot) noexcept {
    const storage::ModularProgram& p = *program_;
    const storage::MatrixRow& authored = authored_.rows.at(row);
    storage::MatrixRow& effective = effective_.rows.at(row);
    base_core::check(slot < authored.size() && slot < effective.size(), "parameter slot in range");
    const ParameterValue result =
        laws::MacroRoutes::evaluate(p, authored.at(slot), macros_, row, slot, sample_rate_);
    bool changed = false;
    if (auto* wide = std::get_if<std::vector<double>>(&effective.values)) {
        const double v = result.as_binary64();
        // The wide column compares bits: -0.0 replacing 0.0 counts as a change, and an identical
        // NaN does not.
        const bool same = result.precision() == ParameterPrecision::Binary64 &&
                          std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>((*wide)[slot]);
        if (!same) {
            (*wide)[slot] = v;
            changed = true;
        }
    } else {
        base_core::check(result.precision() == ParameterPrecision::Binary32,
                         "a binary32 column holds binary32 values");
        auto& narrow = std::get<std::vector<float>>(effective.values);
        const float v = std::get<float>(result.value);
        // The binary32 column compares values instead: -0.0 and 0.0 count as equal, and a NaN
        // counts as a change each time.
        if (!(v == narrow[slot])) {
            narrow[slot] = v;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    // The voices get the value read back from the matrix, so both hold the same number in the
    // column's precision.
    const ParameterValue stored = effective.at(slot);
    if (auto* mono = voices_->monophonic()) {
        runtime::apply_effective_parameter(mono->voice().voice, row, slot, stored);
    } else {
        voices_->polyphonic()->apply_controls([&](HostedVoice& hosted) {
            runtime::apply_effective_parameter(hosted.voice, row, slot, stored);
        });
    }
}

} // namespace synth_core::modular::host
