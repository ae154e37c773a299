#pragma once

#include "synth_core/modular/nodes/storage/node_storage.hpp"
#include "synth_core/voices/engine/render/engine_render_error.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/records/instrument_records.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>

// One node's evaluation for one graph frame: the node's compiled kind picks its law, the law
// runs over the node's storage, inputs and control values, and the outputs are cleaned to
// finite values within +-1000000. The binary32 form serves binary32 graphs; the binary64
// form serves binary64 ("wide") lanes, running the few native binary64 laws directly and
// every other law in binary32 on rounded inputs. Only a checked source can fail, and it
// reports the failure as a value. Nothing here allocates, frees or locks.
namespace synth_core::modular::nodes {

// The values a voice hands its graph each sub-step.
struct RuntimeInputs {
    const instrument::MusicalTransport* transport = nullptr;
    float frequency = 0.0f;             // Hz
    float pitch = 0.0f;                 // MIDI note number plus bend
    float gate = 0.0f;                  // 1 or 0
    float velocity = 0.0f;              // 0..1
    std::array<float, 4> performance{}; // channels 1, 2, 0, 3

    bool operator==(const RuntimeInputs&) const = default;
};

struct WideRuntimeInputs {
    const instrument::MusicalTransport* transport = nullptr;
    double frequency = 0.0;
    double pitch = 0.0;
    double gate = 0.0;
    double velocity = 0.0;
    std::array<double, 4> performance{};

    bool operator==(const WideRuntimeInputs&) const = default;
};

inline constexpr float OUTPUT_LIMIT = 1000000.0f;

struct NodeDispatch {
    using Result = std::expected<void, engine::render::EngineRenderError>;

    static Result render_node_binary32(NodeStorage& node, std::span<const float> inputs,
                                       bool changed, const RuntimeInputs& runtime,
                                       uint8_t external_clock, float sample_rate,
                                       std::span<float> outputs,
                                       instrument::GraphWorkCounters& work) noexcept;

    // `input_scratch` and `output_scratch` are the caller's binary32 lists for the laws that
    // run in binary32; `checked` routes them through the binary32 dispatch (checked sources).
    static Result render_node(NodeStorage& node, std::span<const double> inputs, bool changed,
                              const WideRuntimeInputs& runtime, uint8_t external_clock,
                              float sample_rate, std::span<double> outputs,
                              std::span<float> input_scratch, std::span<float> output_scratch,
                              instrument::GraphWorkCounters& work, bool checked) noexcept;
};

// A non-finite value becomes 0; any other is held within +-1000000.
inline float clean_output(float value) noexcept {
    if (!std::isfinite(value)) {
        return 0.0f;
    }
    return value < -OUTPUT_LIMIT ? -OUTPUT_LIMIT : (value > OUTPUT_LIMIT ? OUTPUT_LIMIT : value);
}
inline double clean_output(double value) noexcept {
    constexpr double limit = OUTPUT_LIMIT;
    if (!std::isfinite(value)) {
        return 0.0;
    }
    return value < -limit ? -limit : (value > limit ? limit : value);
}

} // namespace synth_core::modular::nodes
