#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The values on a node's inputs for one frame: the sum over the cables (terms) that feed an
// input, or its default source when no cable does. One sum serves every form: binary32, wide
// (binary64, plain or compensated) and wide timed, where a delayed term reads its source from
// the voice's history ring. A sum that is not finite becomes 0; others are held within
// +-1000000. Nothing here allocates.
namespace synth_core::modular::nodes {

inline constexpr double INPUT_LIMIT = 1000000.0;

// One cable into an input: gain x source + offset.
struct CompiledTerm {
    uint8_t gain_form = 0; // bit 0: the binary64 gain
    float gain = 1.0f;
    double gain64 = 1.0;
    uint8_t offset_form = 0; // bit 0: the binary64 offset
    float offset = 0.0f;
    double offset64 = 0.0;
    uint64_t source = 0; // index in the voice's signal vector

    bool operator==(const CompiledTerm&) const = default;
};

enum class DefaultSource : uint8_t { Zero = 0, Frequency = 1, Gate = 2, One = 3, Copy = 4 };

struct CompiledInput {
    std::span<const CompiledTerm> terms;
    uint8_t default_kind = 0;     // 1 frequency, 2 gate, 3 one, 4 copy, anything else zero
    uint8_t default_argument = 0; // the copied input, of a lower index
};

struct VoiceValues {
    float frequency = 0.0f;
    float pitch = 0.0f;
    float gate = 0.0f;
    float velocity = 0.0f;
};

struct WideVoiceValues {
    double frequency = 0.0;
    double gate = 0.0;
};

// A delayed read's place: the ring section's offset and the delay in frames (0 reads the
// current value).
struct TermTiming {
    uint64_t entry_offset = 0;
    uint16_t delay = 0;

    bool operator==(const TermTiming&) const = default;
};

struct InputTiming {
    std::span<const TermTiming> terms; // parallel to the input's terms
    uint16_t gate_delay = 0;
};

// An input's delays as a program keeps them (the owning form of `InputTiming`).
struct DelayRow {
    std::vector<TermTiming> terms; // parallel to the input's terms
    uint16_t gate_delay = 0;

    bool operator==(const DelayRow&) const = default;
};

struct TimingPlan {
    std::span<const InputTiming> inputs; // parallel to the node's inputs
    std::optional<uint64_t> gate_entry;  // the gate's section, when the gate is recorded
};

// A view of a history ring: values, write position and section mask. A read `delay` frames
// back at section offset o is values[((position - delay) & mask) + o].
template <class Value> struct HistoryView {
    std::span<const Value> values;
    uint64_t position = 0;
    uint64_t mask = 0;

    Value read(uint64_t delay, uint64_t offset) const noexcept;
};

struct NodeInputs {
    static void evaluate_binary32(std::span<const CompiledInput> inputs,
                                  std::span<const float> signals, const VoiceValues& voice,
                                  std::span<float> out) noexcept;
    // The binary32 form with delayed reads from a binary32 history ring; a delayed gate needs
    // the plan's gate entry.
    static void evaluate_binary32_timed(std::span<const CompiledInput> inputs,
                                        std::span<const float> signals, const VoiceValues& voice,
                                        const TimingPlan& timing, HistoryView<float> ring,
                                        std::span<float> out) noexcept;
    // The same over a program's delay rows.
    static void evaluate_binary32_timed(std::span<const CompiledInput> inputs,
                                        std::span<const float> signals, const VoiceValues& voice,
                                        std::span<const DelayRow> rows,
                                        std::optional<uint64_t> gate_entry, HistoryView<float> ring,
                                        std::span<float> out) noexcept;
    // `precise`: the compensated sum with each coefficient in its own precision; otherwise the
    // coefficients rounded to binary32 and summed in binary64 in order.
    static void evaluate_wide(std::span<const CompiledInput> inputs,
                              std::span<const double> signals, const WideVoiceValues& voice,
                              bool precise, std::span<double> out) noexcept;
    // Without a ring, an input with terms or a gate default is a broken invariant.
    static void evaluate_wide_timed(std::span<const CompiledInput> inputs,
                                    std::span<const double> signals, const WideVoiceValues& voice,
                                    bool precise, const TimingPlan& timing,
                                    const HistoryView<double>* ring,
                                    std::span<double> out) noexcept;
    // The same over a program's delay rows.
    static void evaluate_wide_timed(std::span<const CompiledInput> inputs,
                                    std::span<const double> signals, const WideVoiceValues& voice,
                                    bool precise, std::span<const DelayRow> rows,
                                    std::optional<uint64_t> gate_entry,
                                    const HistoryView<double>* ring,
                                    std::span<double> out) noexcept;
};

// One delayed or current source read of the wide timed form.
struct WideInput {
    static double read(const HistoryView<double>* ring, const TermTiming& timing,
                       std::span<const double> signals, uint64_t source) noexcept;
};

// The voice's binary32 history ring: one section of `section` values per recorded signal
// (the gate, and each tapped signal), all zero at first.
struct GateHistory {
    std::vector<float> values;
    uint64_t position = 0;
    uint64_t mask = 0;

    // The plan's shape must be the program's (total first, then the section), and the section
    // a power of two.
    static GateHistory create(uint64_t program_total, uint64_t program_section, uint64_t plan_total,
                              uint64_t plan_section);
    // Writes the current frame's value of the section at `offset`.
    void record(uint64_t offset, float value) noexcept;
    // The next frame.
    void advance() noexcept { position = (position + 1) & mask; }
    HistoryView<float> view() const noexcept { return {values, position, mask}; }
};

} // namespace synth_core::modular::nodes
