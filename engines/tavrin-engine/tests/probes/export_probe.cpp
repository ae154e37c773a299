// Exports a score file to WAV through the document engine's own "ExportWav" job, as the
// program does after opening the file: the score opened, the process-wide piano bank loaded
// when the voice plays it (unless --no-bank), then the job run on this thread. For whole-process
// timing and peak memory of an export (`/usr/bin/time -v tavrin_export_probe ...`).
//
// Usage: tavrin_export_probe [--no-bank] SCORE VOICE OUT.wav
// Prints "bank streamed", "bank resident" or "bank none", then "exported" or the failure.
#include "tavrin_engine/domain/jobs.hpp"
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

int export_probe_usage() {
    std::fprintf(stderr, "usage: tavrin_export_probe [--no-bank] SCORE VOICE OUT.wav\n");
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
        return export_probe_usage();
    }
    using namespace tavrin_engine::domain;
    const int number = std::atoi(std::string(args[1]).c_str());
    const std::optional<PlaybackVoice> voice =
        number < 0 ? std::nullopt : playback_voice_from_byte(static_cast<uint64_t>(number));
    if (!voice) {
        return export_probe_usage();
    }
    const PlaybackVoice v = *voice;
    auto document = open_score_file(std::string(args[0]), std::nullopt, v);
    if (!document) {
        std::fprintf(stderr, "tavrin_export_probe: %s\n", document.error().text().c_str());
        return 1;
    }
    const PianoBank bank =
        load_bank && voice_plays_piano_bank(v) ? load_shared_piano_bank() : PianoBank{};
    static constexpr const char* KINDS[] = {"none", "resident", "streamed"};
    std::printf("bank %s\n", KINDS[bank.tag()]);
    EngineJob job{
        EngineJob::ExportWav{document->timeline, std::string(args[2]), "probe", std::nullopt, v}};
    const EngineJobOutcome outcome = dispatch_job(std::move(job));
    if (!std::holds_alternative<EngineJobOutcome::Exported>(outcome.value)) {
        std::fprintf(stderr, "tavrin_export_probe: the export failed\n");
        return 1;
    }
    std::printf("exported\n");
    return 0;
}
