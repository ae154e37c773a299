#pragma once

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <cstdint>
#include <span>
#include <vector>

// A node's controls: one smoother per catalog slot in one of three precisions, the control
// values the node's law reads (binary32 always, binary64 for nodes planned with binary64
// parameters) and bit masks of the smoothers still moving, so that a frame costs nothing
// for settled controls. Everything is sized when the node's storage is built; advancing and
// snapping never allocate.
namespace synth_core::modular::nodes {

struct UnisonVoice;
struct EffectiveOverlay;
struct ModulationPlan;

enum class SmootherPrecision : uint8_t { Binary32 = 0, Binary64 = 1, Wide = 2 };

using Smoother32 = filter_core::smoothing::SmoothedParameterF32; // 12 bytes
using Smoother64 = filter_core::smoothing::SmoothedParameter;    // 24 bytes

// The largest binary32 value: wide smoothers hold only values a binary32 control can carry.
inline constexpr double WIDE_VALUE_LIMIT = 3.4028234663852886e38;

// A smoother whose current value is kept scaled by 2^512 as a double-double pair, so that
// glides toward tiny targets stay exact down to the subnormal range.
struct WideSmoother {
    double high = 0.0; // current x 2^512, high part
    double low = 0.0;
    double target = 0.0;
    double coefficient = 1.0;

    static WideSmoother create(double value, float time_ms, float sample_rate) noexcept;
    // One frame; the value is the current value rounded to nearest.
    double step() noexcept;
    // Takes the target when it is one a wide smoother can hold; returns the value.
    double snap() noexcept;
    double value() const noexcept;

    bool operator==(const WideSmoother&) const = default;
};
static_assert(sizeof(WideSmoother) == 32);

struct SmootherStorage {
    SmootherPrecision precision = SmootherPrecision::Binary32;
    // Only the list of `precision` is used; the others stay empty (no allocation).
    std::vector<Smoother32> binary32;
    std::vector<Smoother64> binary64;
    std::vector<WideSmoother> wide;
    std::vector<float> values;         // one per slot (none for the binary64-phase oscillator)
    std::vector<uint64_t> extra_words; // smoothers 64 + 64j .. 127 + 64j
    bool has_binary64_values = false;
    std::vector<double> values64; // present when has_binary64_values
    uint64_t mask = 0;            // smoothers 0..63
    uint64_t summary = 0;         // bit j: extra word j may hold set bits

    std::size_t smoother_count() const noexcept;

    // n smoothers from the first n authored values and catalog slots (an index past either
    // ends the program).
    static std::vector<Smoother32> collect_binary32(std::size_t count,
                                                    std::span<const patch::ParameterValue> values,
                                                    std::span<const ParameterDescriptor> catalog,
                                                    float sample_rate);
    static std::vector<Smoother64> collect_binary64(std::size_t count,
                                                    std::span<const patch::ParameterValue> values,
                                                    std::span<const ParameterDescriptor> catalog,
                                                    float sample_rate);
    static std::vector<WideSmoother> collect_wide(std::size_t count,
                                                  std::span<const patch::ParameterValue> values,
                                                  std::span<const ParameterDescriptor> catalog,
                                                  float sample_rate);

    // Marks every smoother active.
    void activate_all() noexcept;
    bool any_active() const noexcept { return mask != 0 || summary != 0; }
    // Sets the active bit of one smoother (after its target changed).
    void activate(std::size_t index) noexcept;

    // Advances the active smoothers one frame into the binary32 control values.
    void advance_active() noexcept;
    // The per-frame control update of the binary64 path: advances the active smoothers,
    // writing the binary64 control values when the node has them (then copying them into
    // the binary32 ones, rounded) or else the binary32 ones. True when anything moved.
    bool render_block() noexcept;
    // The same for a node with a modulation overlay: the authored bases back into the
    // control values, the active smoothers advanced over them, then the modulation from the
    // source values applied again (binary64 values copied into the binary32 ones, rounded).
    // Always changed.
    bool render_block(EffectiveOverlay& overlay, const ModulationPlan& plan,
                      std::span<const double> sources) noexcept;
    // The binary32 voice's form, with the voice's binary32 signals as sources.
    bool render_block(EffectiveOverlay& overlay, const ModulationPlan& plan,
                      std::span<const float> sources) noexcept;
    // Every smoother takes its target (a target it cannot hold leaves it where it is) and
    // every control value is rewritten; all smoothers become active. The node's overlay,
    // when given, forgets its pending bases: the values are authored ones again.
    void snap_to_targets(EffectiveOverlay* overlay = nullptr) noexcept;
    // The unison node's note start: its oscillators' restart phases again from the
    // smoothers' targets of slots 5 (phase), 9 (phase span) and 15 + 6k (offset k).
    void unison_restart_phases(std::span<UnisonVoice> voices, std::size_t count) const noexcept;
    // Smoother i's target as binary32 (binary64 and wide targets rounded).
    float target_binary32(std::size_t index) const noexcept;

private:
    template <class Write> void walk_active(Write&& write) noexcept;
    template <class Source>
    bool render_overlay(EffectiveOverlay& overlay, const ModulationPlan& plan,
                        std::span<const Source> sources) noexcept;
    void copy_binary64_into_binary32() noexcept;
};

namespace parameter_values {
// The first n values as binary32 (binary64 values rounded) or as binary64 (widened).
std::vector<float> collect_binary32(std::size_t count,
                                    std::span<const patch::ParameterValue> values);
std::vector<double> collect_binary64(std::size_t count,
                                     std::span<const patch::ParameterValue> values);
} // namespace parameter_values

namespace bit_mask {
// `words` extra words for `smoothers` smoothers: word j holds the bits of smoothers
// 64 + 64j .. 127 + 64j that exist.
std::vector<uint64_t> with_first_bits(std::size_t words, std::size_t smoothers);
} // namespace bit_mask

} // namespace synth_core::modular::nodes
