// Renders one second of an oscillator node's saw at 1760 Hz, 48000 Hz, through the node
// dispatch and writes it as little-endian binary64 samples, for an independent check:
//   modular_node_probe CODE0_FILE CODE3_FILE
// The first file holds the binary32 law (phase-law code 0) on binary32 signals, the second
// the double-double law (code 3) on binary64 signals.
#include "synth_core/synth/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::modular::patch::Waveform;
using synth_core::testing::NodeFixture;

constexpr int FRAMES = 48000;
constexpr double FREQUENCY = 1760.0;

bool write(const char* path, const std::vector<double>& samples) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        std::fwrite(samples.data(), sizeof(double), samples.size(), file) == samples.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: modular_node_probe CODE0_FILE CODE3_FILE\n");
        return 2;
    }
    GraphWorkCounters work;
    auto narrow = NodeFixture::oscillator(Waveform::Saw, 0).build();
    auto wide = NodeFixture::oscillator(Waveform::Saw, 3).build();
    std::vector<double> code0(FRAMES);
    std::vector<double> code3(FRAMES);
    const std::array<float, 4> inputs{static_cast<float>(FREQUENCY), 0.0f, 0.0f, 0.0f};
    const std::array<double, 4> wide_inputs{FREQUENCY, 0.0, 0.0, 0.0};
    std::array<float, 4> in_scratch{};
    std::array<float, 1> out_scratch{};
    for (int n = 0; n < FRAMES; ++n) {
        std::array<float, 1> out{};
        std::array<double, 1> wide_out{};
        if (!NodeDispatch::render_node_binary32(narrow, inputs, false, {}, 0, 48000.0f, out,
                                                work) ||
            !NodeDispatch::render_node(wide, wide_inputs, false, {}, 0, 48000.0f, wide_out,
                                       in_scratch, out_scratch, work, false)) {
            std::fprintf(stderr, "render failed at frame %d\n", n);
            return 1;
        }
        code0[n] = out[0];
        code3[n] = wide_out[0];
    }
    if (!write(argv[1], code0) || !write(argv[2], code3)) {
        std::fprintf(stderr, "could not write the samples\n");
        return 1;
    }
    return 0;
}
