// Plays an MPE performance through an engine of two MPE tone instruments (the lower zone's
// track on the left, the upper zone's on the right) and writes the interleaved binary32
// samples, for checking with independent tools:
//   synth_mpe_probe PERF OUT
// PERF holds one line per moment: a frame, then the hex bytes of MIDI channel messages sent to
// input 3 at that frame, or "reset" for the input's MPE control command; '#' starts a comment.
#include "synth_core/engine/engine/state/command.hpp"

#include "mpe_engine_support.hpp"
#include "mpe_midi_bytes.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace synth_core;

namespace {

// Parses a text performance into engine commands, renders it block by block and dumps the stereo
// result as raw floats. read_performance turns the lines into one list of Timed commands sorted by
// frame, and main walks that list once, handing each block the commands that fall inside it. The
// output file is opened only after the last block has rendered, so a refused block leaves an
// existing file as it was. Wrong usage exits with 2, the other failures with 1.
constexpr uint64_t FRAMES = 72000;
// FRAMES must stay a multiple of BLOCK (72000 / 480 = 150 blocks): the render loop appends whole
// blocks, so a remainder would write more frames than the report prints.
constexpr uint64_t BLOCK = 480;
constexpr uint8_t INPUT = 3;

// The frame counts from the start of the render; main turns it into an offset within a block.
struct Timed {
    uint64_t frame = 0;
    engine::EngineCommand command;
};

// The performance's commands in frame order; false with the offending line number on a line
// that does not read.
bool read_performance(std::istream& in, std::vector<Timed>& out, int& bad_line) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        uint64_t frame = 0;
        // Blank and comment-only lines fail here and are skipped, but they were already counted,
        // so a reported line number matches the file.
        if (!(words >> frame)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            bad_line = number;
            return false;
        }
        // The block loop never reaches a frame at or past the end, so such a line is refused
        // instead of being dropped silently.
        if (frame >= FRAMES) {
            bad_line = number;
            return false;
        }
        std::vector<uint8_t> bytes;
        std::string word;
        bool reset = false;
        while (words >> word) {
            if (word == "reset") {
                reset = true;
                continue;
            }
            std::size_t used = 0;
            unsigned long value = 0;
            try {
                // stoul stops at the first character that is not hex: "3CG" gives 60 with used = 2
                // of 3 and is refused below. When it throws, used = 0 can't equal the length of a
                // word, which is never empty.
                value = std::stoul(word, &used, 16);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != word.size() || value > 0xFF) {
                bad_line = number;
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(value));
        }
        const auto messages = mpe_test::pack_midi(bytes);
        // A reset must stand alone on its line, and a line without one needs at least one byte. A
        // reset line passes an empty list to pack_midi, which has to accept it.
        if (!messages.has_value() || (reset && !bytes.empty()) || (!reset && bytes.empty())) {
            bad_line = number;
            return false;
        }
        if (reset) {
            out.push_back({frame, engine::encode(engine::MpeControlCommand{
                                      engine::command_tag::MPE_CONTROL, INPUT})});
        }
        for (const uint32_t message : *messages) {
            out.push_back({frame, engine::encode(engine::MidiEventCommand{
                                      engine::command_tag::MIDI_EVENT, message, INPUT})});
        }
    }
    // Lines may come in any frame order. The sort must be stable so that messages of one frame
    // keep the order they were written in, such as a controller before its note.
    std::stable_sort(out.begin(), out.end(),
                     [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: synth_mpe_probe PERF OUT\n");
        return 2;
    }
    std::ifstream perf(argv[1]);
    if (!perf) {
        std::fprintf(stderr, "synth_mpe_probe: could not read %s\n", argv[1]);
        return 1;
    }
    std::vector<Timed> performance;
    int bad_line = 0;
    if (!read_performance(perf, performance, bad_line)) {
        std::fprintf(stderr, "synth_mpe_probe: %s line %d does not read\n", argv[1], bad_line);
        return 1;
    }
    const std::vector<mpe::MpeInputConfig> inputs{mpe::MpeInputConfig{INPUT, 0, 1, {15, 0}}};
    engine::EngineState engine = mpe_test::mpe_tone_engine(inputs);

    std::vector<float> samples;
    samples.reserve(FRAMES * 2);
    std::vector<float> left(BLOCK), right(BLOCK);
    std::vector<sync_core::channel::TimedEngineCommand> block_commands;
    // Carries over from block to block, so each command is handed out once.
    std::size_t next = 0;
    for (uint64_t start = 0; start < FRAMES; start += BLOCK) {
        block_commands.clear();
        // A command at frame 1000 goes to the block starting at 960, with offset 40.
        for (; next < performance.size() && performance[next].frame < start + BLOCK; ++next) {
            block_commands.push_back(sync_core::channel::TimedEngineCommand{
                performance[next].command, performance[next].frame - start});
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const auto outcome = engine.render_block(left, right, block_commands);
        if (!outcome.has_value()) {
            std::fprintf(stderr, "synth_mpe_probe: the block at %llu was refused\n",
                         static_cast<unsigned long long>(start));
            return 1;
        }
        // Left comes first, so frame f lands at samples 2f and 2f + 1.
        for (uint64_t i = 0; i < BLOCK; ++i) {
            samples.push_back(left[i]);
            samples.push_back(right[i]);
        }
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    // Closing flushes the buffer, so the check below catches a failed open, a failed write and a
    // failed flush alike.
    out.close();
    if (!out) {
        std::fprintf(stderr, "synth_mpe_probe: could not write %s\n", argv[2]);
        return 1;
    }
    const auto& mirror = engine.telemetry->mpe_mirror[INPUT];
    std::printf("frames=%llu dropped=%llu unmatched=%llu routed=%u\n",
                static_cast<unsigned long long>(FRAMES),
                static_cast<unsigned long long>(mirror.dropped_note_ons.load()),
                static_cast<unsigned long long>(mirror.unmatched_note_offs.load()),
                static_cast<unsigned>(mirror.routed_notes.load()));
    return 0;
}
