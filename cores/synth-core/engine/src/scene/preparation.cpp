// Scene preparation: the checks, the work-model contract, the canonical bytes and their
// identity; and the engines built from a prepared scene, with or without a resource pool.
#include "synth_core/engine/scene/scene.hpp"

#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/modular/patch/patch_document.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::scene {

namespace {

// Both bounds are inclusive: 8000 and 384000 pass prepare, while 7999 and 384001 end in a
// SampleRate error.
constexpr uint32_t MIN_SCENE_RATE = 8000;
constexpr uint32_t MAX_SCENE_RATE = 384000;
// The floor for every scene. Scene::contract_schema maps 23 to schema 27, so a patch of schema 27
// or lower never asks for more than this.
constexpr uint32_t BASE_CONTRACT = 23;
// From this contract on, the encoder writes the three moment limits of a work budget; below it, it
// refuses them.
constexpr uint32_t MOMENT_CONTRACT = 28;

// Saturates instead of wrapping: a plain cast would turn a count of 2^32 into 0 tracks, while this
// gives the largest uint32_t.
uint32_t track_count_u32(std::size_t count) noexcept {
    return static_cast<uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<uint32_t>::max()));
}

// The smallest contract whose patch schema is not below `schema` (28..=46); 28 beyond.
uint32_t contract_for_schema(uint32_t schema) noexcept {
    // This also takes 0, the value required_contract passes when no track carries a patch
    // document.
    if (schema < 28) {
        return BASE_CONTRACT;
    }
    // Contract 28 carries schema 33, so a document that declares 47 does not get through by this
    // route: Scene::patch_json refuses a version above the contract's schema.
    if (schema > 46) {
        return MOMENT_CONTRACT;
    }
    // Schemas rise with the contract, so the first match is the smallest. Schema 29 fails at 24
    // (28) and stops at 25 (30); schema 46 stops at 41. The dereference relies on contract_schema
    // having a value for each of 24 to 41.
    for (uint32_t contract = 24; contract <= 41; ++contract) {
        if (*Scene::contract_schema(contract) >= schema) {
            return contract;
        }
    }
    return MOMENT_CONTRACT;
}

// Hashes each file again and compares it with the size and digest taken while the scene was
// encoded. It stops at the first mismatch; a file that cannot be hashed returns its own error
// rather than AssetChanged. An empty list passes.
std::expected<void, SceneError> recheck_assets(const std::vector<ExternalAsset>& assets) {
    for (const ExternalAsset& asset : assets) {
        auto current = hash_external_file(asset.path);
        if (!current) {
            return std::unexpected(current.error());
        }
        if (current->size != asset.size || current->digest != asset.digest) {
            return std::unexpected(SceneError::of(SceneError::Code::AssetChanged));
        }
    }
    return {};
}

// The program half of pool admission: every prepared asset of the program (its samples,
// wavetable banks and spectra by their claims, its moment templates by their blocks) must
// hold a claim on the pool, else the payloads are unadmitted; then the program block's
// backing, which is the identity of both the program and its document.
std::expected<void, instrument::AdmissionError>
check_program_admission(const dsp_core::memory::Shared<modular::storage::ModularProgram>& program,
                        const dsp_core::memory::ResourcePool& pool) {
    using instrument::AdmissionError;
    // A null program skips the asset checks and fails at the last test as an unadmitted
    // preparation. For a real program the assets are tested first, so their error wins when both
    // are unadmitted.
    if (!program.is_null()) {
        const modular::storage::ModularProgram& p = *program;
        const std::size_t claimed = p.samples.size() + p.wavetables.size() + p.spectra.size();
        // The loop below sees only the claims that exist, so the counts must match as well: 2
        // samples and 1 wavetable with 2 claims fail here, even if both claims are on the right
        // pool.
        bool admitted = p.asset_admissions.size() == claimed;
        for (const auto& claim : p.asset_admissions) {
            admitted = admitted && claim != nullptr && claim->pool().is_same_pool(pool);
        }
        for (const auto& slot : p.templates) {
            // An empty template slot has no block to admit and passes.
            admitted = admitted && (!slot || slot->wavetable.backed_by(pool));
        }
        if (!admitted) {
            return std::unexpected(AdmissionError{AdmissionError::UnadmittedAssets{}});
        }
    }
    if (program.is_null() || !program.backed_by(pool)) {
        return std::unexpected(AdmissionError{AdmissionError::UnadmittedPreparation{}});
    }
    return {};
}

} // namespace

