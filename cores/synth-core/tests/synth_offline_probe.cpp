// Renders a small two-track set-up offline through the factory's subtractive and FM synths and
// writes the interleaved binary32 samples to a file, for checking with independent tools:
//   synth_offline_probe OUT
// prints "frames=<n> rate=<r> layout=<l> peak=<p>".
#include "synth_core/synth/engine/synth_engine.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace synth_core;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: synth_offline_probe OUT\n");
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
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(audio->samples.data()),
              static_cast<std::streamsize>(audio->samples.size() * sizeof(float)));
    out.close();
    if (!out) {
        std::fprintf(stderr, "synth_offline_probe: could not write %s\n", argv[1]);
        return 1;
    }
    float peak = 0.0f;
    for (const float sample : audio->samples) {
        peak = std::fmax(peak, std::fabs(sample));
    }
    std::printf("frames=%zu rate=%u layout=%u peak=%.6f\n", audio->samples.size() / 2,
                audio->sample_rate, static_cast<unsigned>(audio->layout), peak);
    return 0;
}
