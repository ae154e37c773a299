#pragma once

#include "synth_core/modular/nodes/compiled/sample_entry.hpp"
#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/signal/sample/grain/voices/cloud.hpp"
#include "synth_core/signal/sample/playback/player.hpp"

#include <cstdint>
#include <optional>
#include <span>

// The sample player and granular nodes: each frame they gather the node's control values and
// inputs into the player's or the cloud's control record, derive the playback speed from the
// tuned frequency over the sample's root frequency, step the player or the cloud and publish
// its values scaled by the level. The clamps live in the player and the cloud.
namespace synth_core::modular::nodes {

// A control value as a byte: its whole part held within 0..=255, NaN as 0.
uint8_t control_byte(float value) noexcept;

// The cloud's seed from its control value: truncated, negative or NaN as 0, at or above 2^32
// as 4294967295.
uint32_t granular_seed(float value) noexcept;

// Slots: 0 Ratio, 1 Coarse, 2 Fine, 3 Level, 4 Speed, 5 SampleStart, 6 SampleEnd,
// 7 SampleOffset, 8 LoopMode, 9 Crossfade, 10 CrossfadeCurve, 11 Retrigger, 12 Freeze,
// 13 Position, 14 PositionCvAmount. Inputs: 0..2 pitch, 3 speed offset, 4 position control,
// 5 gate, 6 second gate, 7 crossfade offset, 8 level control, 9 freeze control. Outputs:
// 0 left, 1 right, 2 position in the sample (0..=1), 3 playing.
struct SamplePlayerNode {
    double root_hz = 440.0;
    tuning::TuningCache cache;
    sample::SamplePlayer player;

    // `sample_rate` is the graph rate (48000 when not finite, else held within 8000..=1536000).
    static SamplePlayerNode create(const SampleEntry& entry, float sample_rate) noexcept;

    // One frame: at least 15 control values, 9 inputs (10 unless Freeze is on) and 4 outputs.
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;
    // Back to the player's state of construction.
    void reset() noexcept { player.clear(); }
};

// Slots: 0 Ratio, 1 Coarse, 2 Fine, 3 Level, 4 Speed, 5 Position, 6 SampleStart,
// 7 SampleEnd, 8 Rate, 9 GrainSize, 10 GrainPositionSpread, 11 GrainPitchSpread, 12 Pan,
// 13 GrainPanSpread, 14 GrainGainSpread, 15 GrainSizeSpread, 16 GrainTimingSpread,
// 17 GrainReverseChance, 18 GrainWindowShape, 19 GrainWindowWidth, 20 GrainWindowSkew,
// 21 ScanRate, 22 Retrigger, 23 Freeze, 24 GrainBoundaryMode, 25 RandomSeed,
// 26 PositionCvAmount. Inputs: 0..2 pitch, 3 speed offset, 4 position control, 5 rate
// offset, 6 size offset, 7 gate, 8 second gate, 9 pan offset, 10 freeze control, 11 level
// control. Outputs: 0 left, 1 right, 2 sounding grains, 3 activity (a grain sounds after the
// frame), 4 scan value.
struct GranularNode {
    sample::GrainCloud cloud;
    double root_hz = 440.0;
    tuning::TuningCache cache;

    // The cloud's lists are sized by `plan`; `seed` is the node seed.
    static GranularNode create(const SampleEntry& entry, float sample_rate,
                               const sample::GrainStoragePlan& plan, uint32_t seed,
                               std::optional<sample::PlanHandle<sample::GrainWindow>> window);

    // The per-frame control record: the node's values (at least 27) with its inputs (at
    // least 12) added where they apply; the window plan forms it with unconnected inputs.
    static sample::GrainCloudParameters control_record(std::span<const float> values,
                                                       std::span<const float> inputs) noexcept;

    // One frame: at least 27 control values, 12 inputs and 5 outputs.
    void render(std::span<const float> inputs, std::span<const float> values,
                std::span<float> outputs) noexcept;
    // Every grain idle and the generator restarted.
    void reset() noexcept { cloud.clear(); }
};

} // namespace synth_core::modular::nodes
