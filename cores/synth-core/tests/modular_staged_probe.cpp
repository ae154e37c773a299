// Renders a modular instrument that takes a re-mapped program while its note sounds, for
// scripts/check_modular_staged.py: a 440 Hz sine oscillator -> vca (authored gain 0, control
// bias 1) -> output, macro 1 at value 1 routed to the vca's gain at depth 0.25; key 69 held
// through 1 s at 48 kHz in 256-frame blocks. At frame 24000 (between blocks) a record
// prepared beforehand, the same patch with the route at depth 0.5, is preflighted and
// installed through the instrument interface (slots 7 and 8).
//
// Usage: modular_staged_probe OUT_DIR
// Files: remap.f32 (left channel, 48000 frames; the right one must equal it, or the probe
// fails); meta.txt: "remap INSTALL_FRAME SMOOTHING_COEFFICIENT", the coefficient being the
// vca gain smoother's binary32 bits in hexadecimal.
#include "synth_core/synth/modular/host/mapping/mapping_install.hpp"
#include "synth_core/synth/modular/storage/program.hpp"
#include "synth_core/testing/mapping_fixture.hpp"

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using synth_core::modular::host::ModularInstrument;
using synth_core::modular::storage::ModularProgram;
using Program = dsp_core::memory::Shared<ModularProgram>;

constexpr std::size_t RATE = 48000;
constexpr std::size_t BLOCK = 256;
constexpr std::size_t INSTALL = 24000;

template <class T> bool write(const std::string& path, const std::vector<T>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
    return std::fclose(file) == 0 && ok;
}

bool play_remap(const std::string& out, std::string& meta) {
    const Program program =
        Program::create(std::nullopt, synth_core::testing::sine_vca_program(0.25f));
    auto built = ModularInstrument::build(program, float(RATE), 1);
    if (!built) {
        std::fprintf(stderr, "modular_staged_probe: the instrument was refused\n");
        return false;
    }
    ModularInstrument& instrument = **built;
    synth_core::instrument::MappingInstallData data(synth_core::testing::MappingFixture::prepare(
        instrument, synth_core::testing::sine_vca_program(0.5f), {}));
    const float coefficient = instrument.voices()
                                  .polyphonic()
                                  ->voices()[0]
                                  .voice.nodes[1]
                                  .controls.binary32[0]
                                  .coefficient;

    std::vector<float> left(RATE, 0.0f);
    std::vector<float> right(RATE, 0.0f);
    instrument.note_on(69, 0.0f, 1.0f);
    for (std::size_t frame = 0; frame < RATE;) {
        if (frame == INSTALL) {
            const auto request = data.request();
            if (!instrument.preflight_mapping(request) ||
                !instrument.install_mapping(request, data)) {
                std::fprintf(stderr, "modular_staged_probe: the mapping was refused\n");
                return false;
            }
        }
        const std::size_t end =
            frame < INSTALL ? std::min(frame + BLOCK, INSTALL) : std::min(frame + BLOCK, RATE);
        instrument.render(std::span<float>(left).subspan(frame, end - frame),
                          std::span<float>(right).subspan(frame, end - frame));
        frame = end;
    }
    char line[96];
    std::snprintf(line, sizeof line, "remap %zu %08x\n", INSTALL,
                  std::bit_cast<uint32_t>(coefficient));
    meta += line;
    return left == right && write(out + "/remap.f32", left);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_staged_probe OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    std::string meta;
    bool ok = play_remap(out, meta);
    std::FILE* file = std::fopen((out + "/meta.txt").c_str(), "w");
    ok = file != nullptr && std::fputs(meta.c_str(), file) >= 0 && std::fclose(file) == 0 && ok;
    return ok ? 0 : 1;
}
