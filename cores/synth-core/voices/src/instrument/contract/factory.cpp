/*
 * Turns an instrument descriptor into a running instrument. build_instrument first settles the
 * sample rate and voice count, then finds the model the descriptor holds, constructs it and puts
 * it behind the sustain pedal wrapper, except for the piano. Modular programs are built through a
 * process-wide table of function pointers, so register_modular_kind must run before a modular
 * descriptor with a program is built, asked for its latency or counted for voices. Failures come
 * back as AdmissionError values, while broken preconditions go to base_core::check.
 */
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "synth_core/voices/instruments/guitar/synth.hpp"
#include "synth_core/voices/instruments/models/additive.hpp"
#include "synth_core/voices/instruments/models/fm.hpp"
#include "synth_core/voices/instruments/models/pluck.hpp"
#include "synth_core/voices/instruments/models/sampler.hpp"
#include "synth_core/voices/instruments/models/subtractive.hpp"
#include "synth_core/voices/instruments/piano/piano_instrument.hpp"
#include "synth_core/voices/instruments/stand_in/sustain_pedal_wrapper.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace synth_core::instrument {

// The numbers are written out and not taken from the variant's order, so reordering the models
// leaves them unchanged. A piano reports its bank's tag, which has to stay clear of the numbers
// used here if tags are to tell models apart.
uint64_t InstrumentSpec::tag() const noexcept {
    return std::visit(base_core::Overloaded{
                          [](const spec::Piano& piano) { return uint64_t{piano.bank.tag()}; },
                          [](const spec::Modular&) { return uint64_t{3}; },
                          [](const spec::Subtractive&) { return uint64_t{4}; },
                          [](const spec::Additive&) { return uint64_t{5}; },
                          [](const spec::Fm&) { return uint64_t{6}; },
                          [](const spec::Pluck&) { return uint64_t{7}; },
                          [](const spec::Guitar&) { return uint64_t{8}; },
                          [](const spec::Sampler&) { return uint64_t{9}; },
                          [](const spec::GuitarString&) { return uint64_t{11}; },
                      },
                      model);
}

// Gives nullopt both for other models and for a modular descriptor without a program, so the
// registered kind is never asked about a null program.
std::optional<float> InstrumentSpec::modular_latency() const noexcept {
    const auto* modular = std::get_if<spec::Modular>(&model);
    if (modular == nullptr || modular->program.is_null()) {
        return std::nullopt;
    }
    return modular_kind().latency(modular->program);
}

namespace {

// The kind the modular library registered, if it has.
ModularKind& registered_modular_kind() noexcept {
    // A local static is constructed on the first call, so registration works even from another
    // file's static initialiser. Later writes are plain assignments and need to be finished before
    // other threads read the table.
    static ModularKind kind;
    return kind;
}

} // namespace

// Demands the three operations together, which lets modular_kind test `build` alone. A second
// registration replaces the first.
void register_modular_kind(const ModularKind& kind) noexcept {
    base_core::check(kind.build != nullptr && kind.polyphonic != nullptr && kind.latency != nullptr,
                     "a modular kind registers each of its operations");
    registered_modular_kind() = kind;
}

const ModularKind& modular_kind() noexcept {
    const ModularKind& kind = registered_modular_kind();
    base_core::check(kind.build != nullptr, "the modular kind is registered");
    return kind;
}

float engine_sample_rate(float requested) noexcept {
    // NaN would pass through std::clamp, since its comparisons are false. Infinities also take the
    // 48000 fallback instead of the nearest limit.
    if (!std::isfinite(requested)) {
        return 48000.0f;
    }
    // Gives a whole number of hertz: 44100.4 becomes 44100, and 0 becomes 8000.
    return std::round(std::clamp(requested, 8000.0f, 384000.0f));
}

namespace {

constexpr uint64_t MAX_VOICES = 64;

// Zero means that the caller has no preference. With a default of 16, a request of 0 gives 16, 5
// gives 5 and 100 gives 64; the default itself is not capped.
uint64_t voices_or(uint64_t requested, uint64_t when_zero) noexcept {
    return requested == 0 ? when_zero : std::min(requested, MAX_VOICES);
}

} // namespace

