// Renders a score file with one of the six voices exactly as the WAV export does (the voice's
// instrument and mix chain through the offline render, written by the export's WAV writer),
// for scripts/check_voice_levels.py. The process-wide piano bank is loaded first, as the
// program's "tavrin-bank" thread does, unless --no-bank is given.
//
// Usage: tavrin_voice_probe [--no-bank] SCORE VOICE OUT.wav
// Prints "bank streamed", "bank resident" or "bank none", then the rendered frames.
#include "probe_setup.hpp"
#include "tavrin_engine/domain/export.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    auto input = tavrin_probes::open_probe_input(argc, argv, "tavrin_voice_probe");
    if (!input) {
        return input.error();
    }
    using namespace tavrin_engine::domain;
    const auto audio = render_playback_audio(input->document.timeline, 1.0f, 0, input->voice);
    if (!audio) {
        std::fprintf(stderr, "tavrin_voice_probe: %s\n", audio.error().message().c_str());
        return 1;
    }
    const SaveFailure written = write_wav_file(*audio, input->out_path);
    if (written.kind != SaveFailure::Written) {
        std::fprintf(stderr, "tavrin_voice_probe: the WAV file was not written\n");
        return 1;
    }
    std::printf("frames %zu\n", audio->samples.size() / 2);
    return 0;
}
