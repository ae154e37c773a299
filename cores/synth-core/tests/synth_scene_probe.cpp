// A patch document played as a scene, for checking with independent tools:
//   synth_scene_probe FIXTURE DIR
// reads the patch JSON at FIXTURE, compiles it, prepares a one-track scene at 48000 Hz and
// renders 1.2 s of its limited engine in offline blocks. Writes into DIR:
//   scene.bin        the canonical scene bytes
//   identity.txt     the scene's identity (hex), then the identity with another cutoff
//   scene.f32        the scene engine's audio, interleaved stereo binary32
//   ordinary.f32     the same set-up through ordinary construction with the same bus
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/patch_json_reader.hpp"

#include "scene_probe_support.hpp"
#include "scene_test_support.hpp"

#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/document.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace synth_core;
namespace patch = modular::patch;

namespace {

constexpr uint32_t RATE = 48000;
constexpr std::size_t FRAMES = RATE * 6 / 5; // 1.2 s
constexpr std::size_t BLOCK = 512;
constexpr uint32_t FILTER_NODE = 2;

int fail(const std::string& text) {
    std::fprintf(stderr, "synth_scene_probe: %s\n", text.c_str());
    return 1;
}

// The track's instrument: the factory's modular instrument playing the compiled program.
instrument::InstrumentSpec
modular_instrument(dsp_core::memory::Shared<modular::storage::ModularProgram> program,
                   uint64_t voices) {
    return {instrument::spec::Modular{std::move(program), voices}};
}

// One track of four voices: key 57 over 0-0.5 s and key 64 over 0.25-0.75 s, tempo 120.
engine::EngineSetup setup_for(dsp_core::memory::Shared<modular::storage::ModularProgram> program) {
    engine::EngineSetup setup;
    setup.start_transport = engine::TransportCommand::start();
    engine::TempoPosition tempo;
    tempo.tempo_present = engine::TempoPresence::Present;
    tempo.tempo = 120.0;
    setup.tempo = tempo;
    engine::TrackSetup track;
    track.instrument = modular_instrument(std::move(program), 4);
    track.notes = {{0, RATE / 2, 0.0f, 0.8f, 57}, {RATE / 4, RATE / 2, 0.0f, 0.8f, 64}};
    track.end_frame = RATE * 3 / 4;
    setup.tracks.push_back(std::move(track));
    return setup;
}

// A master bus holding one gain node.
fx_core::graph::EffectBusesDocument master_gain() {
    using namespace fx_core::graph;
    EffectGraphDocument graph;
    graph.nodes.push_back(EffectNodeDocument::create(0, EffectNodeKind{EffectNodeKind::Input{}}));
    graph.nodes.push_back(
        EffectNodeDocument::create(1, EffectNodeKind{EffectNodeKind::Gain{}}).with_input(0, 0.5));
    graph.output = 1;
    EffectBusesDocument buses;
    buses.buses.push_back({EffectBusTarget::master(), graph});
    return buses;
}

std::vector<float> render(engine::EngineState& engine) {
    return scene_probe::render(engine, FRAMES, BLOCK);
}

using scene_probe::write_file;

std::expected<scene::Scene, std::string> prepare(const patch::PatchDocument& document) {
    auto program = modular::compile::compile_patch(document);
    if (!program) {
        return std::unexpected(program.error().message());
    }
    scene::OutputSettings settings;
    settings.options.effect_buses = master_gain();
    auto prepared =
        scene::Scene::prepare(RATE, setup_for(std::move(*program)), std::move(settings));
    if (!prepared) {
        return std::unexpected(prepared.error().message());
    }
    return std::move(*prepared);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: synth_scene_probe FIXTURE DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[2];
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) {
        return fail(std::string("cannot read ") + argv[1]);
    }
    auto document = testing::read_patch_json(text);
    if (!document) {
        return fail("fixture: " + document.error());
    }
    std::string again;
    if (!document->write_json(again) || again != text) {
        return fail("the fixture is not the writer's own JSON");
    }
    if (auto valid = document->validate(); !valid) {
        return fail(valid.error().message());
    }
    auto scene = prepare(*document);
    if (!scene) {
        return fail(scene.error());
    }
    auto engine = scene->prepare_engine();
    if (!engine) {
        return fail(engine.error().message());
    }
    const std::vector<float> audio = render(*engine);

    // The ordinary engine: the factory without limits, then the same bus.
    auto ordinary = engine::build_engine_state(static_cast<float>(RATE), scene->setup);
    if (!ordinary) {
        return fail(std::string(ordinary.error().message()));
    }
    auto with_bus = engine::effects::EffectsChain::install(std::move(*ordinary), master_gain());
    if (!with_bus) {
        return fail(with_bus.error().message());
    }
    const std::vector<float> reference = render(*with_bus);

    // Another cutoff names another scene.
    patch::PatchDocument other = *document;
    for (patch::PatchNode& node : other.nodes) {
        if (node.id.value == FILTER_NODE) {
            node.parameters = patch::Binary32Parameters{
                {patch::ParameterId{patch::ParameterTag::Cutoff}, 1000.0f}};
        }
    }
    auto other_scene = prepare(other);
    if (!other_scene) {
        return fail(other_scene.error());
    }

    std::filesystem::create_directories(dir);
    const std::string identities =
        scene_test::hex(scene->identity) + "\n" + scene_test::hex(other_scene->identity) + "\n";
    if (!write_file(dir / "scene.bin", scene->bytes->data(), scene->bytes->size()) ||
        !write_file(dir / "identity.txt", identities.data(), identities.size()) ||
        !write_file(dir / "scene.f32", audio.data(), audio.size() * sizeof(float)) ||
        !write_file(dir / "ordinary.f32", reference.data(), reference.size() * sizeof(float))) {
        return fail("cannot write into " + dir.string());
    }
    std::printf("frames=%zu rate=%u bytes=%zu identity=%s\n", FRAMES, RATE, scene->bytes->size(),
                scene_test::hex(scene->identity).c_str());
    return 0;
}
