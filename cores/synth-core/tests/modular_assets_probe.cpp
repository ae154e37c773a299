// A patch document reading every kind of asset under a scale tuning (testing::asset_patch:
// point and moment20 wavetables, a spectral morph, a sample player and a granular node),
// played through the factory's modular instrument and the offline render, and prepared as a
// scene, for checking with independent tools:
//   modular_assets_probe DIR
// Each rendering plays key 64 for 0.6 s from frame 0 at 48 kHz and runs on to 0.7 s. Writes
// into DIR:
//   patch.json        the document as the patch writer writes it
//   full.f32          the whole patch, interleaved stereo binary32
//   solo_N.f32        the same with every source but node N at level 0
//   scene.bin         the canonical bytes of the one-track scene of the whole patch
//   scene_again.bin   the scene prepared again from its own patch JSON read back and compiled
//   identity.txt      both identities (hex), one a line
//   scene.f32         the engine built from the prepared scene
//   ordinary.f32      the engine built from the same set-up without the scene
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/asset_patch.hpp"
#include "synth_core/testing/patch_json_reader.hpp"

#include "scene_probe_support.hpp"
#include "scene_test_support.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace synth_core;
namespace patch = modular::patch;

namespace {

constexpr uint32_t RATE = 48000;
constexpr std::size_t NOTE = RATE * 6 / 10;
constexpr std::size_t FRAMES = RATE * 7 / 10;
constexpr std::size_t BLOCK = 512;
constexpr uint8_t KEY = 64;

int fail(const std::string& text) {
    std::fprintf(stderr, "modular_assets_probe: %s\n", text.c_str());
    return 1;
}

using scene_probe::write_file;

bool write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
    return write_file(path, values.data(), values.size() * sizeof(float));
}

engine::EngineSetup setup_for(dsp_core::memory::Shared<modular::storage::ModularProgram> program) {
    engine::EngineSetup setup;
    setup.start_transport = engine::TransportCommand::start();
    engine::TrackSetup track;
    track.instrument = {instrument::spec::Modular{std::move(program), 4}};
    track.notes = {{0, NOTE, 0.0f, 1.0f, KEY}};
    track.end_frame = FRAMES;
    setup.tracks.push_back(std::move(track));
    return setup;
}

std::expected<std::vector<float>, std::string> offline(const patch::PatchDocument& document) {
    auto program = modular::compile::compile_patch(document);
    if (!program) {
        return std::unexpected(program.error().message());
    }
    auto audio =
        engine::render_offline(static_cast<float>(RATE), setup_for(std::move(*program)), {});
    if (!audio) {
        return std::unexpected(audio.error().message());
    }
    audio->samples.resize(2 * FRAMES);
    return std::move(audio->samples);
}

std::vector<float> render(engine::EngineState& engine) {
    return scene_probe::render(engine, FRAMES, BLOCK);
}

std::expected<scene::Scene, std::string> prepare(const patch::PatchDocument& document) {
    auto program = modular::compile::compile_patch(document);
    if (!program) {
        return std::unexpected(program.error().message());
    }
    auto prepared = scene::Scene::prepare(RATE, setup_for(std::move(*program)), {});
    if (!prepared) {
        return std::unexpected(prepared.error().message());
    }
    return std::move(*prepared);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_assets_probe DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const patch::PatchDocument document = testing::asset_patch_document();
    std::string json;
    if (!document.write_json(json)) {
        return fail("the document does not write");
    }
    if (!write_file(dir / "patch.json", json.data(), json.size())) {
        return fail("cannot write into " + dir.string());
    }

    auto full = offline(document);
    if (!full) {
        return fail(full.error());
    }
    if (!write_floats(dir / "full.f32", *full)) {
        return fail("cannot write into " + dir.string());
    }
    for (const uint32_t source : testing::ASSET_SOURCES) {
        auto solo = offline(testing::asset_patch_solo(source));
        if (!solo) {
            return fail(solo.error());
        }
        if (!write_floats(dir / ("solo_" + std::to_string(source) + ".f32"), *solo)) {
            return fail("cannot write into " + dir.string());
        }
    }

    // The scene, and the scene again from its own patch JSON read back.
    auto scene = prepare(document);
    if (!scene) {
        return fail(scene.error());
    }
    const auto& modular =
        std::get<instrument::spec::Modular>(scene->setup.tracks[0].instrument.model);
    auto embedded =
        scene::Scene::patch_json(*synth_core::modular::host::program_of(modular),
                                 scene::Scene::required_contract(scene->setup, scene->settings));
    if (!embedded) {
        return fail(embedded.error().message());
    }
    auto read_back = testing::read_patch_json(*embedded);
    if (!read_back) {
        return fail("the scene's patch JSON does not read back: " + read_back.error());
    }
    std::string rewritten;
    if (!read_back->write_json(rewritten) || rewritten != *embedded) {
        return fail("the scene's patch JSON does not write back byte for byte");
    }
    auto again = prepare(*read_back);
    if (!again) {
        return fail(again.error());
    }
    const std::string identities =
        scene_test::hex(scene->identity) + "\n" + scene_test::hex(again->identity) + "\n";
    if (!write_file(dir / "scene.bin", scene->bytes->data(), scene->bytes->size()) ||
        !write_file(dir / "scene_again.bin", again->bytes->data(), again->bytes->size()) ||
        !write_file(dir / "identity.txt", identities.data(), identities.size())) {
        return fail("cannot write into " + dir.string());
    }

    auto engine = scene->prepare_engine();
    if (!engine) {
        return fail(engine.error().message());
    }
    auto ordinary = engine::build_engine_state(static_cast<float>(RATE), scene->setup);
    if (!ordinary) {
        return fail(std::string(ordinary.error().message()));
    }
    if (!write_floats(dir / "scene.f32", render(*engine)) ||
        !write_floats(dir / "ordinary.f32", render(*ordinary))) {
        return fail("cannot write into " + dir.string());
    }
    std::printf("frames=%zu rate=%u scene_bytes=%zu identity=%s\n", FRAMES, RATE,
                scene->bytes->size(), scene_test::hex(scene->identity).c_str());
    return 0;
}
