#pragma once

#include "synth_core/modular/nodes/adapters/return_decimation.hpp"
#include "synth_core/modular/nodes/resources/prepared_resources.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

// A modular voice's output stage: once per output frame it weights the frame's 1, 2 or 4
// graph sub-samples by the voice gain, brings them back to the output rate and applies the
// steal fade. Programs with reconstructed sources return through the shared binary64 kernel
// with a gain delay that lines the gain up with the sources' latency, and keep sounding for
// the kernel's tail after the gain reaches zero; the others return through two oversamplers.
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::runtime {

// How a program's voices return: through the kernel (with `first` gain-delay slots and
// `second` as the allocation hint) or through oversamplers (factor code `first`, `second`
// taps), as the storage plan counted it.
struct ReturnLayout {
    bool kernel = false;
    uint64_t first = 0;
    uint64_t second = 0;

    static ReturnLayout for_program(const storage::ModularProgram& program) noexcept;
    bool operator==(const ReturnLayout&) const = default;
};

struct OversamplerReturn {
    nodes::StereoDecimator stage; // both channels' oversamplers and the identical-channels flag
    uint64_t sub_steps = 1;
};

struct KernelDecimator {
    nodes::SharedHandle<nodes::GeneratorReturnPlan> kernel;
    nodes::ReturnDecimator history;
    uint8_t quality = 0;
};

struct KernelReturn {
    KernelDecimator left;
    KernelDecimator right;
    std::vector<float> gain_delay;
    uint64_t write_position = 0;
    uint64_t sub_steps = 1;
    uint64_t tail_length = 0; // output frames
    uint64_t tail_counter = 0;
    bool identical = true;
};

struct GraphReturn {
    std::variant<OversamplerReturn, KernelReturn> form;

    // A return for `quality` (0..2) over `resources`; the layout must agree with whether the
    // resources carry a return kernel ("resources and output layout share one program").
    static std::unique_ptr<GraphReturn>
    create(uint8_t quality, const nodes::PreparedResources& resources, const ReturnLayout& layout);

    // Sub-samples of the kernel's latency at a quality: 0, L2, or 2 L2 + h, where L2 is the
    // last non-zero second-stage position (less 24) and h twice the last non-zero first-stage
    // position among 12..23 (23 without one).
    static uint64_t kernel_latency(const nodes::GeneratorReturnPlan& kernel,
                                   uint8_t quality) noexcept;

    // One output frame from the first S sub-samples of each channel. Never allocates.
    nodes::StereoFrame render_frame(const std::array<float, 4>& left,
                                    const std::array<float, 4>& right, float gain,
                                    float fade) noexcept;

    // The voice keeps sounding after its envelope while this holds.
    bool has_tail() const noexcept;
    uint64_t sub_steps() const noexcept;
    // Histories, delay line and counters cleared, channels identical again.
    void reset() noexcept;
    // The running state of a twin built for the same program and resources.
    void copy_state_from(const GraphReturn& source) noexcept;
};

} // namespace synth_core::modular::runtime
