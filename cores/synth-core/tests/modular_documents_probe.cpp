// Writes generated patch, tuning and effect-bus documents into a folder, for an independent
// check of their bytes:
//   patch_NNN.json, tuning_NNN.json   pretty layout
//   buses_NNN.json                    compact layout
//   numbers_patch.json                a sample of 20000 random binary32 bit patterns and
//                                     20000 random binary64 key frequencies
// Usage: modular_documents_probe DIR
#include "synth_core/modular/patch/effect_buses_json.hpp"
#include "synth_core/testing/modular_documents.hpp"

#include <bit>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace synth_core::modular::patch;

constexpr int DOCUMENTS = 60;
constexpr int NUMBERS = 20000;

bool save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string numbered(const char* stem, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03d.json", stem, index);
    return name;
}

// A patch that is mostly numbers: raw bit patterns of both widths.
PatchDocument numbers_patch() {
    std::mt19937_64 random(99);
    PatchDocument patch;
    patch.name = "numbers";
    SampleAsset sample;
    TuningDocument::KeyFrequencies keys;
    for (int i = 0; i < NUMBERS; ++i) {
        sample.pcm.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
        keys.frequencies_hz.push_back(std::bit_cast<double>(random()));
    }
    patch.samples = {sample};
    patch.tuning.value = keys;
    return patch;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_documents_probe DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::mt19937_64 random(1);
    for (int i = 0; i < DOCUMENTS; ++i) {
        std::string patch;
        std::string tuning;
        const auto buses =
            write_effect_buses_json(synth_core::testing::random_effect_buses(random));
        if (!synth_core::testing::random_patch_document(random).write_json(patch) ||
            !synth_core::testing::random_tuning_document(random).write_json(tuning) || !buses ||
            !save(folder + "/" + numbered("patch", i), patch) ||
            !save(folder + "/" + numbered("tuning", i), tuning) ||
            !save(folder + "/" + numbered("buses", i), *buses)) {
            std::fprintf(stderr, "could not write document %d\n", i);
            return 1;
        }
    }
    std::string numbers;
    if (!numbers_patch().write_json(numbers) || !save(folder + "/numbers_patch.json", numbers)) {
        std::fprintf(stderr, "could not write the numbers patch\n");
        return 1;
    }
    return 0;
}
