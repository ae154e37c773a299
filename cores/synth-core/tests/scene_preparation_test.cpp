// Scene preparation: the rate and set-up checks, the derived contract, the identity, the
// external files checked again before each build, and pool admission.
#include "piano_test_support.hpp"
#include "scene_test_support.hpp"
#include "synth_core/engine/output/prepared_output.hpp"
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/modular_programs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace scene_preparation_test {

namespace {

using namespace synth_core::scene;
using scene_test::patch_document;
namespace engine = synth_core::engine;
namespace instrument = synth_core::instrument;
namespace patch = synth_core::modular::patch;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;

// A modular track playing the small compiled program, which here carries the document of
// `schema`; its block backed by `pool` when given.
engine::TrackSetup modular_track(uint32_t schema, const ResourcePool& pool = {}) {
    // The document of the requested schema is attached to an unchanged compiled program, so tests
    // can ask for any schema number without compiling a patch for it.
    synth_core::modular::storage::ModularProgram program = synth_core::testing::small_program();
    program.document = std::make_shared<const patch::PatchDocument>(patch_document(schema));
    program.work = engine::budget::GraphWork{};
    engine::TrackSetup track;
    track.instrument =
        synth_core::testing::modular_spec_of(synth_core::testing::share_program(program, pool), 4);
    return track;
}

engine::EngineSetup setup_of(std::vector<engine::TrackSetup> tracks) {
    engine::EngineSetup setup;
    setup.tracks = std::move(tracks);
    return setup;
}

// Takes any expected-like result, so scenes and engines share it. Success records a failure and
// returns 0.
uint32_t error_of(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? 0 : result.error().value();
}

// Reads the contract from the encoded bytes, little-endian at offset 16, after the 8-byte
// signature and the two form fields. The top byte is widened to uint32_t first, so shifting it by
// 24 stays unsigned.
uint32_t contract_in(const Scene& scene) {
    const auto& b = *scene.bytes;
    return b[16] | (b[17] << 8) | (b[18] << 16) | (static_cast<uint32_t>(b[19]) << 24);
}

// Each call creates a separate pool. Two pools with equal limits still differ for admission, which
// the tests below depend on.
ResourcePool big_pool() {
    return ResourcePool::create({1ull << 30, 1ull << 20});
}

} // namespace

TEST(ScenePreparation, TheRateIsCheckedFirst) {
    // This set-up has a fault of its own, a negative tempo, so the error value shows which check
    // ran first.
    engine::EngineSetup bad_tempo;
    bad_tempo.tempo = engine::TempoPosition{};
    bad_tempo.tempo->tempo_present = engine::TempoPresence::Present;
    bad_tempo.tempo->tempo = -1.0;
    // 7999 and 384001 lie just outside the accepted range. They give 26 although the tempo is
    // wrong too.
    for (const uint32_t rate : {0u, 7999u, 384001u}) {
        EXPECT_EQ(error_of(Scene::prepare(rate, bad_tempo, {})), 26u) << rate;
    }
    // At the lowest valid rate the same set-up gets past the rate check, and its tempo is reported
    // as 20.
    EXPECT_EQ(error_of(Scene::prepare(8000, bad_tempo, {})), 20u);
    for (const uint32_t rate : {8000u, 384000u}) {
        const auto scene = Scene::prepare(rate, {}, {});
        // The message is evaluated only when the assertion fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(scene) << scene.error().message();
        EXPECT_EQ(scene->sample_rate, rate);
        // The rate is a fixed-width field in the header, so an empty scene has 51 bytes at both
        // ends of the range.
        EXPECT_EQ(scene->bytes->size(), 51u);
        EXPECT_EQ(scene->identity, sha256(*scene->bytes));
    }
    // Effect buses are checked at the scene's rate for its tracks.
    OutputSettings settings;
    fx_core::graph::EffectBus bus;
    // The bus names track 3 in a set-up without tracks, which gives 21.
    bus.bus = fx_core::graph::EffectBusTarget::track_bus(3);
    settings.options.effect_buses.buses.push_back(bus);
    EXPECT_EQ(error_of(Scene::prepare(48000, setup_of({}), settings)), 21u);
}

TEST(ScenePreparation, TheContractFollowsTheNewestPatchAndMomentLimits) {
    using engine::budget::GraphWorkDimension;
    // Prepares a full scene and reads the contract back from its bytes, so the cases below check
    // what was really written. A failed preparation returns 0, which matches none of them.
    const auto contract = [](std::vector<uint32_t> schemas, bool moment = false) {
        std::vector<engine::TrackSetup> tracks;
        for (const uint32_t schema : schemas) {
            tracks.push_back(modular_track(schema));
        }
        OutputSettings settings;
        if (moment) {
            engine::budget::WorkBudget limits;
            // Setting one moment limit is enough to make the scene need contract 28.
            limits.limits[static_cast<std::size_t>(GraphWorkDimension::MomentSteps)] = 10;
            settings.options.work_budget = limits;
        }
        const auto scene = Scene::prepare(48000, setup_of(std::move(tracks)), settings);
        EXPECT_TRUE(scene) << scene.error().message();
        return scene ? contract_in(*scene) : 0u;
    };
    // Without patches or moment limits the contract is 23, which is also the lowest that
    // preparation picks for an old patch.
    EXPECT_EQ(contract({}), 23u);
    EXPECT_EQ(contract({27}), 23u);
    EXPECT_EQ(contract({28}), 24u);
    EXPECT_EQ(contract({29}), 25u);
    EXPECT_EQ(contract({30}), 25u);
    EXPECT_EQ(contract({31}), 26u);
    // The newest patch decides: schema 12 alone would need 23, but schema 44 beside it raises the
    // scene to 39.
    EXPECT_EQ(contract({12, 44}), 39u);
    EXPECT_EQ(contract({46}), 41u);
    EXPECT_EQ(contract({}, true), 28u);
    // The higher need wins: schema 30 asks for 25 and the moment limit for 28.
    EXPECT_EQ(contract({30}, true), 28u);
    // The same rule the other way round: schema 44 already needs 39, so the moment limit changes
    // nothing.
    EXPECT_EQ(contract({44}, true), 39u);
    engine::EngineSetup newer = setup_of({});
    newer.tracks.push_back(modular_track(47));
    // Schema 47 is one past the newest schema tried above. The answer is 28, not a number beyond
    // 41; the function is called directly, so no scene is encoded.
    EXPECT_EQ(Scene::required_contract(newer, {}), 28u);
}

TEST(ScenePreparation, IdentityNamesTheBytesAndEnginesBuildFromCopies) {
    const auto scene = Scene::prepare(48000, setup_of({modular_track(27)}), {});
    ASSERT_TRUE(scene) << scene.error().message();
    EXPECT_EQ(scene->identity, sha256(*scene->bytes));
    // The second set-up has its own program block with equal content, so equal identities show
    // that no address gets into the bytes.
    const auto again = Scene::prepare(48000, setup_of({modular_track(27)}), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity, scene->identity);
    // The rate is part of the header, so the same tracks at another rate are a different scene.
    const auto other_rate = Scene::prepare(44100, setup_of({modular_track(27)}), {});
    ASSERT_TRUE(other_rate);
    EXPECT_NE(other_rate->identity, scene->identity);

    const auto& program = synth_core::modular::host::program_of(
        std::get<instrument::spec::Modular>(scene->setup.tracks[0].instrument.model));
    // The count before any engine exists is the baseline for spotting a handle that is kept too
    // long.
    const uint64_t count = program.strong_count();
    {
        // Building leaves the scene usable, so a second engine can be made from it while the first
        // is still alive.
        auto first = scene->prepare_engine();
        ASSERT_TRUE(first) << first.error().message();
        auto second = scene->prepare_engine();
        ASSERT_TRUE(second);
        EXPECT_EQ(first->tracks.size(), 1u);
        EXPECT_EQ(first->sample_rate, 48000.0f);
        // The engines hold handles to the scene's compiled program, which raises its count.
        EXPECT_GT(program.strong_count(), count);
    }
    // Both engines ended with the inner block, so the count must be back at the baseline; anything
    // higher would mean a handle had outlived them.
    EXPECT_EQ(program.strong_count(), count);
}

// The external files of a streamed piano are hashed again before every build.
TEST(ScenePreparation, ChangedOrMissingExternalFilesStopTheBuild) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tavrin-scene-prepare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "bank.wav").string();
    std::ofstream(file, std::ios::binary) << std::string(4096, 'b');
    auto asset = piano_test::memory_asset(8000);
    // The path makes the scene list this file as an external asset, and so check it again at build
    // time.
    asset.path = std::make_shared<const std::string>(file);
    const auto bank = piano_test::streamed_bank({asset}, {piano_test::layer(0, 60, 0, 127)});
    ASSERT_NE(bank, nullptr);
    instrument::spec::Piano piano;
    piano.bank.kind = bank;
    engine::TrackSetup track;
    track.instrument = {piano};

    const auto scene = Scene::prepare(48000, setup_of({track}), {});
    ASSERT_TRUE(scene) << scene.error().message();
    ASSERT_EQ(scene->assets.size(), 1u);
    EXPECT_EQ(scene->assets[0].size, 4096u);

    // The same length with one byte changed, then one byte more with the first bytes kept.
    std::ofstream(file, std::ios::binary) << std::string(4095, 'b') << 'c';
    // The size is still 4096, so only the digest can show the change.
    EXPECT_EQ(error_of(scene->prepare_engine()), 31u);
    // The first 4096 bytes are again those recorded, so a check that hashed just the recorded
    // length would miss the extra byte.
    std::ofstream(file, std::ios::binary) << std::string(4097, 'b');
    EXPECT_EQ(error_of(scene->prepare_engine()), 31u);
    // Building in a pool goes through the same file check and gives the same value.
    EXPECT_EQ(error_of(scene->prepare_engine_in_pool(big_pool())), 31u);
    std::filesystem::remove(file);
    const auto missing = scene->prepare_engine();
    // A file that can't be opened gives 35, which keeps it apart from 31 for a file whose content
    // has changed.
    EXPECT_EQ(error_of(missing), 35u);
    std::filesystem::remove_all(dir);
}

