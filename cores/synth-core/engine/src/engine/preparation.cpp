/*
 * Turns a setup and its options into a ready engine, or into a single error type that carries the
 * refusing part's own cause. The build is a chain that stops at the first refusal: checks of the
 * setup, then the engine state, the MPE inputs, the work budget, track replacement and lastly the
 * effect buses. The later steps pass the engine on by move, so a refusal drops it and the caller
 * gets no half-built one.
 */
#include "synth_core/engine/engine/preparation.hpp"

#include "synth_core/engine/engine/budget/work.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/replacement/setup.hpp"
#include "synth_core/engine/engine/tracks/tracks.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synth_core::engine {

namespace {

using Error = EnginePreparationError;

std::unexpected<Error> fail(auto cause) {
    return std::unexpected(Error{std::move(cause)});
}

// Clamps instead of wrapping: a plain cast would turn a count of 4294967296 into 0, which the bus
// checks would take for no tracks.
uint32_t track_count_u32(std::size_t count) noexcept {
    return static_cast<uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<uint32_t>::max()));
}

// A pool's refusal from the effects chain is an admission failure; the rest are its own.
Error effects_error(const fx_core::graph::EffectGraphError& error) {
    if (const auto* resource =
            std::get_if<fx_core::graph::EffectGraphError::Resource>(&error.cause)) {
        return Error{Error::Admission{instrument::AdmissionError::from(resource->error)}};
    }
    return Error{Error::Effects{error}};
}

} // namespace

// A replacement refusal passes its own code through, while the other causes have fixed numbers
// here. The number 24 is not given out.
uint32_t EnginePreparationError::tag() const noexcept {
    return std::visit(
        base_core::Overloaded{
            [](const replacement::ReplacementError& refusal) { return refusal.code(); },
            [](const MusicalTime&) { return uint32_t{20}; },
            [](const Effects&) { return uint32_t{21}; },
            [](const Mpe&) { return uint32_t{22}; },
            [](const GraphWork&) { return uint32_t{23}; },
            [](const Admission&) { return uint32_t{25}; },
        },
        cause);
}

std::string EnginePreparationError::message() const {
    return std::visit(
        base_core::Overloaded{
            [](const replacement::ReplacementError& refusal) { return refusal.message(); },
            [](const MusicalTime& time) {
                return std::string("invalid musical time: ") +
                       (time.reason == MusicalTime::Reason::Position
                            ? "quarter-note position outside the supported finite range"
                            : "tempo must be finite and in (0, 1000000] BPM");
            },
            [](const Effects& effects) { return effects.error.message(); },
            [](const Mpe& mpe) { return mpe.error.message(); },
            [](const GraphWork& work) { return work.error.message(); },
            [](const Admission& admission) { return std::string(admission.error.message()); },
        },
        cause);
}

// Checks without changing anything, so it can run before the engine is built. The first failing
// check decides the error: tempo, bus bindings, MPE inputs, work budget, then replacement.
std::expected<void, EnginePreparationError>
EngineSetup::validate(const EngineOptions& options) const {
    using MusicalTime = Error::MusicalTime;
    if (tempo.has_value()) {
        // The position may be negative, down to minus the limit, and counts only when marked
        // present. The isfinite test keeps out NaN and the infinities.
        if (tempo->position_present == PositionPresence::Present &&
            !(std::isfinite(tempo->position) && std::fabs(tempo->position) <= MAX_BEAT_POSITION)) {
            return fail(MusicalTime{MusicalTime::Reason::Position});
        }
        // Zero is refused and MAX_TEMPO itself is allowed.
        if (tempo->tempo_present == TempoPresence::Present &&
            !(std::isfinite(tempo->tempo) && tempo->tempo > 0.0 && tempo->tempo <= MAX_TEMPO)) {
            return fail(MusicalTime{MusicalTime::Reason::Tempo});
        }
    }
    if (auto bound = options.effect_buses.validate_bindings(track_count_u32(tracks.size()));
        !bound.has_value()) {
        return fail(Error::Effects{bound.error()});
    }
    if (auto inputs = midi::validate_setup(options.mpe_inputs, tracks); !inputs.has_value()) {
        return fail(Error::Mpe{inputs.error()});
    }
    // A work budget needs every track to be modular; the error names the index of the first one
    // that is not, so with tracks modular, modular, other it carries 2.
    if (options.work_budget.has_value()) {
        const auto other = std::find_if(tracks.begin(), tracks.end(), [](const TrackSetup& track) {
            return !track.instrument.is_modular();
        });
        if (other != tracks.end()) {
            return fail(
                Error::GraphWork{budget::GraphWorkError{budget::GraphWorkError::UnmodelledTrack{
                    static_cast<uint64_t>(other - tracks.begin())}}});
        }
    }
    const TrackReplacementOptions& replacement = options.replacement;
    if (replacement.enabled) {
        const float ceiling = replacement.latency_ceiling;
        // A ceiling of zero is valid, but at least one old tail slot must be reserved.
        if (!std::isfinite(ceiling) || ceiling < 0.0f ||
            ceiling > replacement::MAX_LATENCY_RESERVATION || replacement.old_tail_capacity < 1 ||
            replacement.old_tail_capacity > replacement::MAX_OLD_TAIL_SLOTS) {
            return fail(
                replacement::ReplacementError{replacement::ReplacementError::InvalidReservation{}});
        }
        for (const TrackSetup& track : tracks) {
            const std::optional<float> latency = track.instrument.modular_latency();
            // A track that reports no latency passes, and so does one exactly at the ceiling: with
            // a ceiling of 64, a latency of 64 is accepted and 65 refused.
            if (latency.has_value() && *latency > ceiling) {
                return fail(replacement::ReplacementError{
                    replacement::ReplacementError::LatencyCeiling{*latency, ceiling}});
            }
        }
    }
    return {};
}

