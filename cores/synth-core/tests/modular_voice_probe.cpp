// Renders one modular voice playing a sine oscillator into its output node for
// scripts/check_modular_voice.py: envelope 10, 100, 0.5, 200 ms, voice gain 0.5, velocity 0.8,
// 0.5 s held and 0.5 s released at 48 kHz, at qualities 0, 1 and 2, and at quality 2 through
// the return kernel (the oscillator row marked reconstructed20, which only selects the
// return form here).
//
// Usage: modular_voice_probe OUT_DIR
// Files: coefficients.f64 (24 halfband taps, then 79 decimator taps); per case NAME in q0, q1,
// q2, q2k: NAME.f32 (left channel, 48000 frames; the right one must equal it, or the probe
// fails); meta.txt: the envelope coefficients as hexadecimal binary32 bits, and per case its
// sub-steps, gain-delay slots, tail frames and the frame at which the voice fell silent.
#include "synth_core/testing/voice_fixture.hpp"

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using synth_core::modular::patch::PhaseSourceLaw;
using synth_core::modular::runtime::KernelReturn;
using synth_core::testing::ProgramFixture;
using synth_core::testing::VoiceFixture;

constexpr std::size_t RATE = 48000;
constexpr std::size_t HELD = RATE / 2;
constexpr uint64_t GAIN_DELAY = 3;

template <class T> bool write(const std::string& path, const std::vector<T>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
    return std::fclose(file) == 0 && ok;
}

struct Case {
    const char* name;
    uint8_t quality;
    bool kernel;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_voice_probe OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    const auto plan = synth_core::modular::nodes::GeneratorReturnPlan::build();
    std::vector<double> coefficients(plan.halfband.begin(), plan.halfband.end());
    coefficients.insert(coefficients.end(), plan.taps.begin(), plan.taps.end());
    bool ok = write(out + "/coefficients.f64", coefficients);

    std::string meta;
    for (const Case& c :
         {Case{"q0", 0, false}, Case{"q1", 1, false}, Case{"q2", 2, false}, Case{"q2k", 2, true}}) {
        ProgramFixture f = synth_core::testing::sine_voice_program(c.quality);
        f.program.voice.envelope = {10.0f, 100.0f, 0.5f, 200.0f};
        if (c.kernel) {
            f.program.nodes[0].compiled.laws.source_law = PhaseSourceLaw::Reconstructed20;
            f.program.timing = synth_core::modular::storage::WideTimingPlan{0, GAIN_DELAY};
        }
        VoiceFixture v = VoiceFixture::build(f.program, float(RATE));
        if (meta.empty()) {
            const auto& e =
                std::get<synth_core::envelope::AdsrEnvelope::LegacyF32>(v.voice.envelope.form());
            char line[128];
            std::snprintf(line, sizeof line, "envelope %08x %08x %08x\n",
                          std::bit_cast<uint32_t>(e.attack_coefficient),
                          std::bit_cast<uint32_t>(e.decay_coefficient),
                          std::bit_cast<uint32_t>(e.release_coefficient));
            meta = line;
        }
        synth_core::testing::start_voice_note(v.voice, 69.0f, 0.8f);
        std::vector<float> left(RATE, 0.0f);
        std::vector<float> right(RATE, 0.0f);
        std::size_t silent = RATE;
        for (std::size_t i = 0; i < RATE; ++i) {
            if (i == HELD) {
                v.voice.gate = false;
                v.voice.envelope.gate_off();
            }
            if (!v.voice.is_active() && silent == RATE) {
                silent = i;
            }
            v.voice.render_dispatch(std::span<float>(left).subspan(i, 1),
                                    std::span<float>(right).subspan(i, 1));
        }
        ok = ok && left == right && write(out + "/" + c.name + ".f32", left);
        uint64_t tail = 0;
        if (const auto* k = std::get_if<KernelReturn>(&v.voice.graph_return->form)) {
            tail = k->tail_length;
        }
        char line[160];
        std::snprintf(line, sizeof line, "case %s %u %llu %llu %zu\n", c.name, 1u << c.quality,
                      static_cast<unsigned long long>(c.kernel ? GAIN_DELAY : 0),
                      static_cast<unsigned long long>(tail), silent);
        meta += line;
    }
    std::FILE* file = std::fopen((out + "/meta.txt").c_str(), "w");
    ok = ok && file != nullptr && std::fputs(meta.c_str(), file) >= 0;
    if (file != nullptr) {
        ok = std::fclose(file) == 0 && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "modular_voice_probe: could not write its files\n");
        return 1;
    }
    return 0;
}
