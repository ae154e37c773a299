// Writes renders of the modular node laws into the folder given as its argument, for
// scripts/check_modular_laws.py to check with numpy.
#include "synth_core/synth/modular/nodes/comb/comb_node.hpp"
#include "synth_core/synth/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace synth_core::modular;

// A 220 Hz comb (feedback mode, feedback 0.9, mix 1) hit by a unit impulse: two seconds of
// output 0 as little-endian float32 ("comb_impulse.f32"), and outputs 6 (the feedback
// coefficient) and 9 (the resonator frequency) of its first frame ("comb_outputs.txt").
bool write_comb_impulse(const std::string& folder) {
    synth_core::testing::NodeFixture f = synth_core::testing::NodeFixture::of(
        patch::NodeKind::comb_resonator(20, patch::CombMode::Feedback));
    f.node.input_count = 9;
    f.node.output_count = 10;
    f.set(3, 0.9).set(7, 1.0);
    const auto& words = f.row().descriptor.layout;
    f.construction.comb_layout = nodes::CombLayout{1, std::bit_cast<double>(words[0]), words[1],
                                                   words[2], static_cast<uint16_t>(words[3])};
    nodes::NodeStorage node = f.build();
    std::array<float, 9> inputs{1.0f, 220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 10> outputs{};
    std::array<float, 10> first{};
    std::vector<float> response(96000);
    synth_core::instrument::GraphWorkCounters work;
    for (std::size_t n = 0; n < response.size(); ++n) {
        if (!nodes::NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f,
                                                       outputs, work)) {
            return false;
        }
        if (n == 0) {
            first = outputs;
        }
        response[n] = outputs[0];
        inputs[0] = 0.0f;
    }
    std::ofstream samples(folder + "/comb_impulse.f32", std::ios::binary);
    samples.write(reinterpret_cast<const char*>(response.data()),
                  static_cast<std::streamsize>(response.size() * sizeof(float)));
    std::FILE* text = std::fopen((folder + "/comb_outputs.txt").c_str(), "w");
    if (text == nullptr) {
        return false;
    }
    std::fprintf(text, "%.9g %.9g\n", static_cast<double>(first[6]), static_cast<double>(first[9]));
    std::fclose(text);
    return samples.good();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_laws_probe DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    return write_comb_impulse(folder) ? 0 : 1;
}
