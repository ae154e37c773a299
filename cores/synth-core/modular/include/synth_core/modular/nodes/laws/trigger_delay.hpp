#pragma once

#include "synth_core/modular/nodes/laws/sample_hold_bank.hpp"
#include "synth_core/signal/trigger_delay/clock/fraction.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The trigger delay: 1 to 32 lanes, each turning a rising edge of its Schmitt-triggered input
// into a pulse of a set width after a set delay, both converted to whole samples exactly.
// Lanes run independently, all from lane 0's arrivals (parallel), or each started by the
// previous lane's pulse start (series). A busy lane ignores a new arrival, restarts, or
// extends what it is doing.
namespace synth_core::modular::nodes {

inline constexpr std::size_t TRIGGER_DELAY_LANES = 32;

enum class TriggerCoupling : uint8_t { Independent = 0, Parallel = 1, Series = 2 };
enum class TriggerPolicy : uint8_t { Ignore = 0, Restart = 1, Extend = 2 };

struct TriggerDelayLaneSettings {
    float delay_ms = 0.0f;
    float width_ms = 10.0f;
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    float level = 1.0f;
    TriggerPolicy policy = TriggerPolicy::Restart;

    bool operator==(const TriggerDelayLaneSettings&) const = default;
};

struct TriggerDelayLaneInput {
    float trigger = 0.0f;
    bool connected = true;
    float delay_offset_ms = 0.0f;
    float width_offset_ms = 0.0f;
};

struct TriggerDelayLaneOutput {
    float pulse = 0.0f;
    bool high = false;
    bool fired = false;
    bool busy = false;
};

struct TriggerDelayLanes {
    struct Lane {
        TriggerDelayLaneSettings settings;
        SchmittTrigger trigger;
        bool pending = false;
        uint64_t delay_countdown = 0;
        uint64_t pending_width = 0;
        uint64_t pulse_countdown = 0;
        bool chain = false; // passes a trigger on to the next lane when its pulse starts

        bool operator==(const Lane&) const = default;
    };

    trigger_delay::TriggerDelayClock clock;
    std::vector<Lane> lanes; // 1..=32, sized when built
    bool reset_high = false;

    // A lane count of 0 is taken as 1.
    static TriggerDelayLanes create(float sample_rate, std::size_t lane_count);
    // One frame over the first `inputs.size()` lanes (at most the bank's).
    void process(std::span<const TriggerDelayLaneSettings> settings, TriggerCoupling coupling,
                 float global_reset, bool global_reset_connected, bool run,
                 std::span<const TriggerDelayLaneInput> inputs,
                 std::span<TriggerDelayLaneOutput> outputs) noexcept;
    // Every lane idle: nothing pending, no pulse, no chain.
    void clear() noexcept;

    bool operator==(const TriggerDelayLanes&) const = default;

private:
    void arm(Lane& lane, const TriggerDelayLaneInput& input, bool series, bool by_chain) noexcept;
};

// Slots: 0 coupling, 1 retrigger, then per lane l delay ms 2 + 6l, width ms 3 + 6l, threshold
// 4 + 6l, hysteresis 5 + 6l, policy 6 + 6l, level 7 + 6l. Inputs: 0 global reset, 1 run, then
// per lane trigger 2 + 3l, delay offset 3 + 3l, width offset 4 + 3l. Outputs: 0 any busy, 1 any
// fired, then per lane pulse 2 + 3l, pulse high 3 + 3l, fired 4 + 3l.
struct TriggerDelayNode {
    TriggerDelayLanes lanes;
    TriggerCoupling coupling = TriggerCoupling::Parallel;
    bool global_reset_connected = false;
    std::array<bool, TRIGGER_DELAY_LANES> own_trigger{};

    // `connected(i)` tells whether input i has a connection; lane 0's trigger always counts.
    template <class Connected>
    static TriggerDelayNode create(float sample_rate, std::size_t lane_count, Connected connected) {
        TriggerDelayNode node;
        node.lanes = TriggerDelayLanes::create(sample_rate, lane_count);
        node.global_reset_connected = connected(0);
        node.own_trigger[0] = true;
        for (std::size_t l = 1; l < node.lanes.lanes.size(); ++l) {
            node.own_trigger[l] = connected(2 + 3 * l);
        }
        return node;
    }
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;

    // Checkpoint copy from a twin node of the same lane count, into this node's list.
    void copy_state_from(const TriggerDelayNode& other) noexcept;

    bool operator==(const TriggerDelayNode&) const = default;
};

} // namespace synth_core::modular::nodes
