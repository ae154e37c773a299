/*
 * Checks how a manifest and its sample files become a streamed piano bank, and with which texts a
 * faulty one is refused. The steps are tested apart, from joining paths and selecting regions to
 * preparing a single asset, and together through a helper that parses the manifest, finds its
 * default program and loads it. Most loading cases start from the standard bank, change the
 * manifest in memory or the files on disk, and write before they load. Asset numbers in the
 * expectations are positions in the loaded asset list, so they depend on the sorted sample paths.
 */
#include "score_audio_core/piano_bank/loading.hpp"

#include "bank_fixture.hpp"
#include "base_core/testing/temporary_folder.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace piano_bank_loading_test {

using namespace score_audio_core::piano_bank;
using bank_fixture::Bank;
using bank_fixture::error_text;
using base_core::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Loads the manifest's default program from folder/bank the way the search does, after the
// manifest has been through the reader.
std::expected<StreamedPianoBank, BankError> load(const Bank& bank, const fs::path& folder) {
    // The text comes from the manifest in memory, not from the copy on disk. A change made after
    // writing the bank therefore still takes effect.
    const auto manifest = parse_bank_manifest(bank.manifest.dump());
    EXPECT_TRUE(manifest) << manifest.error().message();
    const auto program = find_default_program(*manifest);
    EXPECT_TRUE(program);
    // Sample paths in the manifest are relative to this inner folder, not to the one that holds
    // the manifest.
    return load_program_bank(*manifest, *program, folder / "bank");
}

} // namespace

TEST(PianoBankLoading, JoinsOnlyRegularFilesInsideTheFolder) {
    const TemporaryFolder folder;
    const fs::path base = folder / "base";
    folder.write("base/a/b.flac", "x");
    folder.write("outside/c.wav", "x");
    fs::create_directories(base / "folder.wav");
    fs::create_directory_symlink(folder / "outside", base / "linked");
    fs::create_symlink(folder / "outside/c.wav", base / "a/link.wav");
    // A pipe is neither a link nor a folder, so it needs a check for regular files. Opening one
    // for reading can wait for a writer, which is a reason to refuse it by its type.
    ASSERT_EQ(::mkfifo((base / "a/pipe.wav").c_str(), 0600), 0);

    EXPECT_EQ(join_inside(base, "a/b.flac").value(), base / "a/b.flac");
    // Doubled slashes and a dot inside the path are dropped from the result. A leading dot is
    // refused, as the entry ./x below shows.
    EXPECT_EQ(join_inside(base, "a//./b.flac").value(), base / "a/b.flac");
    // Paths with an unsafe form are refused by their text, before the disk is asked: ../x does not
    // exist here, yet the answer is not the missing file error. For links the message names the
    // element that is the link, so linked/c.wav reports base/linked. The explicit length of 12
    // keeps the null character and what follows it; without it the string would end after
    // a/b.flac, which is a valid file.
    const std::pair<std::string, std::string> refusals[] = {
        {"../x", "unsafe relative path: ../x"},
        {"/x", "unsafe relative path: /x"},
        {"./x", "unsafe relative path: ./x"},
        {"a\\b", "unsafe relative path: a\\b"},
        {"", "unsafe relative path: "},
        {"a/../../outside/c.wav", "unsafe relative path: a/../../outside/c.wav"},
        {std::string("a/b.flac\0/x", 12),
         "unsafe relative path: " + std::string("a/b.flac\0/x", 12)},
        {"linked/c.wav", "symlink disallowed: " + (base / "linked").string()},
        {"a/link.wav", "symlink disallowed: " + (base / "a/link.wav").string()},
        {"folder.wav", "not a regular file: " + (base / "folder.wav").string()},
        {"a/pipe.wav", "not a regular file: " + (base / "a/pipe.wav").string()},
        {"a/none.wav", "No such file or directory"},
    };
    for (const auto& [relative, text] : refusals) {
        EXPECT_EQ(error_text(join_inside(base, relative)), text) << relative;
    }

    EXPECT_TRUE(check_real_directory(base));
    // The link leads to a real folder, so a check that followed links would accept it.
    EXPECT_EQ(error_text(check_real_directory(base / "linked")),
              "not a real directory: " + (base / "linked").string());
    EXPECT_EQ(error_text(check_real_directory(base / "a/b.flac")),
              "not a real directory: " + (base / "a/b.flac").string());
    EXPECT_EQ(error_text(check_real_directory(base / "none")), "No such file or directory");
}

