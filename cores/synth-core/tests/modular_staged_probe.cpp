// Renders two modular runs for scripts/check_modular_staged.py.
//
// (a) The engine's offline render at 48 kHz of one track of the factory's modular instrument
// playing a checked source: a moment20 wavetable whose template holds one harmonic, at the
// voice frequency, into both output channels; sustain 1; key 69 at velocity 1 held for 1 s.
// The program renders through staged storage frame by frame. An engine built from the same
// set-up and driven block by block as the offline render drives it must give the same
// samples; its fault counter is written out.
//
// (b) A modular instrument that takes a re-mapped program while its note sounds: a 440 Hz
// sine oscillator -> vca (authored gain 0, control bias 1) -> output, macro 1 at value 1
// routed to the vca's gain at depth 0.25; key 69 held through 1 s at 48 kHz in 256-frame
// blocks. At frame 24000 (between blocks) a record prepared beforehand, the same patch with
// the route at depth 0.5, is preflighted and installed through the instrument interface
// (slots 7 and 8).
//
// Usage: modular_staged_probe OUT_DIR
// Files: offline.f32 (the offline render, interleaved stereo); remap.f32 (left channel,
// 48000 frames; the right one must equal it, or the probe fails); meta.txt: "offline FRAMES
// FAULTS" and "remap INSTALL_FRAME SMOOTHING_COEFFICIENT", the coefficient being the vca gain
// smoother's binary32 bits in hexadecimal.
#include "synth_core/engine/engine/state/command.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/modular/host/mapping/mapping_install.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/mapping_fixture.hpp"
#include "synth_core/testing/modular_programs.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using synth_core::modular::host::ModularInstrument;
using synth_core::modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

constexpr std::size_t RATE = 48000;
constexpr std::size_t BLOCK = 256;
constexpr std::size_t INSTALL = 24000;

template <class T> bool write(const std::string& path, const std::vector<T>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
    return std::fclose(file) == 0 && ok;
}

bool play_offline(const std::string& out, std::string& meta) {
    namespace engine = synth_core::engine;
    using synth_core::wavetable::reconstruction::MipHarmonics;
    using synth_core::wavetable::reconstruction::WavetableTemplate;
    // 2 Re(0.5 e^(i 2 pi x)) = cos 2 pi x in both mips.
    const std::vector<MipHarmonics> mips{{1000, {{{0.5, 0.0}}}, 0}, {500, {{{0.5, 0.0}}}, 0}};
    auto wavetable = WavetableTemplate::from_harmonics(mips);
    if (!wavetable) {
        std::fprintf(stderr, "modular_staged_probe: the template was refused\n");
        return false;
    }
    ModularProgram patch = synth_core::testing::moment_wavetable_program(std::move(*wavetable));
    patch.voice.envelope.sustain = 1.0f;
    const Program program = synth_core::testing::share_program(std::move(patch));
    const auto setup = [&program] {
        engine::EngineSetup s;
        s.tracks.push_back({synth_core::testing::modular_spec_of(program.clone()),
                            {{0, RATE, 0.0f, 1.0f, 69}},
                            RATE,
                            1.0f});
        return s;
    };
    const engine::OfflineRenderOptions options{};
    const auto audio = engine::render_offline(float(RATE), setup(), options);
    if (!audio) {
        std::fprintf(stderr, "modular_staged_probe: %s\n", audio.error().message().c_str());
        return false;
    }
    const std::size_t frames = audio->samples.size() / 2;

    auto built = engine::build_engine_state(float(RATE), setup());
    if (!built) {
        std::fprintf(stderr, "modular_staged_probe: the engine was refused\n");
        return false;
    }
    engine::EngineState& driven = *built;
    driven.apply_command(engine::transport_command(engine::TransportCommand::start()));
    const std::size_t block = options.normalized().block_frames;
    std::vector<float> left(block), right(block);
    bool same = true;
    for (std::size_t frame = 0; frame < frames; frame += block) {
        const std::size_t n = std::min(block, frames - frame);
        driven.render_offline_block(std::span<float>(left).first(n),
                                    std::span<float>(right).first(n));
        for (std::size_t i = 0; i < n; ++i) {
            same = same && left[i] == audio->samples[2 * (frame + i)] &&
                   right[i] == audio->samples[2 * (frame + i) + 1];
        }
    }
    if (!same) {
        std::fprintf(stderr, "modular_staged_probe: the driven engine departs from the render\n");
        return false;
    }
    char line[96];
    std::snprintf(line, sizeof line, "offline %zu %llu\n", frames,
                  static_cast<unsigned long long>(driven.telemetry->fault_counter.load()));
    meta += line;
    return write(out + "/offline.f32", audio->samples);
}

bool play_remap(const std::string& out, std::string& meta) {
    const Program program =
        Program::create(std::nullopt, synth_core::testing::sine_vca_program(0.25f));
    auto built = ModularInstrument::build(program, float(RATE), 1);
    if (!built) {
        std::fprintf(stderr, "modular_staged_probe: the instrument was refused\n");
        return false;
    }
    ModularInstrument& instrument = **built;
    synth_core::instrument::MappingInstallData data(synth_core::testing::MappingFixture::prepare(
        instrument, synth_core::testing::sine_vca_program(0.5f), {}));
    const float coefficient = instrument.voices()
                                  .polyphonic()
                                  ->voices()[0]
                                  .voice.nodes[1]
                                  .controls.binary32[0]
                                  .coefficient;

    std::vector<float> left(RATE, 0.0f);
    std::vector<float> right(RATE, 0.0f);
    instrument.note_on(69, 0.0f, 1.0f);
    for (std::size_t frame = 0; frame < RATE;) {
        if (frame == INSTALL) {
            const auto request = data.request();
            if (!instrument.preflight_mapping(request) ||
                !instrument.install_mapping(request, data)) {
                std::fprintf(stderr, "modular_staged_probe: the mapping was refused\n");
                return false;
            }
        }
        const std::size_t end =
            frame < INSTALL ? std::min(frame + BLOCK, INSTALL) : std::min(frame + BLOCK, RATE);
        instrument.render(std::span<float>(left).subspan(frame, end - frame),
                          std::span<float>(right).subspan(frame, end - frame));
        frame = end;
    }
    char line[96];
    std::snprintf(line, sizeof line, "remap %zu %08x\n", INSTALL,
                  std::bit_cast<uint32_t>(coefficient));
    meta += line;
    return left == right && write(out + "/remap.f32", left);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_staged_probe OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    std::string meta;
    bool ok = play_offline(out, meta);
    ok = play_remap(out, meta) && ok;
    std::FILE* file = std::fopen((out + "/meta.txt").c_str(), "w");
    ok = file != nullptr && std::fputs(meta.c_str(), file) >= 0 && std::fclose(file) == 0 && ok;
    return ok ? 0 : 1;
}
