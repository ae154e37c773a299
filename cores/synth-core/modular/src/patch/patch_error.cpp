#include "synth_core/modular/patch/patch_error.hpp"

namespace synth_core::modular::patch {

std::string SourceTransportError::message() const {
    switch (kind) {
    case Kind::StorageLayout:
        return std::string(dsp_core::memory::message(layout));
    case Kind::BudgetExceeded:
        return "synthesis memory budget exceeded";
    case Kind::NoStorageLayout:
        return "this instrument has no admitted synthesis storage layout";
    case Kind::UnadmittedSources:
        return "prepared source payloads have not been admitted to this resource pool";
    case Kind::UnadmittedPatch:
        return "compiled patch and document have not been admitted to this resource pool";
    case Kind::InvalidPatch:
        return "invalid modular patch: " + detail;
    case Kind::InvalidParameter:
        return "invalid parameter " + name + ": " + detail;
    case Kind::PatchJson:
    case Kind::PatchJsonValue:
        return "modular patch JSON: " + detail;
    case Kind::InvalidTuning:
        return "invalid tuning: " + detail;
    case Kind::InvalidSpectral:
        if (name.empty()) {
            return "invalid spectral frame shape: " + detail;
        }
        return "invalid spectral " + name + " at frame " + std::to_string(frame) + ", partial " +
               std::to_string(partial);
    case Kind::InvalidSampledSource:
        return "invalid sampled source: " + detail;
    case Kind::Transport:
        switch (transport) {
        case Transport::TickOverflow:
            return "source transport tick arithmetic overflow";
        case Transport::EpochBeforeInput:
            return "source transport epoch precedes an aligned input";
        case Transport::Fractional:
            return "fractional source transport " + detail +
                   " is unsupported by the whole-frame runtime";
        case Transport::Capacity:
            return "source transport exceeds the whole-frame runtime capacity";
        }
        break;
    }
    return {};
}

} // namespace synth_core::modular::patch