uint64_t voice_count_of(const InstrumentSpec& spec) noexcept {
    return std::visit(base_core::Overloaded{
                          [](const spec::Piano& s) { return voices_or(s.voice_count, 32); },
                          [](const spec::Modular& s) {
                              // The null test comes first so that an empty program never reaches
                              // modular_kind. A program that is not polyphonic gets one voice
                              // whatever was requested.
                              const bool polyphonic =
                                  !s.program.is_null() && modular_kind().polyphonic(s.program);
                              return polyphonic ? voices_or(s.voice_count, 16) : uint64_t{1};
                          },
                          [](const spec::Additive& s) { return voices_or(s.voice_count, 8); },
                          [](const auto& s) { return voices_or(s.voice_count, 16); },
                      },
                      spec.model);
}

std::unique_ptr<Instrument> wrap_instrument(std::unique_ptr<Instrument> inner) {
    return std::make_unique<instruments::stand_in::SustainPedalWrapper>(std::move(inner));
}

// The result owns the instrument. `pool` and `staged_storage` reach the modular builder alone; the
// other models are constructed without them.
std::expected<std::unique_ptr<Instrument>, AdmissionError>
build_instrument(float sample_rate, const InstrumentSpec& spec,
                 const dsp_core::memory::ResourcePool& pool, bool staged_storage) {
    // A pool asks for storage to be admitted from it, which the other models have no path for, so
    // they are refused before anything is constructed.
    if (!pool.is_null() && !spec.is_modular()) {
        return std::unexpected(AdmissionError{AdmissionError::UnsupportedInstrument{}});
    }
    const float rate = engine_sample_rate(sample_rate);
    const uint64_t voices = voice_count_of(spec);
    if (const auto* modular = std::get_if<spec::Modular>(&spec.model)) {
        base_core::check(!modular->program.is_null(), "a modular descriptor holds its program");
        auto built = modular_kind().build(modular->program, rate, voices, pool, staged_storage);
        if (!built) {
            return std::unexpected(std::move(built.error()));
        }
        return wrap_instrument(std::move(*built));
    }
    if (const auto* piano = std::get_if<spec::Piano>(&spec.model)) {
        // The piano handles its pedal itself and is not wrapped.
        auto built =
            instruments::piano::PianoInstrument::create(rate, piano->bank, voices, piano->settings);
        if (!built) {
            // setup_failed copies the engine error into fixed buffers, so long texts may arrive
            // shortened.
            return std::unexpected(AdmissionError::setup_failed(std::move(built.error())));
        }
        return std::unique_ptr<Instrument>(std::move(*built));
    }
    // The branches from here down return no error value; a failed allocation in make_unique throws
    // instead.
    if (const auto* subtractive = std::get_if<spec::Subtractive>(&spec.model)) {
        return wrap_instrument(std::make_unique<instruments::models::SubtractiveSynth>(
            rate, voices, subtractive->parameters));
    }
    if (const auto* additive = std::get_if<spec::Additive>(&spec.model)) {
        return wrap_instrument(std::make_unique<instruments::models::AdditiveSynth>(
            rate, voices, additive->parameters));
    }
    if (const auto* fm = std::get_if<spec::Fm>(&spec.model)) {
        return wrap_instrument(
            std::make_unique<instruments::models::FmSynth>(rate, voices, fm->parameters));
    }
    if (const auto* pluck = std::get_if<spec::Pluck>(&spec.model)) {
        return wrap_instrument(
            std::make_unique<instruments::models::PluckSynth>(rate, voices, pluck->parameters));
    }
    if (const auto* sampler = std::get_if<spec::Sampler>(&spec.model)) {
        base_core::check(!sampler->samples.is_null(), "a sampler descriptor holds its samples");
        return wrap_instrument(std::make_unique<instruments::models::SamplerSynth>(
            rate, voices, sampler->samples, sampler->parameters));
    }
    if (const auto* string = std::get_if<spec::GuitarString>(&spec.model)) {
        // The string answers the pedal itself; the wrapper passes it through.
        return wrap_instrument(std::make_unique<instruments::guitar_string::GuitarStringSynth>(
            rate, string->parameters));
    }
    // The one model left.
    const auto& guitar = std::get<spec::Guitar>(spec.model);
    // A model added to the variant without its own branch above would make the std::get throw
    // std::bad_variant_access.
    return wrap_instrument(
        std::make_unique<instruments::guitar::GuitarSynth>(rate, voices, guitar.parameters));
}

} // namespace synth_core::instrument
