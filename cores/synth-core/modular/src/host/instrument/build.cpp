/*
 * Builds a modular instrument from a program and tears it down again. Both entry points plan the
 * storage first and return an error before any part of the instrument exists; the reserving one
 * also draws the planned total from a pool. assemble then fills in the parameter matrices, the
 * prepared resources and the program handle, from_parts makes the voices out of them, and staged
 * storage comes last.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/host/instrument/staged_storage.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace synth_core::modular::host {

using dsp_core::memory::Reservation;
using dsp_core::memory::ResourceError;
using instrument::AdmissionError;

// Widening the planned float to double is exact, so render_pending_frame can compare a transport's
// rate with this value by equality.
double instrument_rate(float sample_rate) noexcept {
    return double{storage::planned_output_rate(sample_rate)};
}

// Takes the patch settings as they stand; limits are applied only by clamped().
VoiceControlParameters VoiceControlParameters::of(const patch::VoiceSettings& settings) noexcept {
    const patch::VoiceEnvelope& e = settings.envelope;
    return {e.attack_ms,  e.decay_ms, e.sustain, e.release_ms, settings.velocity_amount,
            settings.gain};
}

VoiceControlParameters VoiceControlParameters::clamped() const noexcept {
    // The fallback is chosen before clamping because std::clamp passes NaN through. An attack of
    // 0.1 becomes 0.5, a NaN attack becomes 5, and an infinite gain becomes the fallback 0.5, not
    // the upper limit 4.
    const auto rule = [](float value, float fallback, float low, float high) {
        return std::clamp(std::isfinite(value) ? value : fallback, low, high);
    };
    return {rule(attack_ms, 5.0f, 0.5f, 20000.0f),   rule(decay_ms, 150.0f, 1.0f, 20000.0f),
            rule(sustain, 0.7f, 0.0f, 1.0f),         rule(release_ms, 250.0f, 2.0f, 30000.0f),
            rule(velocity_amount, 1.0f, 0.0f, 1.0f), rule(gain, 0.5f, 0.0f, 4.0f)};
}

namespace {

// One voice per slot of the plan (slot 0 alone for a monophonic bank), each starting from the
// instrument's effective parameter rows, in the one list the bank keeps.
std::vector<HostedVoice> build_voices(const ModularInstrument::Program& program, float rate,
                                      const storage::ParameterMatrix& effective,
                                      const nodes::PreparedResources& resources,
                                      const storage::VoiceStoragePlan& plan) {
    // The context only points at the matrix, which therefore has to outlive the loop below.
    const runtime::VoiceBuildContext context{&effective};
    std::vector<HostedVoice> voices;
    voices.reserve(plan.voices);
    for (uint64_t i = 0; i < plan.voices; ++i) {
        // Each voice receives its own clone of the program handle and its slot index; the
        // resources and plan are passed to all of them alike.
        voices.push_back(HostedVoice{
            runtime::ModularVoice::create(program.clone(), rate, i, context, resources, plan)});
    }
    return voices;
}

voice::VoiceBankSetup bank_setup(const storage::ModularProgram& program,
                                 const storage::VoiceStoragePlan& plan) {
    // A monophonic program supplies its own configuration. Any other mode gets a polyphonic bank
    // laid out for the planned number of voices.
    if (const auto* mono = std::get_if<patch::VoiceMode::Monophonic>(&program.voice_mode.value)) {
        return voice::MonophonicSetup{mono->config};
    }
    return voice::PolyphonicSetup{
        voice::VoiceStorageLayout::of(plan.voices, storage::MODULAR_VOICE_BYTES)};
}

AdmissionError layout_error(dsp_core::memory::StorageLayoutError error) noexcept {
    return AdmissionError{AdmissionError::Layout{error}};
}

} // namespace

std::expected<std::unique_ptr<ModularInstrument>, AdmissionError>
ModularInstrument::build(Program program, float sample_rate, uint64_t voices) {
    // Must precede the recipe, which dereferences the program.
    base_core::check(!program.is_null(), "a modular instrument is built from a program");
    // The last argument asks for no staged storage, but the plan can still require it, and
    // assemble then creates it.
    auto recipe = storage::StorageRecipe::build(*program, sample_rate, voices, false);
    if (!recipe) {
        return std::unexpected(layout_error(recipe.error()));
    }
    return assemble(std::move(program), *recipe, std::nullopt, false);
}

std::expected<std::unique_ptr<ModularInstrument>, AdmissionError>
ModularInstrument::build_reserved(Program program, float sample_rate, uint64_t voices,
                                  const dsp_core::memory::ResourcePool& pool, bool staged) {
    base_core::check(!program.is_null(), "a modular instrument is built from a program");
    auto recipe = storage::StorageRecipe::build(*program, sample_rate, voices, staged);
    if (!recipe) {
        return std::unexpected(layout_error(recipe.error()));
    }
    // The whole total is reserved in one step, so a pool that refuses does so before any
    // construction has begun.
    auto reservation = pool.reserve(recipe->total);
    if (!reservation) {
        return std::unexpected(AdmissionError::from(reservation.error()));
    }
    return assemble(std::move(program), *recipe, std::move(*reservation), staged);
}

std::unique_ptr<ModularInstrument>
ModularInstrument::assemble(Program program, const storage::StorageRecipe& recipe,
                            std::optional<Reservation> reservation, bool staged) {
    // Refers into the handle held by the parameter, which stays alive until this function returns;
    // the instrument keeps a clone of its own.
    const storage::ModularProgram& p = *program;
    std::unique_ptr<ModularInstrument> built(new ModularInstrument());
    ModularInstrument& m = *built;
    // The instrument's own share first; what remains pays for the prepared resources.
    if (reservation.has_value()) {
        // Splitting moves the instrument's share out and leaves the rest in the local reservation,
        // which the resource build below takes over.
        auto share = reservation->split(recipe.mutable_instrument);
        base_core::check(share.has_value(), "planned mutable instrument split");
        m.reservation_ = std::move(*share);
    }
    const storage::VoiceStoragePlan& plan = recipe.plan;
    const float rate = plan.sample_rate;
    const std::size_t nodes = p.nodes.size();
    const std::span<const storage::MatrixRowLayout> layouts(plan.layouts.data(), nodes);
    m.authored_ = storage::ParameterMatrix::initial(layouts, nodes, p, rate);
    m.macros_ = laws::MacroValues::select(p.mapping_binary64, p.macros);
    // Derived from the authored rows and the macro values, so both must be set before this.
    m.effective_ =
        storage::ParameterMatrix::effective(layouts, nodes, p, m.authored_, m.macros_, rate);
    m.resources_ =
        recipe.resources.build({nodes, nodes, p.templates.size()}, std::move(reservation));
    m.program_ = program.clone();
    // Reads the program handle, the effective rows and the resources from the members, so it
    // cannot run earlier.
    m.from_parts(plan);
    // The recipe covers staged storage asked for here or needed by a checked source.
    if (staged || plan.staged) {
        m.create_staged_storage(plan);
    }
    return built;
}

// Creates the voices and their bank, then sets the performance state to the program's starting
// values. The plan's sample rate is used throughout, not the rate the caller asked for.
void ModularInstrument::from_parts(const storage::VoiceStoragePlan& plan) {
    const storage::ModularProgram& p = *program_;
    const float rate = plan.sample_rate;
    std::vector<HostedVoice> voices = build_voices(program_, rate, effective_, resources_, plan);
    voices_.emplace(Bank::create(bank_setup(p, plan), std::move(voices)));
    expression_ = {};
    sample_rate_ = rate;
    transport_ = instrument::MusicalTransport{0, 0.0, 120.0, instrument_rate(rate), 1};
    voice_controls_ = VoiceControlParameters::of(p.voice);
    control_memory_ = p.control_memory;
    tuning_ = {p.reference_frequency, p.transpose, p.fine_tune};
    // Scanned once here and kept as a flag, so the per-frame render need not walk the nodes to
    // know whether voices need the transport.
    has_musical_clock_ = std::any_of(p.nodes.begin(), p.nodes.end(), [](const auto& node) {
        return node.compiled.kind.tag() == patch::NodeKindTag::MusicalClock;
    });
    // render_staged checks this flag before it falls back to the plain render when there is no
    // staged storage.
    checked_source_ = p.has_staged_node();
}

ModularInstrument::~ModularInstrument() {
    // Memory first, each credit after the memory it covers, in a fixed order: the program
    // handle, both columns, the voices in slot order, the prepared resources, the staged
    // storage (its frame twin, then its box), the staged credit, the own credit.
    program_.reset();
    authored_ = {};
    effective_ = {};
    if (voices_.has_value()) {
        // Pool voices are emptied by hand because a vector does not promise the order in which it
        // destroys its elements. A monophonic bank has a single voice, so resetting the bank is
        // enough.
        if (Pool* pool = voices_->polyphonic()) {
            for (HostedVoice& v : pool->voices()) {
                v.voice = runtime::ModularVoice{};
            }
        }
        voices_.reset();
    }
    // Comes after the voices, which hold handles to these resources.
    resources_ = {};
    staged_.reset();
    if (staged_reservation_.has_value()) {
        staged_reservation_->release();
        staged_reservation_.reset();
    }
    if (reservation_.has_value()) {
        reservation_->release();
        reservation_.reset();
    }
}

// Gives 0 while no bank exists, the pool's size for a polyphonic bank, and 1 for a monophonic one.
uint64_t ModularInstrument::voice_count() const noexcept {
    if (!voices_.has_value()) {
        return 0;
    }
    const Pool* pool = voices_->polyphonic();
    return pool != nullptr ? pool->size() : 1;
}

} // namespace synth_core::modular::host
