#pragma once

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include <array>
#include <cstdint>
#include <vector>

// The two laws a control value passes before a voice reads it: the build law, which bounds
// an authored value by its catalog entry and the sample rate, and the effective law, which
// adds the routes of the eight macros to it first (`laws/routes/macro_routes.hpp`, over the
// program's macro table). The macro records the program keeps are here.
namespace synth_core::modular::laws {

// A macro value or route depth: binary32 or binary64 by the program's mapping precision.
using MappingValue = patch::ParameterValue;

inline constexpr std::size_t MACRO_SLOTS = 8;

struct MacroRoute {
    MappingValue depth = MappingValue::binary32(0.0f);
    uint64_t node = 0;      // target node index
    uint64_t parameter = 0; // target parameter slot
    bool operator==(const MacroRoute&) const = default;
};

struct Macro {
    MappingValue value = MappingValue::binary32(0.0f);
    uint8_t slot = 0; // 0..7
    // Sorted by (node, parameter) when the mapping precision is binary64.
    std::vector<MacroRoute> routes;
    uint32_t id = 0; // the program's macro table is sorted by it
    bool operator==(const Macro&) const = default;
};

// The eight macro values by slot, in the mapping precision.
struct MacroValues {
    bool binary64 = false;
    std::array<float, MACRO_SLOTS> binary32{};
    std::array<double, MACRO_SLOTS> wide{};

    // The macros' values placed by slot: binary32 slots require binary32 values (a binary64
    // value there ends the program); binary64 slots widen binary32 ones.
    static MacroValues select(bool mapping_binary64, const std::vector<Macro>& macros);
    bool operator==(const MacroValues&) const = default;
};

struct ControlLaw {
    // 0.45 x the rate clamped to 8000..384000 (in binary32), or 21600 for a rate that is not
    // finite.
    static float rate_bound(float sample_rate) noexcept;
    // A non-finite value takes the default; the value is clamped to the minimum and the
    // maximum (lowered to the rate bound unless the parameter is exempt) and rounded half
    // away from zero when stepped; the result keeps the value's precision.
    static patch::ParameterValue constrain(const nodes::ParameterDescriptor& descriptor,
                                           patch::ParameterValue value, float sample_rate) noexcept;
};

} // namespace synth_core::modular::laws
