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
//
// Then a patch played as the host builds it (the storage recipe reserved in one resource
// pool, the prepared resources carved from it, the voice on the recipe's plan): a saw
// oscillator at the voice frequency -> lowpass filter 2000 Hz (resonance and key tracking 0)
// -> vca <- envelope node (20, 100, 0.5, 150 ms on the voice gate) -> output; voice envelope
// 0.5, 1, 1, 30000 ms, gain 0.5; monophonic, linear glide 24 up and 36 down st/s, legato,
// overlap only. Key 57 at 0 s, 69 at 0.6 s, 69 off at 1.4 s, 57 off at 2.0 s; 2.5 s at
// 48 kHz. Files: patch.f32 (left channel; the right one must equal it), patch_osc.f32 and
// patch_env.f32 (the oscillator's and envelope node's outputs per frame); meta.txt adds
// "patch" with the voice envelope's coefficients, "pool" with the recipe total and the pool's
// use while built (bytes, allocations), and "pool_after" with its use once all is gone.
#include "synth_core/modular/runtime/control_targets.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include <cmath>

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

std::string coefficients_line(const char* name, const synth_core::envelope::AdsrEnvelope& e) {
    const auto& f = std::get<synth_core::envelope::AdsrEnvelope::LegacyF32>(e.form());
    char line[128];
    std::snprintf(line, sizeof line, "%s %08x %08x %08x\n", name,
                  std::bit_cast<uint32_t>(f.attack_coefficient),
                  std::bit_cast<uint32_t>(f.decay_coefficient),
                  std::bit_cast<uint32_t>(f.release_coefficient));
    return line;
}

struct Case {
    const char* name;
    uint8_t quality;
    bool kernel;
};

// The mono state's start flags: legato and overlap when the sounding note is still held.
constexpr uint32_t LEGATO_OVERLAP = 1u | (1u << 8);

std::string size_line(const char* name, dsp_core::memory::StorageSize size) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %llu %llu", name,
                  static_cast<unsigned long long>(size.bytes),
                  static_cast<unsigned long long>(size.allocations));
    return line;
}

ProgramFixture patch_program() {
    using synth_core::modular::patch::NodeKind;
    using synth_core::testing::NodeFixture;
    NodeFixture filter =
        NodeFixture::of(NodeKind::filter(synth_core::modular::patch::FilterMode::Lowpass))
            .set(0, 2000.0)
            .set(1, 0.0)
            .set(2, 0.0);
    filter.node.input_count = 3;
    filter.node.output_count = 1;
    NodeFixture vca = NodeFixture::of(NodeKind::vca());
    vca.node.input_count = 2;
    vca.node.output_count = 1;
    NodeFixture envelope =
        NodeFixture::of(NodeKind::envelope()).set(0, 20.0).set(1, 100.0).set(2, 0.5).set(3, 150.0);
    envelope.node.input_count = 1;
    envelope.node.output_count = 1;
    // In evaluation order: the envelope before the vca that reads it.
    ProgramFixture f =
        ProgramFixture::of({NodeFixture::oscillator(synth_core::modular::patch::Waveform::Saw, 0),
                            filter, envelope, vca, synth_core::testing::output_node_fixture()});
    f.default_source(0, 0, synth_core::modular::nodes::DefaultSource::Frequency)
        .default_source(2, 0, synth_core::modular::nodes::DefaultSource::Gate)
        .connect(0, 0, 1, 0)
        .connect(1, 0, 3, 0)
        .connect(2, 0, 3, 1)
        .connect(3, 0, 4, 0)
        .connect(3, 0, 4, 1);
    auto& p = f.program;
    p.quality = 0;
    p.voice.envelope = {0.5f, 1.0f, 1.0f, 30000.0f};
    p.voice.gain = 0.5f;
    p.voice.velocity_amount = 0.0f;
    synth_core::voice::MonophonicConfig mono;
    mono.glide = {synth_core::voice::GlideKind::Linear, 24.0f, 36.0f};
    p.voice_mode.value = synth_core::modular::patch::VoiceMode::Monophonic{mono};
    p.compiled_voice_mode = {1, 24.0f, 36.0f, 0x00010001}; // linear, legato, overlap only
    for (std::size_t key = 0; key < p.key_frequencies.size(); ++key) {
        p.key_frequencies[key] = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return f.finish(4);
}

bool play_patch(const std::string& out, std::string& meta) {
    using namespace synth_core::modular;
    constexpr std::size_t FRAMES = RATE * 5 / 2;
    const ProgramFixture f = patch_program();
    auto pool = dsp_core::memory::ResourcePool::create({uint64_t{1} << 32, uint64_t{1} << 20});
    std::vector<float> left(FRAMES, 0.0f);
    std::vector<float> right(FRAMES, 0.0f);
    std::vector<float> oscillator(FRAMES, 0.0f);
    std::vector<float> envelope(FRAMES, 0.0f);
    {
        const auto recipe = storage::StorageRecipe::build(f.program, float(RATE), 1);
        auto reservation =
            recipe
                ? pool.reserve(recipe->total)
                : std::expected<dsp_core::memory::Reservation, dsp_core::memory::ResourceError>{};
        if (!recipe || !reservation || !reservation->holds_claim()) {
            std::fprintf(stderr, "modular_voice_probe: the patch's recipe was refused\n");
            return false;
        }
        auto instrument = reservation->split(recipe->mutable_instrument);
        if (!instrument) {
            std::fprintf(stderr, "modular_voice_probe: planned mutable instrument split\n");
            return false;
        }
        auto program =
            dsp_core::memory::Shared<storage::ModularProgram>::create(std::nullopt, f.program);
        const float internal = storage::planned_output_rate(float(RATE)) *
                               static_cast<float>(f.program.quality_factor());
        const auto resources =
            nodes::PreparedResources::build(f.program, internal, std::move(*reservation));
        runtime::ModularVoice voice = runtime::ModularVoice::create(program.clone(), float(RATE), 0,
                                                                    {}, resources, recipe->plan);
        meta += coefficients_line("patch", voice.envelope);
        meta += size_line("pool", recipe->total) + " " + size_line("used", pool.used()).substr(5) +
                "\n";

        voice.start_mono_note(57, 0.0f, 0.8f, std::nullopt, 0); // nothing held: a fresh start
        for (std::size_t i = 0; i < FRAMES; ++i) {
            if (i == RATE * 6 / 10) {
                voice.start_mono_note(69, 0.0f, 0.8f, std::nullopt, LEGATO_OVERLAP);
            } else if (i == RATE * 14 / 10) {
                voice.start_mono_note(57, 0.0f, 0.8f, std::nullopt, LEGATO_OVERLAP);
            } else if (i == RATE * 2) {
                voice.gate = false;
                voice.envelope.gate_off();
            }
            voice.render_dispatch(std::span<float>(left).subspan(i, 1),
                                  std::span<float>(right).subspan(i, 1));
            oscillator[i] = static_cast<float>(runtime::probe_output(voice, 0, 0).value);
            envelope[i] = static_cast<float>(runtime::probe_output(voice, 2, 0).value);
        }
    }
    meta += size_line("pool_after", pool.used()) + "\n";
    return left == right && write(out + "/patch.f32", left) &&
           write(out + "/patch_osc.f32", oscillator) && write(out + "/patch_env.f32", envelope);
}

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
            meta = coefficients_line("envelope", v.voice.envelope);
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
    ok = play_patch(out, meta) && ok;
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
