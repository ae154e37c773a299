// Plays a tone through the sampler instrument and through a compiled sample-player node at
// rates 0.25, 1, 2, 4 and 8, for checking with numpy:
//   sample_levels_probe DIR
// The tone: 1011 Hz with 20 harmonics of 0.02 (to 20.2 kHz, peaks below the engine's soft clip
// at 0.5) at 48 kHz. Writes into DIR, one
// second each of the left channel (binary32) after 0.1 s of settling:
//   sampler_R.f32   the factory's sampler, the tone's root key 60, key 60 + 12 log2(R)
//   player_R.f32    a sample_player node (forward loop over one periodic second of the tone,
//                   root 440 Hz) in a compiled patch through the offline render, key
//                   69 + 12 log2(R)
//   plain_R.f32     the same sample player reading the tone without levels (the control)
// where R is 0.25, 1, 2, 4, 8 written as 0.25, 1, 2, 4, 8.
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/signal/sample/playback/player.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"
#include "synth_core/voices/instruments/models/sampler.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace synth_core;
namespace patch = modular::patch;

namespace {

constexpr uint32_t RATE = 48000;
constexpr std::size_t SETTLE = RATE / 10;
constexpr std::size_t MEASURED = RATE;
constexpr std::array<double, 5> RATES{0.25, 1.0, 2.0, 4.0, 8.0};
constexpr std::array<const char*, 5> NAMES{"0.25", "1", "2", "4", "8"};

// `seconds` of the tone: harmonic k of 1011 Hz at 0.02, k = 1..20.
std::vector<float> tone(std::size_t seconds) {
    std::vector<float> out(RATE * seconds);
    for (std::size_t m = 0; m < out.size(); ++m) {
        double sum = 0.0;
        for (uint64_t k = 1; k <= 20; ++k) {
            const double phase = static_cast<double>(k * 1011 * m % RATE) / RATE;
            sum += 0.02 * std::sin(2.0 * 3.141592653589793 * phase + 0.3 * static_cast<double>(k));
        }
        out[m] = static_cast<float>(sum);
    }
    return out;
}

bool write(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    return static_cast<bool>(out);
}

std::vector<float> measured(const std::vector<float>& left) {
    return {left.begin() + SETTLE, left.begin() + SETTLE + MEASURED};
}

// The factory's sampler playing one held note.
std::vector<float> sampler(const dsp_core::memory::Shared<instrument::SampleData>& data,
                           uint8_t key) {
    instruments::models::SamplerParameters p;
    p.root_key = 60;
    p.attack_ms = 0.5f;
    p.sustain = 1.0f;
    auto built = instrument::build_instrument(
        static_cast<float>(RATE), instrument::InstrumentSpec{instrument::spec::Sampler{data, 1, p}},
        {}, false);
    if (!built) {
        return {};
    }
    instrument::Instrument& model = **built;
    model.note_on(key, 0.0f, 1.0f);
    std::vector<float> left(SETTLE + MEASURED), right(SETTLE + MEASURED);
    for (std::size_t start = 0; start < left.size(); start += 256) {
        const std::size_t n = std::min<std::size_t>(256, left.size() - start);
        model.render(std::span(left).subspan(start, n), std::span(right).subspan(start, n));
    }
    return measured(left);
}

// A sample player looping one periodic second of the tone, cabled into the output.
patch::PatchDocument player_patch(const std::vector<float>& second) {
    patch::PatchDocument d;
    d.schema_version = 27;
    d.name = "sample levels";
    patch::PatchNode player;
    player.id = patch::NodeId{1};
    player.kind = patch::NodeKind::sample_player(patch::SampleId{1});
    player.parameters =
        patch::Binary32Parameters{{patch::ParameterId{patch::ParameterTag::LoopMode}, 1.0f}};
    patch::PatchNode output;
    output.id = patch::NodeId{2};
    output.kind = patch::NodeKind::output();
    d.nodes = {player, output};
    d.output = patch::NodeId{2};
    d.cables = {{{patch::NodeId{1}, 0}, {patch::NodeId{2}, 0}},
                {{patch::NodeId{1}, 1}, {patch::NodeId{2}, 1}}};
    d.voice.envelope = {0.5f, 1.0f, 1.0f, 30.0f};
    d.voice.velocity_amount = 0.0f;
    d.voice.gain = 1.0f;
    patch::SampleAsset asset;
    asset.id = patch::SampleId{1};
    asset.sample_rate = RATE;
    asset.root_frequency = 440.0f;
    asset.channels = 1;
    asset.pcm = second;
    asset.edge = patch::SampleEdge::Periodic;
    d.samples.push_back(std::move(asset));
    return d;
}

std::vector<float> player(const dsp_core::memory::Shared<modular::storage::ModularProgram>& program,
                          uint8_t key) {
    engine::EngineSetup setup;
    setup.tracks.push_back({instrument::InstrumentSpec{instrument::spec::Modular{program, 1}},
                            {{0, SETTLE + MEASURED, 0.0f, 1.0f, key}},
                            SETTLE + MEASURED,
                            1.0f});
    const auto audio = engine::render_offline(static_cast<float>(RATE), std::move(setup), {});
    if (!audio) {
        std::fprintf(stderr, "sample_levels_probe: %s\n", audio.error().message().c_str());
        return {};
    }
    if (audio->samples.size() < 2 * (SETTLE + MEASURED)) {
        return {};
    }
    std::vector<float> left(SETTLE + MEASURED);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = audio->samples[2 * i];
    }
    return measured(left);
}