TEST(PianoBankLoading, SelectsTheProgramsRegionsInStableIndexOrder) {
    BankManifest manifest;
    // Fills in just the four fields that the selection and the comparison below depend on.
    const auto region = [](uint64_t index, std::string program, std::string document,
                           std::string sample) {
        RegionDescriptor r;
        r.index = index;
        r.program = std::move(program);
        r.document = std::move(document);
        r.sample = std::move(sample);
        return r;
    };
    // Program and document must both match, which drops 9 and 2 and leaves 5, 5, the maximum and
    // 1. Sorted by index they become 1, 5, 5, maximum; the two fives keep their order in the
    // manifest, and the largest 64-bit index must sort last without wrapping.
    manifest.regions = {region(5, "p", "d", "first five"),    region(9, "p", "other", "x"),
                        region(5, "p", "d", "second five"),   region(2, "q", "d", "y"),
                        region(UINT64_MAX, "p", "d", "last"), region(1, "p", "d", "one")};
    std::vector<std::string> samples;
    for (const auto& r : default_program_regions(manifest, {"p", "d", true})) {
        samples.push_back(r.sample);
    }
    EXPECT_EQ(samples, (std::vector<std::string>{"one", "first five", "second five", "last"}));
}

TEST(PianoBankLoading, LoadsTheDefaultProgram) {
    const TemporaryFolder folder;
    Bank bank = Bank::standard();
    // "+126" counts as 126: the pedal goes down.
    bank.region(3)["opcodes"]["on_locc64"] = "+126";
    // The bank is written while the arguments are evaluated, so its files exist before the loader
    // looks for them.
    const auto loaded = load(bank, bank.write(folder.path()));
    ASSERT_TRUE(loaded) << loaded.error().message();

    EXPECT_EQ(loaded->config, (StreamedPianoConfig{64, 1, 16384, 1024, 134217728}));
    EXPECT_EQ(loaded->auxiliary_voices(),
              (synth_core::instruments::piano::AuxiliaryVoiceCounts{8, 4, 2}));
    // One asset per distinct sample of the program, in byte order; the other document's
    // file was never opened.
    std::vector<std::string> paths;
    for (const PianoAsset& asset : *loaded->assets) {
        paths.push_back(*asset.path);
        // A quarter second at 8000 Hz is 2000 frames, and one guard frame for interpolation makes
        // 2001. Of the 4000 frames in the metadata, 1999 are left to stream.
        EXPECT_EQ(asset.prefix_frames(), 2001u);
        EXPECT_EQ(asset.metadata, (AssetMetadata{4000, 8000, 1}));
    }
    const fs::path samples = folder / "bank";
    // These positions are the asset numbers used below: 0 and 1 are the pedal samples, 2 the
    // release, 3 the resonance, 4 and 5 the sustain samples. A new sample that sorts earlier
    // shifts the numbers after it.
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  (samples / "pedal/down.wav").string(), (samples / "pedal/up.wav").string(),
                  (samples / "release/r.wav").string(), (samples / "resonance/res.flac").string(),
                  (samples / "sustain/c4.wav").string(), (samples / "sustain/c5.flac").string()}));
    // Sustain layers: -6 dB is a gain of about 0.501, the tune is read.
    ASSERT_EQ(loaded->layers->size(), 2u);
    // The layers are told apart by their asset, so the checks do not depend on the order of the
    // layers.
    for (const auto& layer : *loaded->layers) {
        if (layer.asset == 5) {
            EXPECT_NEAR(layer.gain, 0.501f, 0.0005f);
            // Exact equality holds if the loader computes in single precision with the same
            // formula; a change to double could alter the last bit and fail here while the check
            // above still passes.
            EXPECT_EQ(layer.gain, std::pow(10.0f, -6.0f / 20.0f));
            EXPECT_EQ((std::array{layer.key_low, layer.key_high, layer.root}),
                      (std::array<uint8_t, 3>{61, 127, 72}));
        } else {
            EXPECT_EQ(layer.asset, 4u);
            EXPECT_EQ(layer.gain, 1.0f);
            EXPECT_EQ(layer.tune, -3.5f);
        }
    }
    // Release keeps its volume in dB; both pedal samples are there.
    const auto& auxiliary = *loaded->auxiliary;
    ASSERT_EQ(auxiliary.release_layers.size(), 1u);
    // Unlike the sustain layers, where -6 dB has already become a factor of 0.501, the value is
    // passed on unconverted.
    EXPECT_EQ(auxiliary.release_layers[0].volume, -6.0f);
    EXPECT_EQ(auxiliary.release_layers[0].rt_decay, 2.0f);
    EXPECT_EQ(auxiliary.release_layers[0].asset, 2u);
    ASSERT_EQ(auxiliary.resonance_layers.size(), 1u);
    EXPECT_EQ(auxiliary.resonance_layers[0].pitch_keytrack, 100.0f);
    // The first number is the asset: 0 is pedal/down.wav here, and 1 in the next check is
    // pedal/up.wav.
    EXPECT_EQ(auxiliary.pedal_down,
              (std::vector<synth_core::instruments::piano::PedalSample>{{0, 0.0f}}));
    EXPECT_EQ(auxiliary.pedal_up,
              (std::vector<synth_core::instruments::piano::PedalSample>{{1, -12.0f}}));
}

