#pragma once

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/instrument/contract/modular_kind.hpp"
#include "synth_core/voices/instruments/guitar/parameters.hpp"
#include "synth_core/voices/instruments/guitar_string/synth.hpp"
#include "synth_core/voices/instruments/models/parameters.hpp"
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "synth_core/voices/instruments/piano/piano_settings.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The instrument factory: turns the descriptor of one track's instrument into a built
// instrument, freely or with its storage admitted to a resource pool. Runs on the building
// thread only.
namespace synth_core::instrument {

// The descriptor of one track's instrument, tagged by model.
namespace spec {
// Tag 0, 1 or 2: the kind of the piano's bank.
struct Piano {
    instruments::piano::PianoBank bank;
    uint64_t voice_count = 0; // 0 gives 32; at most 64
    instruments::piano::PianoSettings settings;
};
struct Modular { // tag 3
    // The compiled program (the modular library's `Shared<ModularProgram>`).
    ModularProgramHandle program;
    uint64_t voice_count = 0; // polyphonic programs: 0 gives 16, at most 64; others 1
};
struct Subtractive { // tag 4
    uint64_t voice_count = 0;
    instruments::models::SubtractiveParameters parameters;
};
struct Additive { // tag 5; 0 voices give 8
    instruments::models::AdditiveParameters parameters;
    uint64_t voice_count = 0;
};
struct Fm { // tag 6
    uint64_t voice_count = 0;
    instruments::models::FmParameters parameters;
};
struct Pluck { // tag 7
    uint64_t voice_count = 0;
    instruments::models::PluckParameters parameters;
};
struct Guitar { // tag 8
    uint64_t voice_count = 0;
    instruments::guitar::GuitarParameters parameters;
};
struct Sampler { // tag 9
    dsp_core::memory::Shared<SampleData> samples;
    uint64_t voice_count = 0;
    instruments::models::SamplerParameters parameters{};
};
struct GuitarString { // tag 11: one string, no pool; the voice count is not read
    uint64_t voice_count = 0;
    instruments::guitar_string::GuitarStringParameters parameters;
};
} // namespace spec

struct InstrumentSpec {
    std::variant<spec::Piano, spec::Modular, spec::Subtractive, spec::Additive, spec::Fm,
                 spec::Pluck, spec::Guitar, spec::Sampler, spec::GuitarString>
        model;

    // 0..=2 piano (its bank form), 3 modular, 4 subtractive, 5 additive, 6 FM, 7 pluck,
    // 8 guitar, 9 sampler, 11 guitar string.
    uint64_t tag() const noexcept;
    bool is_modular() const noexcept { return std::holds_alternative<spec::Modular>(model); }
    // A modular descriptor's latency: what the instrument built from it answers, from its
    // compiled program (as the modular kind reads it).
    std::optional<float> modular_latency() const noexcept;
};

// The rate every part of the synthesizer runs at for a requested rate: a non-finite rate
// gives 48000; any other is clamped to 8000..=384000 and rounded half away from zero.
float engine_sample_rate(float requested) noexcept;

// The voices a descriptor builds.
uint64_t voice_count_of(const InstrumentSpec& spec) noexcept;

// Builds the instrument. With a pool (a handle that is not null) only the modular
// instrument can be built: any other model fails with UnsupportedInstrument, and the
// modular instrument admits its whole storage there first (the pool's refusal is the
// error). A modular program whose storage cannot be laid out fails with that layout error,
// with or without a pool; `staged_storage` reaches the modular build unchanged. A streamed
// piano whose stream cannot start fails with its set-up error (tag 10). Every product but
// the piano comes wrapped.
std::expected<std::unique_ptr<Instrument>, AdmissionError>
build_instrument(float sample_rate, const InstrumentSpec& spec,
                 const dsp_core::memory::ResourcePool& pool, bool staged_storage);

// The pedal wrapper around an instrument.
std::unique_ptr<Instrument> wrap_instrument(std::unique_ptr<Instrument> inner);

} // namespace synth_core::instrument
