// Writes what the independent checks of the modular nodes measure:
//   modular_node_probe CODE0_FILE CODE3_FILE FRACTION_FILE FOLD_FILE FILTER_FILE SOURCES_FOLDER
// One second of an oscillator node's saw at 1760 Hz, 48000 Hz, rendered through the node
// dispatch as little-endian binary64 samples: the binary32 law (phase-law code 0) on binary32
// signals, then the double-double law (code 3) on binary64 signals. And 100000 exact
// trigger-delay lane times, one line each: rate, setting and offset as hexadecimal floats
// (or nan/inf), then the sample count. And one second of a 2997 Hz sine of amplitude 0.9
// through a wavefolder at drive 4 (its folded output, binary64 samples).
// And the filter nodes on noise (FILTER_FILE): a header of twelve binary64 values (the
// coefficients g and k of the single-response filter, the state-variable node and its precise
// twin, their settings, the frame count and the column count), then per frame the input,
// the single-response filter's lowpass, bandpass and highpass, and the seven outputs of the
// binary32 and of the precise state-variable node.
// And the source nodes' sections, written into a folder (SOURCES_FOLDER, write_sources).
#include "synth_core/modular/nodes/dispatch/node_dispatch.hpp"
#include "synth_core/signal/trigger_delay/clock/fraction.hpp"
#include "synth_core/testing/node_fixture.hpp"
#include "synth_core/testing/source_fixtures.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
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

void write_float(std::FILE* file, float value) {
    if (std::isnan(value)) {
        std::fputs("nan", file);
    } else if (std::isinf(value)) {
        std::fputs(value > 0 ? "inf" : "-inf", file);
    } else {
        std::fprintf(file, "%a", static_cast<double>(value));
    }
}

// Rates of every oversampled lane bank; settings up to past the limit; offsets of every
// size and sign, with the values the clamps replace.
bool write_fractions(const char* path) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    constexpr std::array<float, 7> RATES{8000.0f,  22050.0f,  44100.0f,  48000.0f,
                                         96000.0f, 192000.0f, 1536000.0f};
    std::mt19937_64 random(0x7D3A11C5u);
    // A random 24-bit mantissa at a random binary exponent from 2^-10 to 2^(top - 1).
    const auto any_float = [&](int top) {
        const auto mantissa = static_cast<float>(random() % (uint64_t{1} << 24));
        const int exponent = static_cast<int>(random() % static_cast<uint64_t>(top + 10)) - 10;
        return std::ldexp(mantissa, exponent - 24);
    };
    for (int i = 0; i < 100000; ++i) {
        const float rate = RATES[random() % RATES.size()];
        float setting = any_float(18);
        float offset = any_float(17);
        if (random() % 2 == 0) {
            offset = -offset;
        }
        switch (i % 50) {
        case 0:
            offset = std::nanf("");
            break;
        case 1:
            offset = -INFINITY;
            break;
        case 2:
            setting = static_cast<float>(random() % 60001);
            offset = -static_cast<float>(random() % 60001);
            break;
        default:
            break;
        }
        const uint64_t samples = synth_core::trigger_delay::fraction::exact_product_fraction(
            synth_core::trigger_delay::TriggerDelayClock::create(rate), setting, offset);
        write_float(file, rate);
        std::fputc(' ', file);
        write_float(file, setting);
        std::fputc(' ', file);
        write_float(file, offset);
        std::fprintf(file, " %llu\n", static_cast<unsigned long long>(samples));
    }
    return std::fclose(file) == 0;
}

bool write_fold(const char* path) {
    auto node = NodeFixture::of(synth_core::modular::patch::NodeKind::wavefolder())
                    .set(0, 4.0)
                    .set(1, 0.0)
                    .set(2, 1.0)
                    .set(3, 1.0)
                    .build();
    GraphWorkCounters work;
    std::vector<double> folded(FRAMES);
    for (int n = 0; n < FRAMES; ++n) {
        const auto x =
            static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 2997.0 * n / 48000.0));
        const std::array<float, 6> inputs{x, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        std::array<float, 4> out{};
        if (!NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, 48000.0f, out, work)) {
            return false;
        }
        folded[n] = out[1];
    }
    return write(path, folded);
}

// -- Filter nodes on noise.

constexpr int FILTER_FRAMES = 4096;
constexpr double FILTER_CUTOFF = 1500.0;
constexpr double FILTER_RESONANCE = 0.6;
constexpr double SVF_CUTOFF = 2500.0;
constexpr double SVF_Q = 3.0;
constexpr double SVF_INPUT_DB = 6.0;
constexpr double SVF_OUTPUT_DB = -3.0;

