// Renders a small two-track set-up offline through the factory's subtractive and FM synths and
// writes the interleaved binary32 samples to a file, for checking with independent tools:
//   synth_offline_probe OUT
// prints "frames=<n> rate=<r> layout=<l> peak=<p>".
//
//   synth_offline_probe --modular OUT
// renders one track of the factory's modular instrument instead, playing a patch built from
// records (testing::lowpassed_sine_patch: sine -> lowpass 400 Hz -> vca <- envelope node ->
// output) at 48 kHz: key 57 over 0-0.5 s and key 69 over 0.6-1.0 s at velocity 0.8. Same
// file and report; scripts/check_modular_instrument.py checks it.
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/testing/lowpassed_sine_patch.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace synth_core;

namespace {

int write_audio(const char* path, const engine::OfflineAudio& audio) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(audio.samples.data()),
              static_cast<std::streamsize>(audio.samples.size() * sizeof(float)));
    out.close();
    if (!out) {
        std::fprintf(stderr, "synth_offline_probe: could not write %s\n", path);
        return 1;
    }
    float peak = 0.0f;
    for (const float sample : audio.samples) {
        peak = std::fmax(peak, std::fabs(sample));
    }
    std::printf("frames=%zu rate=%u layout=%u peak=%.6f\n", audio.samples.size() / 2,
                audio.sample_rate, static_cast<unsigned>(audio.layout), peak);
    return 0;
}

int render_modular(const char* path) {
    auto program = modular::compile::compile_patch(testing::lowpassed_sine_patch());
    if (!program.has_value()) {
        std::fprintf(stderr, "synth_offline_probe: %s\n", program.error().message().c_str());
        return 1;
    }
    engine::EngineSetup setup;
    // One track of the factory's modular instrument: a polyphonic program, 16 voices.
    setup.tracks.push_back(
        {instrument::InstrumentSpec{instrument::spec::Modular{std::move(*program), 0}},
         {{0, 24000, 0.0f, 0.8f, 57}, {28800, 19200, 0.0f, 0.8f, 69}},
         48000,
         1.0f});
    const auto audio = engine::render_offline(48000.0f, std::move(setup), {});
    if (!audio.has_value()) {
        std::fprintf(stderr, "synth_offline_probe: %s\n", audio.error().message().c_str());
        return 1;
    }
    return write_audio(path, *audio);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--modular") == 0) {
        return render_modular(argv[2]);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: synth_offline_probe [--modular] OUT\n");
        return 2;
    }
    engine::EngineSetup setup;
    // Key 69 (440 Hz) on the subtractive synth over frames 0..24000.
    setup.tracks.push_back({instrument::InstrumentSpec{instrument::spec::Subtractive{}},
                            {{0, 24000, 0.0f, 0.8f, 69}},
                            24000,
                            1.0f});
    // Key 76 (659.3 Hz) on the FM synth over 24000..48000 at gain 0.5, followed by a rest
    // that closes its list at 72000: algorithm 5 with operator 0 alone, a plain sine.
    instrument::spec::Fm fm;
    fm.parameters.algorithm = 5;
    for (std::size_t i = 1; i < 4; ++i) {
        fm.parameters.operators[i].level = 0.0f;
    }
    setup.tracks.push_back(
        {instrument::InstrumentSpec{fm}, {{24000, 24000, 0.0f, 0.8f, 76}}, 72000, 0.5f});
    const auto audio = engine::render_offline(48000.0f, std::move(setup), {});
    if (!audio.has_value()) {
        std::fprintf(stderr, "synth_offline_probe: %s\n", audio.error().message().c_str());
        return 1;
    }
    return write_audio(argv[1], *audio);
}
