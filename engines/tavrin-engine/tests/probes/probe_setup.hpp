// What the engine's probes share: the command line "[--no-bank] SCORE VOICE OUT.wav", the
// score opened with that voice, and the process-wide piano bank loaded (unless --no-bank) with
// "bank streamed", "bank resident" or "bank none" printed, as the program does after opening.
#pragma once

#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/playback.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_probes {

// The opened score, its voice, where the probe writes, and the bank held for the probe's run.
struct ProbeInput {
    tavrin_engine::domain::ScoreDocument document;
    uint8_t voice = 0;
    std::string out_path;
    tavrin_engine::domain::PianoBank bank;
};

// Reads the command line, opens the score and loads the bank. On failure, returns the exit
// code after printing the usage (2) or the failure prefixed with `name` (1).
inline std::expected<ProbeInput, int> open_probe_input(int argc, char** argv, const char* name) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool load_bank = true;
    if (!args.empty() && args.front() == "--no-bank") {
        load_bank = false;
        args.erase(args.begin());
    }
    const auto usage = [name] {
        std::fprintf(stderr, "usage: %s [--no-bank] SCORE VOICE OUT.wav\n", name);
        return std::unexpected(2);
    };
    if (args.size() != 3) {
        return usage();
    }
    const int voice = std::atoi(std::string(args[1]).c_str());
    if (voice < 0 || voice > 5) {
        return usage();
    }
    using namespace tavrin_engine::domain;
    const auto v = static_cast<uint8_t>(voice);
    auto document = open_score_file(std::string(args[0]), std::nullopt, v);
    if (!document) {
        std::fprintf(stderr, "%s: %s\n", name, document.error().text().c_str());
        return std::unexpected(1);
    }
    const PianoBank bank = load_bank ? load_shared_piano_bank() : PianoBank{};
    static constexpr const char* KINDS[] = {"none", "resident", "streamed"};
    std::printf("bank %s\n", KINDS[bank.tag()]);
    return ProbeInput{std::move(*document), v, std::string(args[2]), bank};
}

} // namespace tavrin_probes