// The budget is checked against the engine's present tracks before it is stored, so a refusal
// leaves the engine's budget and the published totals as they were.
std::expected<void, budget::GraphWorkError>
install_work_budget(EngineState& engine, const std::optional<budget::WorkBudget>& budget) {
    TelemetryBlock& telemetry = *engine.telemetry;
    if (!budget.has_value()) {
        engine.work_budget.reset();
        // Without a budget the totals are marked absent, and the rejection count below is
        // published all the same.
        publish(telemetry.work_totals.present, 0);
    } else {
        auto current = budget::check_work_budget(EngineTrackView(engine.tracks), budget);
        if (!current.has_value()) {
            return std::unexpected(current.error());
        }
        engine.work_budget = budget;
        telemetry.work_totals.store(*current);
    }
    publish(telemetry.work_rejections, engine.work_rejections);
    return {};
}

std::expected<EngineState, EnginePreparationError>
build_engine_limited(const EngineOptions& options, float sample_rate, EngineSetup setup,
                     const dsp_core::memory::ResourcePool& pool) {
    // Comes first because the steps below move the setup away and draw on the pool.
    if (auto valid = setup.validate(options); !valid.has_value()) {
        return std::unexpected(valid.error());
    }
    const float rate = instrument::engine_sample_rate(sample_rate);
    // Needs the engine's own rate, which is why it is not part of the setup's validation. It also
    // has to read the track count before the setup is moved into the build.
    if (auto buses = options.effect_buses.validate(rate, track_count_u32(setup.tracks.size()));
        !buses.has_value()) {
        return fail(Error::Effects{buses.error()});
    }
    auto built = build_engine_state(rate, std::move(setup), pool);
    if (!built.has_value()) {
        // A null pool sets no limit, so a failure to build without one breaks an invariant and is
        // not an ordinary refusal.
        base_core::check(!pool.is_null(), "ordinary engine construction has no resource limit");
        return fail(Error::Admission{built.error()});
    }
    EngineState engine = std::move(*built);
    if (auto inputs = midi::input_host::install(engine, options.mpe_inputs); !inputs.has_value()) {
        // Tags below 5 stand for admission errors here. The std::get relies on that and throws if
        // the cause holds another type.
        if (inputs.error().tag() < 5) {
            return fail(
                Error::Admission{std::get<instrument::AdmissionError>(inputs.error().cause)});
        }
        return fail(Error::Mpe{inputs.error()});
    }
    if (auto budgeted = install_work_budget(engine, options.work_budget); !budgeted.has_value()) {
        return fail(Error::GraphWork{budgeted.error()});
    }
    if (options.replacement.enabled) {
        // The engine is moved in and comes back only on success; until the assignment below, the
        // local one is moved from and must not be used.
        auto enabled =
            enable_track_replacement(std::move(engine), options.replacement.old_tail_capacity,
                                     options.replacement.latency_ceiling);
        if (!enabled.has_value()) {
            const auto* admission =
                std::get_if<replacement::ReplacementError::Admission>(&enabled.error().cause);
            // Unwrapped so that a lack of resources reaches the caller as the same admission cause
            // as from the other steps.
            if (admission != nullptr) {
                return fail(Error::Admission{admission->error});
            }
            return fail(enabled.error());
        }
        engine = std::move(*enabled);
    }
    auto installed = effects::EffectsChain::install(std::move(engine), options.effect_buses);
    if (!installed.has_value()) {
        return std::unexpected(effects_error(installed.error()));
    }
    return std::move(*installed);
}

} // namespace synth_core::engine
