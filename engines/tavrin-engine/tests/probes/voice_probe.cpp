// Renders a score file with one of the six voices exactly as the WAV export does (the voice's
// instrument and mix chain through the offline render, written by the export's WAV writer),
// for scripts/check_voice_levels.py. The process-wide piano bank is loaded first, as the
// program's "tavrin-bank" thread does, unless --no-bank is given.
//
// Usage: tavrin_voice_probe [--no-bank] SCORE VOICE OUT.wav
// Prints "bank streamed", "bank resident" or "bank none", then the rendered frames.
#include "tavrin_engine/domain/export.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: tavrin_voice_probe [--no-bank] SCORE VOICE OUT.wav\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool load_bank = true;
    if (!args.empty() && args.front() == "--no-bank") {
        load_bank = false;
        args.erase(args.begin());
    }
    if (args.size() != 3) {
        return usage();
    }
    using namespace tavrin_engine::domain;
    const int number = std::atoi(std::string(args[1]).c_str());
    const std::optional<PlaybackVoice> voice =
        number < 0 ? std::nullopt : playback_voice_from_byte(static_cast<uint64_t>(number));
    if (!voice) {
        return usage();
    }
    const PlaybackVoice v = *voice;
    auto document = open_score_file(std::string(args[0]), std::nullopt, v);
    if (!document) {
        std::fprintf(stderr, "tavrin_voice_probe: %s\n", document.error().text().c_str());
        return 1;
    }
    const PianoBank bank = load_bank ? load_shared_piano_bank() : PianoBank{};
    static constexpr const char* KINDS[] = {"none", "resident", "streamed"};
    std::printf("bank %s\n", KINDS[bank.tag()]);
    const auto audio = render_playback_audio(document->timeline, 1.0f, 0, v);
    if (!audio) {
        std::fprintf(stderr, "tavrin_voice_probe: %s\n", audio.error().message().c_str());
        return 1;
    }
    const SaveFailure written = write_wav_file(*audio, std::string(args[2]));
    if (written.kind != SaveFailure::Written) {
        std::fprintf(stderr, "tavrin_voice_probe: the WAV file was not written\n");
        return 1;
    }
    std::printf("frames %zu\n", audio->samples.size() / 2);
    return 0;
}
