#pragma once

#include "synth_core/modular/nodes/laws/slew.hpp"
#include "synth_core/modular/storage/program.hpp"

#include <bit>
#include <cstdint>
#include <memory>

// The precise pitch of a voice whose graph runs on binary64 values: the delivered frequency,
// bend and pitch in binary64, and an optional glide that moves in semitones from the previous
// frequency to the new one. The wide render asks it for the frame's frequency once per frame.
namespace synth_core::modular::runtime {

// The binary64 glide of a wide voice, validated from the compiled voice mode like the binary32
// glide; while gliding, the slew position moves from 0 toward the distance.
struct WideGlide {
    storage::CompiledVoiceMode setting;
    nodes::Slew slew;
    double base = 440.0;     // Hz
    double position = 0.0;   // semitones
    double distance = 0.0;   // semitones
    uint8_t request = 0;     // the latest note overlapped a held one
    uint8_t initialised = 0; // a note has set a target
    uint8_t at_target = 1;

    bool operator==(const WideGlide&) const = default;
};

// The last (base, offset) pair a frequency was computed for; the all-ones pattern matches no
// computed value, so the first call always computes.
struct WideFrequencyCache {
    double base = std::bit_cast<double>(~uint64_t{0});
    double offset = std::bit_cast<double>(~uint64_t{0});
    double frequency = 0.0;
};

// One frame's frequency and the semitone offset before the tuning offset was added.
struct WideFrequency {
    double hz = 440.0;
    double offset = 0.0;
};

struct WidePitch {
    double frequency_hz = 440.0;
    double bend = 0.0;   // semitones
    double pitch = 69.0; // key plus bend
    WideFrequencyCache cache;
    std::unique_ptr<WideGlide> glide; // none for a polyphonic voice mode

    // At 440 Hz, bend 0, pitch 69, the cache empty; a glide for a monophonic voice mode.
    static WidePitch create(float graph_rate, const storage::CompiledVoiceMode& mode);

    // The frame's frequency for the performance pitch offset `a` and the smoothed tuning offset
    // `b` (semitones); steps the glide once. Never allocates.
    WideFrequency frequency(double a, double b) noexcept;

    // The twin's state; both have a glide or neither does.
    void copy_checkpoint_from(const WidePitch& source) noexcept;

    // A note's frequency (Hz; 440 when not finite or outside 1e-6..=1e6) and bend (semitones,
    // within -96..=96; 0 when not finite). With a glide, an initialised glide whose mode is not
    // off moves from the present frequency when the note asks for it (`glide_request`) or the
    // glide applies to every note; otherwise the pitch jumps.
    void set(uint8_t key, double frequency, double bend, bool glide_request) noexcept;
    // Applies a valid glide setting to the glide, if any; an invalid setting is ignored.
    void set_glide(const storage::CompiledVoiceMode& setting) noexcept;
    // 440 Hz, bend 0, pitch 69, the cache empty, the glide at rest and uninitialised.
    void reset() noexcept;
};

} // namespace synth_core::modular::runtime