TEST(ScenePreparation, PoolAdmissionOfProgramsAndSamples) {
    const std::string program_text =
        "compiled patch and document have not been admitted to this resource pool";
    const std::string payload_text =
        "prepared source payloads have not been admitted to this resource pool";
    // Two pools with the same limits, so a refusal depends on which pool the program belongs to
    // and not on free space.
    const ResourcePool p = big_pool();
    const ResourcePool q = big_pool();

    // Preparing takes no pool and succeeds; admission is decided when the engine is built. The
    // program lives in p, so p accepts it and q refuses it with 25.
    const auto in_p = Scene::prepare(48000, setup_of({modular_track(27, p)}), {});
    ASSERT_TRUE(in_p) << in_p.error().message();
    const auto built = in_p->prepare_engine_in_pool(p);
    EXPECT_TRUE(built) << built.error().message();
    const auto in_q = in_p->prepare_engine_in_pool(q);
    ASSERT_FALSE(in_q);
    EXPECT_EQ(in_q.error().value(), 25u);
    EXPECT_EQ(in_q.error().message(), program_text);

    const auto unpooled = Scene::prepare(48000, setup_of({modular_track(27)}), {});
    ASSERT_TRUE(unpooled);
    // A program that belongs to no pool is refused like one from another pool.
    EXPECT_EQ(unpooled->prepare_engine_in_pool(p).error().message(), program_text);
    // The same scene builds when no pool is named, because there is nothing to be admitted to.
    EXPECT_TRUE(unpooled->prepare_engine());

    // The samples are created without a pool, so their payload is foreign to p.
    auto samples = instrument::SampleData::from_channels({0.5f, -0.5f}, {0.5f, -0.5f}, 8000);
    ASSERT_TRUE(samples);
    engine::TrackSetup sampler;
    sampler.instrument = {instrument::spec::Sampler{*samples, 2, {}}};
    const auto with_sampler = Scene::prepare(48000, setup_of({sampler}), {});
    ASSERT_TRUE(with_sampler) << with_sampler.error().message();
    // Sample payloads have their own text, so the caller can tell them from a compiled program
    // that was not admitted.
    EXPECT_EQ(with_sampler->prepare_engine_in_pool(p).error().message(), payload_text);
    const auto sampler_engine = with_sampler->prepare_engine();
    EXPECT_TRUE(sampler_engine) << sampler_engine.error().message();
    // The admission check also works on a bare set-up, without building an engine, and marks this
    // payload case with tag 3.
    EXPECT_EQ(Scene::check_pool_admission(with_sampler->setup, p).error().tag(), 3u);
}

