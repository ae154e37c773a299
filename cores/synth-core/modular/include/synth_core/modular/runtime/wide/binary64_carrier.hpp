#pragma once

#include "synth_core/modular/nodes/inputs/inputs.hpp"
#include "synth_core/modular/runtime/wide/pitch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What a voice whose graph runs on binary64 values carries besides the binary32 voice: the
// wide signal vector and input scratch, the binary32 lists the node dispatch uses for the laws
// that run in binary32, the wide history ring of a timed carrier and the precise pitch.
namespace synth_core::modular::storage {
struct VoiceStoragePlan;
}

namespace synth_core::modular::runtime {

// The wide history ring: one section per recorded signal, all zero at first.
struct WideHistory {
    std::vector<double> values;
    uint64_t position = 0;
    uint64_t mask = 0; // section length - 1

    nodes::HistoryView<double> view() const noexcept { return {values, position, mask}; }
    // Writes the current frame's value of the section at `offset`.
    void record(uint64_t offset, double value) noexcept;
    // The next frame.
    void advance() noexcept { position = (position + 1) & mask; }
};

struct WideCarrier {
    std::vector<double> signals;       // one per signal slot
    std::vector<double> input_scratch; // at least the largest input count of a node
    std::vector<float> binary32_inputs;
    std::vector<float> binary32_outputs;
    std::optional<WideHistory> history; // a carrier with wide timing
    WidePitch pitch;

    // The carrier a plan counted for `program` at the graph rate; the plan and the program must
    // agree on its shape (each mismatch ends the program with its text).
    static std::unique_ptr<WideCarrier> create(const storage::ModularProgram& program,
                                               const storage::VoiceStoragePlan& plan,
                                               float graph_rate);
};

} // namespace synth_core::modular::runtime
