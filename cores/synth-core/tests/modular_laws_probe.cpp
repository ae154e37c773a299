// Writes what the independent checks of the modular node laws measure into DIR:
//   modular_laws_probe DIR
// Each section writes its own files (see its function); scripts/check_modular_laws.py reads
// them section by section.
#include "synth_core/modular/nodes/comb/comb_node.hpp"
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/modular/sync/laws/multi_wave.hpp"
#include "synth_core/testing/node_fixture.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using synth_core::instrument::GraphWorkCounters;
using synth_core::modular::nodes::NodeDispatch;
using synth_core::testing::NodeFixture;

constexpr float RATE = 48000.0f;

bool write_samples(const std::filesystem::path& path, const std::vector<double>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        std::fwrite(samples.data(), sizeof(double), samples.size(), file) == samples.size();
    return std::fclose(file) == 0 && written;
}

// Function generator: three segments (curvatures -4, 0, 6) from the initial value 0, the gate
// held from the first frame, through the node dispatch of both engines (output 1, the value).
// function.txt: "rate R", then one "segment TIME_MS TARGET CURVATURE" line each;
// function_binary32.f64 and function_binary64.f64: the frames as little-endian binary64.
bool write_function_section(const std::filesystem::path& dir) {
    struct Segment {
        double time;
        double target;
        double curvature;
    };
    constexpr std::array<Segment, 3> SEGMENTS{
        {{10.0, 1.0, -4.0}, {20.0, -0.5, 0.0}, {15.0, 0.25, 6.0}}};
    constexpr int FRAMES = 2400; // 2160 frames of segments, then the held end
    std::FILE* text = std::fopen((dir / "function.txt").c_str(), "w");
    if (text == nullptr) {
        return false;
    }
    std::fprintf(text, "rate %.17g\n", static_cast<double>(RATE));
    for (const Segment& s : SEGMENTS) {
        std::fprintf(text, "segment %.17g %.17g %.17g\n", s.time, s.target, s.curvature);
    }
    if (std::fclose(text) != 0) {
        return false;
    }
    for (bool native : {false, true}) {
        synth_core::modular::nodes::NodeLaws laws;
        laws.function_numerics = native ? synth_core::modular::patch::NumericsLaw::Binary64
                                        : synth_core::modular::patch::NumericsLaw::Original;
        NodeFixture fixture =
            NodeFixture::of(synth_core::modular::patch::NodeKind::function_generator(
                                SEGMENTS.size(), synth_core::modular::patch::FunctionMode::OneShot),
                            laws, native);
        fixture.sample_rate = RATE;
        const std::array<double, 10> head{0, 1, 0, 0, 0, 0, SEGMENTS.size(), 0, 1, 0};
        for (std::size_t i = 0; i < head.size(); ++i) {
            fixture.set(i, head[i]);
        }
        for (std::size_t i = 0; i < SEGMENTS.size(); ++i) {
            fixture.set(10 + 3 * i, SEGMENTS[i].time)
                .set(11 + 3 * i, SEGMENTS[i].target)
                .set(12 + 3 * i, SEGMENTS[i].curvature);
        }
        auto node = fixture.build();
        GraphWorkCounters work;
        std::vector<double> values(FRAMES);
        for (int n = 0; n < FRAMES; ++n) {
            bool rendered = false;
            if (native) {
                const std::array<double, 5> inputs{1.0, 0.0, 0.0, 0.0, 0.0};
                std::array<double, 9> out{};
                std::array<float, 5> in_scratch{};
                std::array<float, 9> out_scratch{};
                rendered = NodeDispatch::render_node(node, inputs, false, {}, 0, RATE, out,
                                                     in_scratch, out_scratch, work, false)
                               .has_value();
                values[n] = out[1];
            } else {
                const std::array<float, 5> inputs{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                std::array<float, 9> out{};
                rendered =
                    NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, RATE, out, work)
                        .has_value();
                values[n] = out[1];
            }
            if (!rendered) {
                return false;
            }
        }
        if (!write_samples(dir / (native ? "function_binary64.f64" : "function_binary32.f64"),
                           values)) {
            return false;
        }
    }
    return true;
}

// (c) Two seconds of the multi-wave oscillator's naive saw, hard-synced: leader 100 Hz from
// 0.123 of its cycle, follower 330 Hz from 0, reset target 0, at 48 kHz. Writes the saw and,
// per sample, the split time (-1 when the sample was not split), both float64.
bool write_sync_section(const std::filesystem::path& dir) {
    using namespace synth_core::sync;
    MultiWaveOscillator oscillator =
        MultiWaveOscillator::create(false, SyncPhaseState::create(48000.0f, 0.123, 0.0));
    const MultiWaveInputs inputs{0.5, 0.0, {0.0, 1.0, static_cast<uint8_t>(SyncMode::Hard)}};
    const SyncDrive drive{SyncSource::LeaderWrap, 0.0, 100.0, 330.0};
    std::vector<double> saw;
    std::vector<double> splits;
    for (int n = 0; n < 96000; ++n) {
        const MultiWaveValues values = MultiWaveOscillator::render_block(oscillator, inputs, drive);
        saw.push_back(values.naive[1]);
        splits.push_back(values.step.split ? values.step.split_time : -1.0);
    }
    return write_samples(dir / "sync_saw.f64", saw) &&
           write_samples(dir / "sync_splits.f64", splits);
}

// A 220 Hz comb (feedback mode, feedback 0.9, mix 1) hit by a unit impulse: two seconds of
// output 0 as little-endian float32 ("comb_impulse.f32"), and outputs 6 (the feedback
// coefficient) and 9 (the resonator frequency) of its first frame ("comb_outputs.txt").
bool write_comb_section(const std::filesystem::path& dir) {
    const std::string folder = dir.string();
    synth_core::testing::NodeFixture f =
        synth_core::testing::NodeFixture::of(synth_core::modular::patch::NodeKind::comb_resonator(
            20, synth_core::modular::patch::CombMode::Feedback));
    f.node.input_count = 9;
    f.node.output_count = 10;
    f.set(3, 0.9).set(7, 1.0);
    const auto& words = f.row().descriptor.layout;
    f.construction.comb_layout = synth_core::modular::nodes::CombLayout{
        1, std::bit_cast<double>(words[0]), words[1], words[2], static_cast<uint16_t>(words[3])};
    synth_core::modular::nodes::NodeStorage node = f.build();
    std::array<float, 9> inputs{1.0f, 220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 10> outputs{};
    std::array<float, 10> first{};
    std::vector<float> response(96000);
    GraphWorkCounters work;
    for (std::size_t n = 0; n < response.size(); ++n) {
        if (!NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, outputs,
                                                work)) {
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

struct Section {
    const char* name;
    bool (*write)(const std::filesystem::path&);
};

// One entry per section, each writing only its own files.
constexpr std::array SECTIONS{
    Section{"function", write_function_section},
    Section{"comb", write_comb_section},
    Section{"sync", write_sync_section},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_laws_probe DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (const Section& section : SECTIONS) {
        if (!section.write(dir)) {
            std::fprintf(stderr, "could not write the %s section into %s\n", section.name,
                         dir.c_str());
            return 1;
        }
    }
    return 0;
}
