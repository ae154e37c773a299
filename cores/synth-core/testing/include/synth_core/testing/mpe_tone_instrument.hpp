#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <array>
#include <cstdint>

// An instrument for MPE tests and the MPE probe: identified notes only, each a sine on one
// side whose pitch follows its own bend and the channel-wide bend and whose level follows its
// pressure.
namespace synth_core::testing {

class MpeToneInstrument final : public instrument::Instrument {
public:
    static constexpr std::size_t VOICES = 16;
    static constexpr double FADE_SECONDS = 0.005;

    enum class Side : uint8_t { Left, Right };

    explicit MpeToneInstrument(Side side, double sample_rate = 48000.0);

    bool supports_global_expression() const override { return true; }
    bool set_global_expression(const instrument::Expression& values) override;
    bool supports_independent_notes() const override { return true; }
    // Starts (kind 0) take a free voice, refused with none free; ends (kind 1) fade the note
    // out; expression (kind 2) sets its values. Other kinds are refused.
    bool voice_event(const instrument::VoiceEvent& event) override;
    // True from the start until the note's fade has ended.
    bool is_note_active(instrument::NoteIdentity identity) const override;

    // Unidentified notes are not played.
    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override;
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override;
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override;
    void reset() override;

    // The frequency and amplitude a sounding note plays at now; 0 for an unknown note.
    double frequency_of(instrument::NoteIdentity identity) const noexcept;
    double amplitude_of(instrument::NoteIdentity identity) const noexcept;

private:
    struct Voice {
        instrument::NoteIdentity identity = 0;
        instrument::Expression expression{};
        uint8_t key = 0;
        bool sounding = false;
        uint32_t fade_left = 0; // frames of the fade still to play; 0 while held
        bool fading = false;
        double phase = 0.0;
    };

    Voice* find(instrument::NoteIdentity identity) noexcept;
    const Voice* find(instrument::NoteIdentity identity) const noexcept;
    void fade(Voice& voice) noexcept;
    double frequency(const Voice& voice) const noexcept;

    Side side_;
    double sample_rate_;
    uint32_t fade_frames_;
    instrument::Expression global_{};
    std::array<Voice, VOICES> voices_{};
};

} // namespace synth_core::testing