// The control: the player over the tone without levels, at `rate` base frames a frame.
std::vector<float> plain(const std::vector<float>& second, double rate) {
    auto data = instrument::SampleData::from_channels(second, second, RATE);
    auto prepared = std::make_shared<const sample::PreparedSample>(
        sample::PreparedSample::create(std::move(*data), sample::SampleEdge::Periodic, {}));
    sample::SamplePlayer p = sample::SamplePlayer::create(
        phase_reconstruction::PlanHandle<sample::PreparedSample>(prepared),
        static_cast<float>(RATE));
    sample::SamplePlayerParameters loop;
    loop.loop_mode = 1;
    std::vector<float> left(SETTLE + MEASURED);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = p.render(loop, rate, 0.0f, false, i == 0).left;
    }
    return measured(left);
}

int fail(const std::string& text) {
    std::fprintf(stderr, "sample_levels_probe: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_levels_probe DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<float> long_tone = tone(9); // rate 8 reads 8.8 s of it
    auto data = instrument::SampleData::from_channels(long_tone, long_tone, RATE);
    if (!data) {
        return fail(data.error().message());
    }
    const std::vector<float> second = tone(1);
    auto program = modular::compile::compile_patch(player_patch(second));
    if (!program) {
        return fail(program.error().message());
    }
    for (std::size_t i = 0; i < RATES.size(); ++i) {
        const int semitones = static_cast<int>(std::lround(12.0 * std::log2(RATES[i])));
        const std::string name = NAMES[i];
        const auto s = sampler(*data, static_cast<uint8_t>(60 + semitones));
        const auto p = player(*program, static_cast<uint8_t>(69 + semitones));
        const auto c = plain(second, RATES[i]);
        if (s.size() != MEASURED || p.size() != MEASURED) {
            return fail("rate " + name + " did not render (sampler " + std::to_string(s.size()) +
                        ", player " + std::to_string(p.size()) + " frames)");
        }
        if (!write(dir / ("sampler_" + name + ".f32"), s) ||
            !write(dir / ("player_" + name + ".f32"), p) ||
            !write(dir / ("plain_" + name + ".f32"), c)) {
            return fail("cannot write into " + dir.string());
        }
    }
    std::printf("rates=%zu frames=%zu\n", RATES.size(), MEASURED);
    return 0;
}