bool write_filters(const char* path) {
    using synth_core::modular::nodes::FilterNode;
    using synth_core::modular::nodes::NodeLaws;
    using synth_core::modular::nodes::PreciseStateVariableFilterNode;
    using synth_core::modular::nodes::StateVariableFilterNode;
    using synth_core::modular::patch::FilterMode;
    using synth_core::modular::patch::NodeKind;
    using synth_core::modular::patch::NumericsLaw;
    std::vector<synth_core::modular::nodes::NodeStorage> filters;
    for (const FilterMode mode :
         {FilterMode::Lowpass, FilterMode::Bandpass, FilterMode::Highpass}) {
        filters.push_back(NodeFixture::of(NodeKind::filter(mode))
                              .set(0, FILTER_CUTOFF)
                              .set(1, FILTER_RESONANCE)
                              .build());
    }
    const auto svf_settings = [](NodeFixture fixture) {
        return fixture.set(0, SVF_CUTOFF)
            .set(1, SVF_Q)
            .set(3, 0.5)
            .set(4, -0.75)
            .set(5, 0.25)
            .set(6, SVF_INPUT_DB)
            .set(7, SVF_OUTPUT_DB)
            .build();
    };
    auto svf = svf_settings(NodeFixture::of(NodeKind::state_variable_filter()));
    NodeLaws precise_laws;
    precise_laws.filter_numerics = NumericsLaw::Binary64;
    auto precise =
        svf_settings(NodeFixture::of(NodeKind::state_variable_filter(), precise_laws, true));

    std::mt19937_64 random(0x51F7E2u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    constexpr int COLUMNS = 18;
    std::vector<double> table;
    table.reserve(12 + static_cast<std::size_t>(FILTER_FRAMES) * COLUMNS);
    table.resize(12);
    GraphWorkCounters work;
    synth_core::modular::nodes::RuntimeInputs runtime;
    runtime.pitch = 60.0f;
    synth_core::modular::nodes::WideRuntimeInputs wide_runtime;
    wide_runtime.pitch = 60.0;
    std::array<float, 4> in_scratch{};
    std::array<float, 7> out_scratch{};
    for (int n = 0; n < FILTER_FRAMES; ++n) {
        const float x = noise(random);
        table.push_back(x);
        const std::array<float, 4> in{x, 0.0f, 0.0f, 0.0f};
        for (auto& filter : filters) {
            std::array<float, 1> out{};
            if (!NodeDispatch::render_node_binary32(filter, std::span(in).first(3), false, runtime,
                                                    0, 48000.0f, out, work)) {
                return false;
            }
            table.push_back(out[0]);
        }
        std::array<float, 7> out{};
        if (!NodeDispatch::render_node_binary32(svf, in, false, runtime, 0, 48000.0f, out, work)) {
            return false;
        }
        table.insert(table.end(), out.begin(), out.end());
        const std::array<double, 4> wide_in{x, 0.0, 0.0, 0.0};
        std::array<double, 7> wide_out{};
        if (!NodeDispatch::render_node(precise, wide_in, false, wide_runtime, 0, 48000.0f, wide_out,
                                       in_scratch, out_scratch, work, false)) {
            return false;
        }
        table.insert(table.end(), wide_out.begin(), wide_out.end());
    }
    const auto& f = std::get<FilterNode>(filters[0].state.payload).svf;
    const auto& s = std::get<std::unique_ptr<StateVariableFilterNode>>(svf.state.payload)->svf;
    const auto& p =
        std::get<std::unique_ptr<PreciseStateVariableFilterNode>>(precise.state.payload)->svf;
    const std::array<double, 12> header{f.g,        f.k,   s.g,           s.k,
                                        p.g,        p.k,   FILTER_CUTOFF, FILTER_RESONANCE,
                                        SVF_CUTOFF, SVF_Q, FILTER_FRAMES, COLUMNS};
    std::copy(header.begin(), header.end(), table.begin());
    return write(path, table);
}

// --- source nodes ---
// partials.f64: one second at 56000 Hz of an additive node of 8 partials (ratio k, level 1/k)
// at 3400 Hz, so partial 7 sits at 0.425 and partial 8 at 0.486 cycles per frame.
// fm.f64: one second at 48000 Hz of two point FM operators, pairs (modulator, carrier): the
// modulator (660 Hz, level 0.8) drives the carrier's phase (440 Hz, depth 2.5, level 0.9).
// bank.f32: the point wavetable's bank, per level: limit, frame count, frame length, then
// the samples; wavetable.f64: triples (frequency, position, output) of one second of that
// wavetable swept from 20 Hz to 12 kHz with its position ramping from 0 to 1.
bool write_partials(const std::string& folder) {
    constexpr float RATE = 56000.0f;
    auto fixture = NodeFixture::of(synth_core::modular::patch::NodeKind::additive(8));
    for (int k = 0; k < 8; ++k) {
        fixture.set(7 + 14 * k, k + 1.0).set(8 + 14 * k, 1.0 / (k + 1.0));
    }
    auto node = fixture.build();
    GraphWorkCounters work;
    std::vector<double> samples(56000);
    const std::array<float, 5> inputs{3400.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (double& sample : samples) {
        std::array<float, 1> out{};
        if (!NodeDispatch::render_node_binary32(node, inputs, false, {}, 0, RATE, out, work)) {
            return false;
        }
        sample = out[0];
    }
    return write((folder + "/partials.f64").c_str(), samples);
}

bool write_fm(const std::string& folder) {
    using synth_core::modular::patch::NodeKind;
    auto modulator = NodeFixture::of(NodeKind::fm_operator()).set(3, 0.8).build();
    auto carrier = NodeFixture::of(NodeKind::fm_operator()).set(3, 0.9).set(4, 2.5).build();
    GraphWorkCounters work;
    std::vector<double> pairs;
    for (int n = 0; n < FRAMES; ++n) {
        std::array<float, 1> m{};
        std::array<float, 1> c{};
        const std::array<float, 4> first{660.0f, 0.0f, 0.0f, 0.0f};
        if (!NodeDispatch::render_node_binary32(modulator, first, false, {}, 0, 48000.0f, m,
                                                work)) {
            return false;
        }
        const std::array<float, 4> second{440.0f, 0.0f, 0.0f, m[0]};
        if (!NodeDispatch::render_node_binary32(carrier, second, false, {}, 0, 48000.0f, c, work)) {
            return false;
        }
        pairs.push_back(m[0]);
        pairs.push_back(c[0]);
    }
    return write((folder + "/fm.f64").c_str(), pairs);
}

bool write_wavetable(const std::string& folder) {
    std::mt19937 random(0x5EEDu);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<synth_core::wavetable::WavetableBankLevel> levels;
    const std::array<uint64_t, 3> limits{64, 16, 4};
    const std::array<std::size_t, 3> lengths{256, 64, 16};
    std::vector<float> file;
    for (std::size_t m = 0; m < limits.size(); ++m) {
        synth_core::wavetable::WavetableBankLevel level{limits[m], {}};
        file.insert(file.end(),
                    {static_cast<float>(limits[m]), 3.0f, static_cast<float>(lengths[m])});
        for (int f = 0; f < 3; ++f) {
            std::vector<float> frame(lengths[m]);
            for (float& value : frame) {
                value = sample(random);
            }
            file.insert(file.end(), frame.begin(), frame.end());
            level.frames.push_back(std::move(frame));
        }
        levels.push_back(std::move(level));
    }
    const std::array banks{synth_core::testing::wavetable_bank(std::move(levels))};
    synth_core::modular::nodes::NodeLaws laws;
    auto fixture = NodeFixture::of(
        synth_core::modular::patch::NodeKind::wavetable(synth_core::modular::patch::WavetableId{0}),
        laws);
    fixture.node.asset_resolved = true;
    synth_core::modular::nodes::NodeConstructionInputs inputs;
    inputs.wavetables = banks;
    auto node = fixture.set(4, 0.0).build(inputs);
    GraphWorkCounters work;
    std::vector<double> triples;
    for (int n = 0; n < FRAMES; ++n) {
        const auto f = static_cast<float>(20.0 * std::pow(600.0, n / double(FRAMES)));
        const auto position = static_cast<float>(n) / FRAMES;
        const std::array<float, 5> in{f, 0.0f, 0.0f, 0.0f, position};
        std::array<float, 1> out{};
        if (!NodeDispatch::render_node_binary32(node, in, false, {}, 0, 48000.0f, out, work)) {
            return false;
        }
        triples.insert(triples.end(), {f, position, out[0]});
    }
    std::FILE* bank = std::fopen((folder + "/bank.f32").c_str(), "wb");
    if (bank == nullptr) {
        return false;
    }
    const bool written = std::fwrite(file.data(), sizeof(float), file.size(), bank) == file.size();
    return std::fclose(bank) == 0 && written && write((folder + "/wavetable.f64").c_str(), triples);
}

bool write_sources(const std::string& folder) {
    return write_partials(folder) && write_fm(folder) && write_wavetable(folder);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: modular_node_probe CODE0_FILE CODE3_FILE FRACTION_FILE "
                             "FOLD_FILE FILTER_FILE SOURCES_FOLDER\n");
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
    if (!write(argv[1], code0) || !write(argv[2], code3) || !write_fractions(argv[3]) ||
        !write_fold(argv[4]) || !write_filters(argv[5]) || !write_sources(argv[6])) {
        std::fprintf(stderr, "could not write the samples\n");
        return 1;
    }
    return 0;
}
