#pragma once

#include "dsp_core/memory/resources.hpp"

#include <cstdint>
#include <string>
#include <variant>

// The error that scene and patch preparation report: a storage or admission refusal, an
// invalid patch, parameter, tuning, spectrum or sampled source, or a source transport that
// the whole-frame runtime cannot run.
namespace synth_core::modular::patch {

struct SourceTransportError {
    enum class Kind : uint8_t {
        StorageLayout = 0,         // the layout error's own text
        BudgetExceeded = 1,        // "synthesis memory budget exceeded"
        NoStorageLayout = 2,       // "this instrument has no admitted synthesis storage layout"
        UnadmittedSources = 3,     // "prepared source payloads have not been admitted ..."
        UnadmittedPatch = 4,       // "compiled patch and document have not been admitted ..."
        InvalidPatch = 5,          // "invalid modular patch: {detail}"
        InvalidParameter = 6,      // "invalid parameter {name}: {detail}"
        PatchJson = 7,             // "modular patch JSON: {detail}"
        PatchJsonValue = 8,        // "modular patch JSON: {detail}"
        InvalidTuning = 9,         // "invalid tuning: {detail}"
        InvalidSpectral = 10,      // "invalid spectral {name} at frame {frame}, partial {partial}"
        InvalidSampledSource = 11, // "invalid sampled source: {detail}"
        Transport = 12,            // the source transport refusal selected by `transport`
    };
    // The source transport refusals of kind 12.
    enum class Transport : uint8_t {
        TickOverflow = 0,
        EpochBeforeInput = 1,
        Fractional = 2, // carries its value text in `detail`
        Capacity = 3,
    };

    Kind kind = Kind::InvalidPatch;
    dsp_core::memory::StorageLayoutError layout{};
    Transport transport = Transport::TickOverflow;
    // Kind 6: the parameter. Kind 10: what is invalid; without it the frame's shape is
    // ("invalid spectral frame shape: {detail}").
    std::string name;
    std::string detail; // the message of kinds 5, 6, 7, 8, 9, 11 and of a frame shape
    uint64_t frame = 0; // kind 10
    uint64_t partial = 0;

    static SourceTransportError invalid_patch(std::string message) {
        SourceTransportError error;
        error.kind = Kind::InvalidPatch;
        error.detail = std::move(message);
        return error;
    }

    // A pool's refusal to reserve: its layout error, or the budget exceeded.
    static SourceTransportError resource_refusal(const dsp_core::memory::ResourceError& refusal) {
        SourceTransportError error;
        if (const auto* layout =
                std::get_if<dsp_core::memory::ResourceError::Layout>(&refusal.cause)) {
            error.kind = Kind::StorageLayout;
            error.layout = layout->error;
        } else {
            error.kind = Kind::BudgetExceeded;
        }
        return error;
    }

    std::string message() const;
    bool operator==(const SourceTransportError&) const = default;
};

} // namespace synth_core::modular::patch