// Chooses the contract from the schema versions the documents declare, not from the features they
// use; check_contract compares the features later, inside encode. Documents at 20 and 31 give a
// newest schema of 31 and so contract 26.
uint32_t Scene::required_contract(const engine::EngineSetup& setup,
                                  const OutputSettings& settings) noexcept {
    uint32_t newest = 0;
    for (const engine::TrackSetup& track : setup.tracks) {
        const auto* modular = std::get_if<instrument::spec::Modular>(&track.instrument.model);
        if (modular != nullptr && !modular->program.is_null() &&
            modular::host::program_of(*modular)->document) {
            newest =
                std::max(newest, modular::host::program_of(*modular)->document->schema_version);
        }
    }
    uint32_t contract = contract_for_schema(newest);
    const auto& limits = settings.options.work_budget;
    // Contracts of 28 and above already have room for the moment limits, so only lower ones are
    // raised. Without this, encode would reject a budget that sets one of them: contract 26 with a
    // MomentSteps limit becomes 28.
    if (limits && contract < MOMENT_CONTRACT) {
        using engine::budget::GraphWorkDimension;
        for (const GraphWorkDimension d :
             {GraphWorkDimension::MomentSteps, GraphWorkDimension::MomentCandidateLimit,
              GraphWorkDimension::MomentComponentLimit}) {
            if (limits->limits[static_cast<std::size_t>(d)].has_value()) {
                contract = MOMENT_CONTRACT;
            }
        }
    }
    return contract;
}

// Runs the cheap rate check first, then validates the setup and the effect buses, and only then
// encodes. The first failure ends it and no partial scene is returned.
std::expected<Scene, SceneError> Scene::prepare(uint32_t sample_rate, engine::EngineSetup setup,
                                                OutputSettings settings) {
    if (sample_rate < MIN_SCENE_RATE || sample_rate > MAX_SCENE_RATE) {
        return std::unexpected(SceneError::of(SceneError::Code::SampleRate));
    }
    if (auto valid = setup.validate(settings.options); !valid) {
        return std::unexpected(SceneError{valid.error()});
    }
    if (auto buses = settings.options.effect_buses.validate(static_cast<float>(sample_rate),
                                                            track_count_u32(setup.tracks.size()));
        !buses) {
        return std::unexpected(SceneError{engine::EnginePreparationError{
            engine::EnginePreparationError::Effects{buses.error()}}});
    }
    // The contract comes from the same setup and settings that are encoded next, so neither may
    // change between the two calls.
    const uint32_t contract = required_contract(setup, settings);
    auto encoded = encode(sample_rate, setup, settings, contract);
    if (!encoded) {
        return std::unexpected(encoded.error());
    }
    Scene scene;
    // The identity must be computed before the next line moves the bytes away. In the same way,
    // setup and settings are moved only after encode has read them.
    scene.identity = scene_identity(encoded->bytes);
    scene.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(encoded->bytes));
    scene.assets = std::move(encoded->assets);
    scene.setup = std::move(setup);
    scene.settings = std::move(settings);
    scene.sample_rate = sample_rate;
    return scene;
}

// Takes the same path as a pooled build, so the external files are checked again here too.
std::expected<engine::EngineState, SceneError> Scene::prepare_engine() const {
    return prepare_engine_in_pool({});
}

std::expected<engine::EngineState, SceneError>
Scene::prepare_engine_in_pool(const dsp_core::memory::ResourcePool& pool) const {
    // Files on disk can change after prepare, so each build checks them again before it uses the
    // stored setup.
    if (auto same = recheck_assets(assets); !same) {
        return std::unexpected(same.error());
    }
    // Admission matters only when there is a pool to account against; a null pool skips it.
    if (!pool.is_null()) {
        if (auto admitted = check_pool_admission(setup, pool); !admitted) {
            return std::unexpected(SceneError{engine::EnginePreparationError{
                engine::EnginePreparationError::Admission{admitted.error()}}});
        }
    }
    // Each build works on its own copy; modular programs are shared by their counts.
    engine::EngineSetup copy = setup;
    auto built = engine::build_engine_limited(settings.options, static_cast<float>(sample_rate),
                                              std::move(copy), pool);
    if (!built) {
        return std::unexpected(SceneError{built.error()});
    }
    return std::move(*built);
}

// Goes through the tracks in order and returns the first refusal. Modular, sampler and piano
// tracks are examined; a track of another model passes without a check.
std::expected<void, instrument::AdmissionError>
Scene::check_pool_admission(const engine::EngineSetup& setup,
                            const dsp_core::memory::ResourcePool& pool) {
    using instrument::AdmissionError;
    namespace spec = instrument::spec;
    const auto unadmitted_assets = [] {
        return std::unexpected(AdmissionError{AdmissionError::UnadmittedAssets{}});
    };
    for (const engine::TrackSetup& track : setup.tracks) {
        const auto& model = track.instrument.model;
        if (const auto* modular = std::get_if<spec::Modular>(&model)) {
            if (auto admitted = check_program_admission(modular::host::program_of(*modular), pool);
                !admitted) {
                return admitted;
            }
        } else if (const auto* sampler = std::get_if<spec::Sampler>(&model)) {
            // Null sample data is refused just like data held outside this pool.
            if (sampler->samples.is_null() || !sampler->samples.backed_by(pool)) {
                return unadmitted_assets();
            }
        } else if (const auto* piano = std::get_if<spec::Piano>(&model)) {
            // Piano sample layers live in ordinary memory: none is ever admitted to a pool.
            if (piano->bank.tag() != 0) {
                return unadmitted_assets();
            }
        }
    }
    return {};
}

} // namespace synth_core::scene
