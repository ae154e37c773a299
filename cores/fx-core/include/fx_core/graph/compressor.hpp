#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

// The compressor node: a stereo-linked feed-forward compressor with a soft knee, makeup gain
// and a parallel dry/wet mix. All in binary32.
namespace fx_core::graph {

struct CompressorSettings {
    float threshold_db = -20.0f;
    float ratio = 4.0f;
    float attack_ms = 10.0f;
    float release_ms = 120.0f;
    float knee_db = 6.0f;
    float makeup_db = 0.0f;

    bool operator==(const CompressorSettings&) const = default;
};

// Non-finite values take the defaults above; then threshold -120..=0 dB, ratio 1..=100,
// attack 0.01..=1000 ms, release 1..=5000 ms, knee 0..=48 dB, makeup -24..=48 dB.
CompressorSettings sanitize_compressor_settings(CompressorSettings raw) noexcept;

// The gain change (dB, at most 0) the settings ask for at a level in dB, before the envelope.
float compressor_gain_change_db(const CompressorSettings& settings, float level_db) noexcept;

// The part both dynamics kinds share: sanitized settings with their coefficients and the
// envelope that follows the gain change.
struct CompressorSection {
    CompressorSettings settings;
    float rate = 48000.0f; // at least 1000
    float attack_coefficient = 0.0f;
    float release_coefficient = 0.0f;
    float makeup_gain = 1.0f; // linear
    float envelope_db = 0.0f; // at most 0

    // Sanitizes `raw` and computes the coefficients and makeup for the stored rate; the
    // envelope stays.
    void apply(CompressorSettings raw) noexcept;

    // Moves the envelope toward the gain change at `level_db` (attack when more reduction is
    // needed, release otherwise) and gives the linear gain, makeup not included.
    float follow(float level_db) noexcept;
};

struct Compressor {
    CompressorSettings raw_settings; // as last received, compared bit for bit
    CompressorSection section;
    float mix = 1.0f; // parallel dry/wet, written every frame

    // The seven values in slot order: threshold_db, ratio, attack_ms, release_ms, knee_db,
    // makeup_db, mix. A non-finite or too low rate becomes 1000.
    static Compressor create(float sample_rate, std::span<const double> values) noexcept;

    // Sanitizes and applies six settings; the envelope and mix stay.
    void configure(CompressorSettings settings) noexcept;

    // The per-frame refresh from the seven current slot values: configure when the first six
    // differ bit for bit from the raw settings, then mix from the seventh.
    void refresh(std::span<const double> values) noexcept;

    std::pair<float, float> process(float left, float right) noexcept;

    void reset() noexcept { section.envelope_db = 0.0f; }
};

} // namespace fx_core::graph
