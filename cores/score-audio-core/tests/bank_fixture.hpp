#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

// A synthetic piano bank written at test time: a manifest and tiny WAV and FLAC files.
namespace bank_fixture {

// The refusal's text of a result, or "(accepted)".
inline std::string error_text(const auto& result) {
    return result.has_value() ? std::string("(accepted)") : result.error().message();
}

// One sample file of the bank: where it lies under "bank", its format and length. A file
// that is not written is still listed in the manifest (with bytes 0).
struct SampleFile {
    std::string path;
    bool flac = false;
    uint64_t frames = 4000; // at 8000 Hz, mono
    bool written = true;
};

// The default bank: a program "grand" (document "main") with two sustain layers, a release
// (index 7), a resonance, a pedal-down (index 3) and a pedal-up region without a key range;
// a second program "soft"; and a region of "grand" in another document whose file is never
// written.
struct Bank {
    std::vector<SampleFile> files;
    nlohmann::ordered_json manifest;

    static Bank standard();

    // The region of that index in the manifest.
    nlohmann::ordered_json& region(uint64_t index);
    // The file entry with that path (the first when several).
    nlohmann::ordered_json& file(const std::string& path);

    // Writes the files under folder/bank, fills in their sizes and writes the manifest into
    // the folder. Returns the folder.
    std::filesystem::path write(const std::filesystem::path& folder);
};

} // namespace bank_fixture
