#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The sample-and-hold bank: 1 to 32 channels, each capturing its signal on the edges or
// levels of a Schmitt-triggered clock (its own or the shared one), loading a reset value on
// reset edges and on its first frame, and mapping the held value through a gain and offset.
namespace synth_core::modular::nodes {

inline constexpr std::size_t SAMPLE_HOLD_CHANNELS = 32;

// A trigger with hysteresis: a low trigger goes high at threshold + width / 2 or above, a high
// one goes low below threshold - width / 2; an input that is not finite or not connected
// forces it low without an edge.
struct SchmittTrigger {
    bool high = false;

    struct Edge {
        bool rising = false;
        bool falling = false;
        bool level = false;
    };
    Edge update(float input, bool connected, float threshold, float width) noexcept;
    // The same on a binary64 input, the bounds formed in binary64.
    Edge update(double input, bool connected, float threshold, float width) noexcept;

    bool operator==(const SchmittTrigger&) const = default;
};

struct SampleHoldBankChannelSettings {
    float threshold = 0.5f;
    float hysteresis = 0.0f;
    float gain = 1.0f;
    float offset = 0.0f;
    float reset_value = 0.0f;
    uint8_t mode = 0; // 0 rising, 1 falling, 2 both edges, 3 track while high, 4 while low

    bool operator==(const SampleHoldBankChannelSettings&) const = default;
};

// One frame's inputs of one channel.
template <class Value> struct BasicSampleHoldChannelInput {
    Value signal = 0;
    Value clock = 0;
    bool clock_connected = true;
    Value reset = 0;
    bool reset_connected = false;
};

template <class Value> struct BasicSampleHoldChannelOutput {
    Value held = 0;
    Value mapped = 0;
    bool captured = false;
    bool tracking = false;
};

using SampleHoldChannelInput = BasicSampleHoldChannelInput<float>;
using SampleHoldChannelOutput = BasicSampleHoldChannelOutput<float>;
using SampleHoldChannelInput64 = BasicSampleHoldChannelInput<double>;
using SampleHoldChannelOutput64 = BasicSampleHoldChannelOutput<double>;

struct SampleHoldBank {
    struct Channel {
        SampleHoldBankChannelSettings settings;
        float held = 0.0f;
        double held64 = 0.0; // the binary64 form's held value
        SchmittTrigger clock;
        bool reset_high = false;

        bool operator==(const Channel&) const = default;
    };

    std::vector<Channel> channels; // 1..=32, sized when built
    bool reset_high = false;
    bool initialised = false;

    static SampleHoldBank create(std::size_t channel_count);
    // One frame over the first `inputs.size()` channels (at most the bank's); `global_reset`
    // is read only when connected.
    void process_binary32(std::span<const SampleHoldBankChannelSettings> settings,
                          float global_reset, bool global_reset_connected, bool enable,
                          std::span<const SampleHoldChannelInput> inputs,
                          std::span<SampleHoldChannelOutput> outputs) noexcept;
    // The same law on binary64 signals and held values (the wide value nodes).
    void process(std::span<const SampleHoldBankChannelSettings> settings, double global_reset,
                 bool global_reset_connected, bool enable,
                 std::span<const SampleHoldChannelInput64> inputs,
                 std::span<SampleHoldChannelOutput64> outputs) noexcept;
    // Every channel's held values, clock and reset edges cleared; the next frame loads the
    // reset values again.
    void clear() noexcept;

    bool operator==(const SampleHoldBank&) const = default;
};

// Inputs: 0 shared clock, 1 global reset, 2 capture enable, then per channel c signal
// 3 + 3c, own clock 4 + 3c, own reset 5 + 3c. Outputs: 0 any captured, 1 any tracking, then
// per channel held 2 + 4c, mapped 3 + 4c, captured 4 + 4c, tracking 5 + 4c.
struct SampleHoldBankNode {
    SampleHoldBank bank;
    bool global_reset_connected = false;
    std::array<bool, SAMPLE_HOLD_CHANNELS> own_clock{};
    std::array<bool, SAMPLE_HOLD_CHANNELS> own_reset{};

    // `connected(i)` tells whether input i has a connection.
    template <class Connected>
    static SampleHoldBankNode create(std::size_t channel_count, Connected connected) {
        SampleHoldBankNode node;
        node.bank = SampleHoldBank::create(channel_count);
        node.global_reset_connected = connected(1);
        for (std::size_t c = 0; c < node.bank.channels.size(); ++c) {
            node.own_clock[c] = connected(4 + 3 * c);
            node.own_reset[c] = connected(5 + 3 * c);
        }
        return node;
    }
    void render(std::span<const float> inputs, std::span<const float> parameters,
                std::span<float> outputs) noexcept;
    // The same law on binary64 signals and held values (the wide value family), the slots
    // read as binary32 settings.
    void render_binary64(std::span<const double> inputs, std::span<const float> parameters,
                         std::span<double> outputs) noexcept;
    void render_binary64(std::span<const double> inputs, std::span<const double> parameters,
                         std::span<double> outputs) noexcept;

    // Checkpoint copy from a twin bank of the same channel count, into this bank's list.
    void copy_state_from(const SampleHoldBankNode& other) noexcept;

    bool operator==(const SampleHoldBankNode&) const = default;
};

} // namespace synth_core::modular::nodes
