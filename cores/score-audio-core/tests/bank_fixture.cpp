/*
 * Builds a small sample bank for tests in two stages. Bank::standard fills the file list and a
 * matching manifest in memory, and a test may then alter either through region(), file() or the
 * members. write() generates the sine samples, puts their sizes into the manifest and saves it
 * last, so changes made after that call don't reach the disk.
 */
#include "bank_fixture.hpp"

#include "synth_core/testing/audio_fixture.hpp"

#include <fstream>

namespace bank_fixture {

using nlohmann::ordered_json;
using synth_core::testing::AudioFixture;
using synth_core::testing::AudioFixtureFormat;

namespace {

// A null key_range leaves the "keyRange" key out altogether, while null opcodes become an empty
// object. The velocity range covers 0 to 127 in every region.
ordered_json make_region(uint64_t index, const std::string& category, const std::string& sample,
                         ordered_json key_range, ordered_json opcodes,
                         const std::string& program = "grand",
                         const std::string& document = "main") {
    ordered_json region = {{"index", index},
                           {"program", program},
                           {"document", document},
                           {"category", category},
                           {"sample", sample}};
    if (!key_range.is_null()) {
        region["keyRange"] = key_range;
    }
    region["velocity"] = {{"low", 0}, {"high", 127}};
    region["opcodes"] = opcodes.is_null() ? ordered_json::object() : opcodes;
    return region;
}

} // namespace

// The regions aren't in index order (2, 1, 7, 5 and so on), so an array position says nothing
// about an index; region() searches instead.
Bank Bank::standard() {
    Bank bank;
    bank.files = {
        {"sustain/c5.flac", true},
        {"sustain/c4.wav"},
        {"release/r.wav"},
        {"resonance/res.flac", true},
        {"pedal/down.wav"},
        {"pedal/up.wav"},
        {"other/absent.wav", false, 4000, false},
    };
    const ordered_json all_keys = {{"low", 0}, {"high", 127}, {"root", 60}};
    bank.manifest = {
        {"schema", "quillon.bank.v1"},
        {"bank", {{"id", "salamander-grand-v3"}, {"version", "3"}, {"defaultProgram", "grand"}}},
        {"programs",
         {{{"id", "grand"}, {"document", "main"}, {"default", true}},
          {{"id", "soft"}, {"document", "main"}, {"default", false}}}},
        {"files", ordered_json::array()},
        {"regions",
         {make_region(2, "sustain", "sustain/c5.flac", {{"low", 61}, {"high", 127}, {"root", 72}},
                      {{"volume", "-6"}}),
          make_region(1, "sustain", "sustain/c4.wav", {{"low", 0}, {"high", 60}, {"root", 60}},
                      {{"tune", "-3.5"}}),
          make_region(7, "release", "release/r.wav", all_keys,
                      {{"volume", "-6"}, {"rt_decay", "2"}}),
          make_region(5, "resonance", "resonance/res.flac", all_keys, nullptr),
          make_region(3, "pedal", "pedal/down.wav", all_keys, {{"on_locc64", "126"}}),
          make_region(8, "pedal", "pedal/up.wav", nullptr, {{"on_locc64", "0"}, {"volume", "-12"}}),
          make_region(4, "mystery", "other/absent.wav", all_keys, nullptr, "grand", "other"),
          make_region(6, "sustain", "other/absent.wav", all_keys, nullptr, "soft", "main")}},
    };
    // Zero bytes marks a size still to be filled in by write(). The rate and channel count here
    // must agree with the samples write() generates.
    for (const SampleFile& file : bank.files) {
        bank.manifest["files"].push_back({{"path", file.path},
                                          {"bytes", 0},
                                          {"sampleRate", 8000},
                                          {"channels", 1},
                                          {"frames", file.frames}});
    }
    return bank;
}

// Matches the "index" value, not the position: region(1) is the second entry. The reference points
// into the manifest, so adding or removing regions can invalidate it.
ordered_json& Bank::region(uint64_t index) {
    for (auto& region : manifest["regions"]) {
        if (region["index"] == index) {
            return region;
        }
    }
    throw std::out_of_range("no region " + std::to_string(index));
}

// Looks only at the manifest, so a changed entry doesn't alter the SampleFile that write() works
// from.
ordered_json& Bank::file(const std::string& path) {
    for (auto& file : manifest["files"]) {
        if (file["path"] == path) {
            return file;
        }
    }
    throw std::out_of_range("no file " + path);
}

std::filesystem::path Bank::write(const std::filesystem::path& folder) {
    const auto samples = folder / "bank";
    for (const SampleFile& file : files) {
        // Its manifest entry stays, with no sample behind it, which gives tests a missing file.
        if (!file.written) {
            continue;
        }
        const auto path = samples / file.path;
        // Sample paths carry a subfolder such as "sustain", which has to exist before the file is
        // written.
        std::filesystem::create_directories(path.parent_path());
        AudioFixture fixture;
        fixture.format = file.flac ? AudioFixtureFormat::Flac16 : AudioFixtureFormat::Wav16;
        // The default 4000 frames at 8000 Hz make half a second of a 440 Hz tone.
        fixture.interleaved = synth_core::testing::sine_samples(file.frames, 8000, 440.0, 0.5f, 1);
        synth_core::testing::write_audio_fixture(path, fixture);
        for (auto& entry : manifest["files"]) {
            // Only a size still at 0 is filled in, so a size set by a test survives. Every entry
            // sharing the path is updated, not just the first.
            if (entry["path"] == file.path && entry["bytes"] == 0) {
                entry["bytes"] = std::filesystem::file_size(path);
            }
        }
    }
    // Needed when no sample was written: it also creates the parent folder that the manifest goes
    // into.
    std::filesystem::create_directories(samples);
    // The temporary stream closes at the end of this statement, so the manifest is complete on
    // disk before the function returns.
    std::ofstream(folder / "quillon.bank.v1.json") << manifest.dump(2) << "\n";
    return folder;
}

} // namespace bank_fixture
