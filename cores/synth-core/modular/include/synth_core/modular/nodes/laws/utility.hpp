#pragma once

#include <cstdint>
#include <span>

// The utility node laws: the voice's own signals as outputs (performance), a four-input
// mixer, a VCA with an exponential response, two-input math, a constant and the stereo
// output with its balance. One state serves all six kinds; only the VCA keeps memory (its
// curve and expm1 of it, computed again only when the curve changes).
namespace synth_core::modular::nodes {

struct UtilityNode {
    enum class Kind : uint8_t {
        Performance = 0,
        Mixer = 1,
        Vca = 2,
        Math = 3,
        Constant = 4,
        Output = 5
    };

    Kind kind = Kind::Constant;
    uint8_t operation = 0;    // math: add, subtract, multiply, minimum, maximum, absolute, clamp
    float curve = 0.0f;       // vca: the cached curve, 0..=8
    double curve_expm1 = 0.0; // expm1(curve), 0 for a curve of 0

    // From the node kind word (its low byte the document kind, the next the math operation)
    // and the node's parameters; any other kind ends the program.
    static UtilityNode create(uint32_t kind_word, std::span<const float> parameters) noexcept;

    // One frame on binary32 signals. `runtime` holds the voice's eight runtime values in
    // runtime-input order (frequency, pitch, gate, velocity, performance channels).
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<const float> runtime, std::span<float> outputs) noexcept;

    // One frame on binary64 signals (binary64 lanes), every step in binary64: with the
    // node's binary32 parameters, or with its binary64 ones. `runtime` as for `render`.
    void render_binary32_params(std::span<const double> inputs, std::span<const float> parameters,
                                std::span<const double> runtime,
                                std::span<double> outputs) noexcept;
    void render_binary64_params(std::span<const double> inputs, std::span<const double> parameters,
                                std::span<const double> runtime,
                                std::span<double> outputs) noexcept;

    // Checkpoint copy from a twin of the same kind (another kind ends the program with
    // "checkpoint utility kind"): the vca's curve, the math node's operation.
    void copy_from(const UtilityNode& twin) noexcept;

    bool operator==(const UtilityNode&) const = default;

private:
    void update_curve(float requested) noexcept;
    // Every kind's frame, computed in the signal type.
    template <class Signal, class Parameter>
    void render_frame(std::span<const Signal> inputs, std::span<const Parameter> parameters,
                      std::span<const Signal> runtime, std::span<Signal> outputs) noexcept;
};

} // namespace synth_core::modular::nodes