TEST(PianoBankLoading, RefusesWithExactTexts) {
    using Change = std::function<void(Bank&)>;
    // Loading asks for a fixed number of auxiliary voices, none of them zero, so a program that
    // lacks a whole group is refused by the auxiliaries' own rule.
    const std::string no_resonance =
        "cannot build auxiliaries: invalid input: resonance auxiliary voices must be zero when "
        "its bank is empty";
    // Either change may be left empty and is then skipped. The first edits the bank before it is
    // written, the second the files already on disk. A text that ends in a colon and a space
    // stands for a message whose rest comes from the decoder.
    struct Case {
        std::string name;
        Change before_writing;
        std::function<void(const fs::path& folder)> after_writing;
        std::string text;
    };
    // Append mode leaves the audio intact and makes the file one byte longer than its manifest
    // entry says.
    const auto append_byte = [](const fs::path& folder) {
        std::ofstream(folder / "bank/sustain/c4.wav", std::ios::app) << 'x';
    };
    const Case cases[] = {
        {"size mismatch", {}, append_byte, "size mismatch for sustain/c4.wav"},
        {"rate 4000, checked before the (undecodable) file is read",
         [](Bank& b) {
             // The rate lies below the lower bound of 8000. The size of 3 set next fits the word
             // written into the file afterwards, so the size gives no reason for a refusal.
             b.file("sustain/c4.wav")["sampleRate"] = 4000;
             b.file("sustain/c4.wav")["bytes"] = 3;
         },
         [](const fs::path& folder) {
             std::ofstream(folder / "bank/sustain/c4.wav", std::ios::trunc) << "bad";
         },
         "invalid attack rate: invalid input: streamed piano source rate 4000 is outside "
         "8000..=384000"},
        {"tune out of range",
         [](Bank& b) { b.region(7)["opcodes"]["tune"] = "150"; },
         {},
         "region 7 tune=150 out of -100..=100"},
        {"tune not a number",
         [](Bank& b) { b.region(7)["opcodes"]["tune"] = "abc"; },
         {},
         "region 7 tune: invalid float literal"},
        {"keytrack infinite",
         [](Bank& b) { b.region(7)["opcodes"]["pitch_keytrack"] = "-INF"; },
         {},
         "region 7 pitch_keytrack=-inf out of -1200..=1200"},
        {"volume nan",
         [](Bank& b) { b.region(2)["opcodes"]["volume"] = "+NaN"; },
         {},
         "region 2 volume=NaN out of -144..=6"},
        {"veltrack beyond binary32",
         [](Bank& b) { b.region(5)["opcodes"]["amp_veltrack"] = "1e39"; },
         {},
         "region 5 amp_veltrack=inf out of -100..=100"},
        {"rt_decay fraction",
         [](Bank& b) { b.region(7)["opcodes"]["rt_decay"] = "200.5"; },
         {},
         "region 7 rt_decay=200.5 out of 0..=200"},
        {"pedal without cc64",
         [](Bank& b) { b.region(3)["opcodes"].erase("on_locc64"); },
         {},
         "region 3 missing on_locc64"},
        {"pedal cc64 127",
         [](Bank& b) { b.region(3)["opcodes"]["on_locc64"] = "127"; },
         {},
         "unsupported pedal cc64 127"},
        {"pedal cc64 not an integer",
         [](Bank& b) { b.region(3)["opcodes"]["on_locc64"] = "1.0"; },
         {},
         "region 3 on_locc64: invalid digit found in string"},
        {"pedal cc64 too large",
         [](Bank& b) { b.region(3)["opcodes"]["on_locc64"] = "32768"; },
         {},
         "region 3 on_locc64: number too large to fit in target type"},
        {"sustain without key range",
         [](Bank& b) { b.region(1).erase("keyRange"); },
         {},
         "missing key range on 1"},
        {"unknown category",
         [](Bank& b) { b.region(1)["category"] = "Sustain"; },
         {},
         "unsupported region category Sustain"},
        {"no resonance region",
         [](Bank& b) {
             // Region 5 supplies the one resonance layer. With it gone the resonance group is
             // empty, while release and pedal regions remain.
             auto& regions = b.manifest["regions"];
             regions.erase(std::remove_if(regions.begin(), regions.end(),
                                          [](const auto& r) { return r["index"] == 5; }),
                           regions.end());
         },
         {},
         no_resonance},
        {"sample leaving the folder",
         [](Bank& b) {
             // The target exists, one level above the samples folder, and gets a file entry of its
             // own, so neither a missing file nor missing metadata can be the reason. The declared
             // size of 1 is not what gets reported, as the path is judged before the size.
             b.region(1)["sample"] = "../quillon.bank.v1.json";
             b.manifest["files"].push_back({{"path", "../quillon.bank.v1.json"},
                                            {"bytes", 1},
                                            {"sampleRate", 8000},
                                            {"channels", 1},
                                            {"frames", 4000}});
         },
         {},
         "unsafe relative path: ../quillon.bank.v1.json"},
        {"sample without a file entry",
         [](Bank& b) { b.region(1)["sample"] = "sustain/x.wav"; },
         {},
         "missing file metadata for sustain/x.wav"},
        {"file shorter than its attack",
         [](Bank& b) {
             // The audio and its manifest entry are shortened alike, so they agree with each other
             // and the one thing wrong is that 1000 frames cannot hold a prefix of 2001.
             b.files[1].frames = 1000;
             b.file("sustain/c4.wav")["frames"] = 1000;
         },
         {},
         "decode sustain/c4.wav: invalid input: piano attack prefix plus interpolation guard "
         "needs 2001 frames but metadata declares 1000"},
        {"file not a sample",
         {},
         [](const fs::path& folder) {
             const auto path = folder / "bank/sustain/c4.wav";
             // Read before the file is truncated. Writing the same number of bytes back lets the
             // size check pass, so it is the decoder that refuses the contents.
             const auto size = fs::file_size(path);
             std::ofstream(path, std::ios::trunc) << std::string(size, 'z');
         },
         "decode sustain/c4.wav: "},
        // Of two refused samples, the earlier in the list is reported.
        {"two samples refused",
         {},
         [](const fs::path& folder) {
             const auto path = folder / "bank/sustain/c4.wav";
             const auto size = fs::file_size(path);
             std::ofstream(path, std::ios::trunc) << std::string(size, 'z');
             // The later sample fails on its size, which can be found without decoding. The
             // expected text still names c4.wav, so errors must be reported in list order,
             // whichever sample's fault is found first.
             std::ofstream(folder / "bank/sustain/c5.flac", std::ios::app) << 'x';
         },
         "decode sustain/c4.wav: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        Bank bank = Bank::standard();
        if (c.before_writing) {
            c.before_writing(bank);
        }
        bank.write(folder.path());
        // An empty function object would throw when called, so both hooks are tested before use.
        if (c.after_writing) {
            c.after_writing(folder.path());
        }
        const std::string text = error_text(load(bank, folder.path()));
        EXPECT_TRUE(text.starts_with(c.text)) << text;
        // Ties the length to the form of the expected text. A complete one, such as "unsupported
        // pedal cc64 127", must match to its last character; an open one, such as "decode
        // sustain/c4.wav: ", must be followed by some further text.
        EXPECT_EQ(text.size() == c.text.size(), !c.text.ends_with(": ")) << text;
    }
}

TEST(PianoBankLoading, FileEntriesAndEmptyPrograms) {
    // Two entries of one path: the later one's bytes and frames apply.
    {
        const TemporaryFolder folder;
        Bank bank = Bank::standard();
        // A copy, not a reference, so the values of 1 written into the first entry below do not
        // reach it. Used for loading, those values would get the sample refused.
        auto entry = bank.file("sustain/c4.wav");
        bank.file("sustain/c4.wav")["bytes"] = 1;
        bank.file("sustain/c4.wav")["frames"] = 1;
        // Differs from the 1 in the first entry and from the usual 4000, so the result shows which
        // entry was used.
        entry["frames"] = 3999;
        bank.manifest["files"].push_back(entry);
        bank.write(folder.path());
        // The size is known once the file has been written. It is set on the last entry in memory,
        // which is the one that gets loaded.
        bank.manifest["files"].back()["bytes"] = fs::file_size(folder / "bank/sustain/c4.wav");
        const auto loaded = load(bank, folder.path());
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ((*loaded->assets)[4].metadata.total_frames, 3999u);
    }
    // A program without regions opens no file: with every file gone the refusal is still
    // the auxiliaries'.
    {
        const TemporaryFolder folder;
        Bank bank = Bank::standard();
        bank.manifest["regions"] = nlohmann::ordered_json::array();
        for (auto& file : bank.files) {
            // Keeps the file from being written, so an attempt to open a sample would show up as a
            // missing file instead of the text below.
            file.written = false;
        }
        bank.write(folder.path());
        // All the auxiliary groups are empty here, and the release group is the one reported; in
        // the case without a resonance region above, the release group was filled and the
        // resonance group was named.
        EXPECT_EQ(error_text(load(bank, folder.path())),
                  "cannot build auxiliaries: invalid input: release auxiliary voices must be zero "
                  "when its bank is empty");
    }
}

TEST(PianoBankLoading, PreparesAssetsFromCheckedParts) {
    // Builds silent audio with two equally long channels. The contents do not matter to these
    // checks, which look at the rate and the number of frames.
    const auto prefix = [](uint32_t rate, uint64_t frames) {
        return *synth_core::instrument::SampleData::from_channels(std::vector<float>(frames),
                                                                  std::vector<float>(frames), rate);
    };
    // Each of the four refusals breaks one condition and keeps the others, so its text can come
    // from that condition alone. The channel count in the metadata is independent of the prefix,
    // which has two channels throughout.
    EXPECT_EQ(error_text(prepare_bank_asset("", {4000, 8000, 1}, prefix(8000, 2001))),
              "invalid input: streamed piano asset path is empty");
    EXPECT_EQ(error_text(prepare_bank_asset("p", {4000, 8000, 0}, prefix(8000, 2001))),
              "invalid input: streamed piano asset has zero channels");
    EXPECT_EQ(error_text(prepare_bank_asset("p", {4000, 8000, 1}, prefix(16000, 2001))),
              "invalid input: attack prefix rate 16000 does not match asset metadata rate 8000");
    // One frame too many: a prefix of 2001 cannot come from a sample of 2000.
    EXPECT_EQ(error_text(prepare_bank_asset("p", {2000, 8000, 1}, prefix(8000, 2001))),
              "invalid input: attack prefix has 2001 frames but asset metadata declares 2000 "
              "total frames");
    // The bound itself is accepted: the prefix covers all 2001 frames of the sample, and nothing
    // is left to stream.
    const auto asset = prepare_bank_asset("p", {2001, 8000, 2}, prefix(8000, 2001));
    ASSERT_TRUE(asset);
    EXPECT_EQ(*asset->path, "p");
    EXPECT_EQ(asset->prefix_frames(), 2001u);
}

} // namespace piano_bank_loading_test
