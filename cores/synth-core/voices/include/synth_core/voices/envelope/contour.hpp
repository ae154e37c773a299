#pragma once

#include <array>
#include <cstdint>

// The six-stage envelope (delay, attack, hold, decay, sustain, release) whose attack, decay
// and release follow a curve of adjustable curvature, and the partial envelopes of the
// additive and spectral nodes: the same record, whose curve coefficients come from a small
// cache shared by all partials of one node.
namespace synth_core::envelope {

enum class ContourStage : uint8_t {
    Idle = 0,
    Delay = 1,
    Attack = 2,
    Hold = 3,
    Decay = 4,
    Sustain = 5,
    Release = 6,
};

// delay ms, attack ms, hold ms, decay ms, sustain level, release ms, and the attack, decay
// and release curvatures.
using ContourSettings = std::array<float, 9>;

struct ContourStages {
    // Non-finite values take 0, 5, 0, 150, 0.7, 250, 0, 0, 0; then times 0..=20000 ms
    // (release 0..=30000), sustain 0..=1, curvatures -8..=8.
    static ContourSettings sanitise(const ContourSettings& raw) noexcept;
};

// The curve of a stage of n samples at curvature k: the progress after m samples is
// expm1(k m / n) / expm1(k) (m / n for k = 0), reached by progress' = (1 + c) progress + d.
struct CurveCoefficients {
    double c = 0.0;
    double d = 1.0;

    static CurveCoefficients of(float curvature, uint64_t samples) noexcept;
    bool operator==(const CurveCoefficients&) const = default;
};

class PartialEnvelopeCache;

struct ContourEnvelope {
    double sample_rate = 48000.0;
    double level = 0.0;
    uint64_t elapsed = 0;
    uint64_t length = 0;
    double start = 0.0;
    double target = 0.0;
    double progress = 0.0;
    double compensation = 0.0;
    CurveCoefficients curve;
    ContourSettings settings{0.0f, 5.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f};
    ContourStage stage = ContourStage::Idle;

    // Idle at level 0 with the sanitised settings; a non-finite rate becomes 48000, a lower
    // one 8000.
    static ContourEnvelope create(double sample_rate, const ContourSettings& raw) noexcept;

    // The owner's gate: rising, the delay starts from the present level (from 0 with
    // `reset_level`); falling in a stage other than idle, the release starts, or the
    // envelope goes idle at once when its level is 0. A partial envelope passes its node's
    // cache for the curve coefficients.
    void gate(bool on, bool reset_level = false, PartialEnvelopeCache* cache = nullptr) noexcept;
    // One sample: stages whose time is spent are left, the level moves along the curve, and
    // the stage is left when its time is now spent. Returns the level.
    double next_sample(PartialEnvelopeCache* cache = nullptr) noexcept;
    // Leaves the current stage for the next one.
    void advance_stage(PartialEnvelopeCache* cache = nullptr) noexcept;
    // New settings (sanitised); only a change the current stage depends on re-plans it, over
    // what remains of its new length, from the present level.
    void apply_settings(const ContourSettings& raw) noexcept;

    // Plans the current stage's curve toward `stage_target`: its length from the time, the
    // samples left of it after those already spent.
    void plan(float milliseconds, float curvature, double stage_target,
              PartialEnvelopeCache* cache = nullptr) noexcept;
    // Plans the current stage by its own settings (nothing for idle and sustain).
    void plan_stage(PartialEnvelopeCache* cache = nullptr) noexcept;
    bool timed() const noexcept;

private:
    void apply_sanitised(const ContourSettings& next, PartialEnvelopeCache* cache) noexcept;
    friend struct PartialEnvelope;
};

// The coefficient cache of one node's partial envelopes, and its memo of sanitised settings.
class PartialEnvelopeCache {
public:
    struct Entry {
        double c = 0.0;
        double d = 0.0;
        uint64_t remaining = 0;
        uint32_t curvature_bits = 0;
        bool operator==(const Entry&) const = default;
    };

    // The most recent entry when it matches; else the slot (curvature bits ^ n ^ n >> 32) & 7,
    // computed anew when it holds another stage shape.
    CurveCoefficients coefficients(float curvature, uint64_t remaining) noexcept;
    // The sanitised settings of raw values, kept for bit-identical raw values.
    const ContourSettings& settings_for(const ContourSettings& raw) noexcept;

    const std::array<Entry, 8>& slots() const noexcept { return slots_; }
    const Entry& recent() const noexcept { return recent_; }
    uint64_t computed() const noexcept { return computed_; } // coefficient pairs computed

private:
    std::array<Entry, 8> slots_{};
    Entry recent_{};
    uint32_t memo_tag_ = 0;
    ContourSettings memo_raw_{};
    ContourSettings memo_settings_{};
    uint64_t computed_ = 0;
};

// A partial envelope is a ContourEnvelope; these go through its node's cache when one is
// given.
struct PartialEnvelope {
    static void apply_settings(ContourEnvelope& envelope, PartialEnvelopeCache* cache,
                               const ContourSettings& raw) noexcept;
    static void enter_stage(ContourEnvelope& envelope, PartialEnvelopeCache* cache) noexcept;
};

} // namespace synth_core::envelope