// With the scene flag the prepared output builds its engine through a prepared scene and
// hands the scene to the application.
TEST(ScenePreparation, ThePreparedOutputBuildsTheSceneAndHandsItOver) {
    namespace output = synth_core::output;
    // Stands in for the application's side: it takes ownership of the handoff and reports success.
    // An empty value afterwards means that nothing was sent.
    struct Sender final : output::HandoffSender {
        std::optional<output::TelemetryHandoff> received;
        bool send(output::TelemetryHandoff& handoff) noexcept override {
            received = std::move(handoff);
            return true;
        }
    };
    const ResourcePool p = big_pool();
    // The cases are no pool at all, a program in the output's own pool, and a program in a
    // different pool, which must be refused.
    const struct {
        ResourcePool pool;
        ResourcePool program_pool;
        std::string text; // empty: builds
    } cases[] = {
        {{}, {}, ""},
        {p, p, ""},
        {p, big_pool(), "compiled patch and document have not been admitted to this resource pool"},
    };
    for (const auto& c : cases) {
        auto checked = output::PreparedOutput::validate_setup(
            setup_of({modular_track(30, c.program_pool)}), {}, 0, {}, 1);
        ASSERT_TRUE(checked) << checked.error().message();
        // Validation ran without a pool and so could not refuse the program. Setting the pool
        // afterwards leaves the refusal to the build step.
        checked->pool = c.pool;
        Sender sender;
        auto built = output::PreparedOutput::build(44100, false, std::move(*checked), sender);
        if (!c.text.empty()) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().message(), c.text);
            // A refused build must not have handed anything to the application.
            EXPECT_FALSE(sender.received);
            continue;
        }
        ASSERT_TRUE(built) << built.error().message();
        ASSERT_TRUE(sender.received);
        const auto& scene = sender.received->scene;
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->sample_rate, 44100u);
        // The patch has schema 30, so the contract is 25, as in the table of schemas above.
        EXPECT_EQ(contract_in(*scene), 25u);
        EXPECT_EQ(scene->identity, sha256(*scene->bytes));
        // The live output holds the engine built from the scene, with the set-up's one track.
        EXPECT_EQ(built->live()->engine().tracks.size(), 1u);
    }
    // Check 12 of the set-up validation is the scene's pool admission.
    const auto refused = output::PreparedOutput::validate_setup(
        setup_of({modular_track(30, big_pool())}), {}, 0, p, 1);
    // This time the pool is given to validation itself, so the foreign program is refused before
    // any build, with the same text.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "compiled patch and document have not been admitted to this resource pool");
}

} // namespace scene_preparation_test
