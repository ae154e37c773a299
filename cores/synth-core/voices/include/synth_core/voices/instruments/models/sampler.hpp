#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/signal/sample/prepared/read/levels/level.hpp"
#include "synth_core/voices/instruments/models/skeleton.hpp"

#include <memory>

// The sampler: one shared stereo sample played polyphonically at a pitch-dependent rate, an
// optional loop and an attack-decay-sustain-release envelope; the voices are summed per
// channel through one smoothed gain. The model prepares the sample once with its levels
// (halved copies, see `sample::reduce_levels`) and every voice reads it through the windowed-
// sinc level readers, so a step above 2 reads a level rather than aliasing the full-rate
// data. The model (through its prepared sample) and every voice hold one reference to the
// sample data, taken at construction; the voices share the model's prepared sample.
namespace synth_core::instruments::models {

using SharedPreparedSample = std::shared_ptr<const sample::PreparedSample>;

// Envelope stages of a sampler voice.
enum class SamplerStage : uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

class SamplerVoice {
public:
    // A voice of its own: prepares the sample with its levels (allocates, off the audio
    // thread).
    SamplerVoice(float sample_rate, dsp_core::memory::Shared<instrument::SampleData> sample_data,
                 const SamplerParameters& parameters);
    // A voice reading `prepared`, which must be `sample_data` prepared.
    SamplerVoice(float sample_rate, dsp_core::memory::Shared<instrument::SampleData> sample_data,
                 SharedPreparedSample prepared, const SamplerParameters& parameters);

    bool sounding() const noexcept { return stage != SamplerStage::Idle; }
    bool gated() const noexcept { return sounding() && stage != SamplerStage::Release; }
    void start(uint8_t key, float detune_cents, float velocity) noexcept;
    // Attack, decay and sustain go to release.
    void release() noexcept;
    void set_parameters(const SamplerParameters& parameters) noexcept;
    // Adds the voice into two buffers, min(left, right) frames.
    void render(std::span<float> left, std::span<float> right) noexcept;
    // Idle at the root key, as built.
    void reset() noexcept;

    double base_step = 1.0;
    double position = 0.0;
    double step = 1.0;
    dsp_core::memory::Shared<instrument::SampleData> sample_data;
    SharedPreparedSample prepared;
    float output_rate = 48000.0f;
    float level = 0.0f;
    float attack_coefficient = 0.0f;
    float decay_coefficient = 0.0f;
    float release_coefficient = 0.0f;
    SamplerStage stage = SamplerStage::Idle;
    float note = 60.0f;
    float velocity_gain = 0.0f;
    StopFade fade;
    SamplerParameters parameters;
    bool ended = false;

private:
    void compute_coefficients() noexcept;
    void compute_step() noexcept;
};

class SamplerSynth final : public instrument::Instrument {
public:
    SamplerSynth(float sample_rate, uint64_t voice_count,
                 dsp_core::memory::Shared<instrument::SampleData> sample_data,
                 const SamplerParameters& parameters);

    void note_on(uint8_t key, float cents, float velocity) override;
    void note_off(uint8_t key) override { voices_.note_off(key); }
    void release_all() override { voices_.release_all(); }
    void stop_all() override;
    void set_parameters(const instrument::InstrumentParameters& message) override;
    void render(std::span<float> left, std::span<float> right) override;
    bool is_silent() const override { return active_voice_count() == 0; }
    uint64_t active_voice_count() const override;
    bool is_key_active(uint8_t key) const override { return voices_.is_key_active(key); }
    void reset() override;

    const SamplerParameters& parameters() const noexcept { return parameters_; }
    const voice::VoicePool<SamplerVoice>& pool() const noexcept { return voices_; }
    const filter_core::smoothing::SmoothedParameterF32& gain() const noexcept { return gain_; }

private:
    float sample_rate_;
    SharedPreparedSample prepared_; // holds the model's reference to the sample data
    SamplerParameters parameters_;
    voice::VoicePool<SamplerVoice> voices_;
    std::array<float, CHUNK_FRAMES> scratch_left_{};
    std::array<float, CHUNK_FRAMES> scratch_right_{};
    filter_core::smoothing::SmoothedParameterF32 gain_;
};

} // namespace synth_core::instruments::models
