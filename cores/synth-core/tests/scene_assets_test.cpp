// Scene digests: external files, planar sample data and the asset table's dense indexes.
#include "synth_core/engine/scene/assets.hpp"

#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scene_assets_test {

namespace {

using namespace synth_core::scene;
using dsp_core::memory::Shared;
using scene_test::hex;
using synth_core::instrument::SampleData;

// Gives each test a scratch directory with the process id in its name, so test processes running
// at the same time don't touch each other's files.
class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrin-scene-assets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stream is a temporary that is destroyed at the end of its statement, so the content is
    // flushed and closed before the path is returned and a digest can read it straight away.
    // Binary mode keeps the bytes exactly as given.
    std::string write(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(SceneFiles, ExternalFileDigestsAndFailures) {
    // A file of no bytes is valid input: it gives size 0 and a digest, not an error.
    const auto empty = hash_external_file(write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(hex(empty->digest),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto abc = hash_external_file(write("abc", "abc"));
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->size, 3u);
    EXPECT_EQ(hex(abc->digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A million bytes cross many 65536-byte reads.
    const auto million = hash_external_file(write("million", std::string(1000000, 'a')));
    // Fifteen full reads take 983040 bytes and the last takes 16960, so the hash must carry its
    // state from read to read and must leave out the stale tail of a partly filled buffer.
    ASSERT_TRUE(million);
    EXPECT_EQ(million->size, 1000000u);
    EXPECT_EQ(hex(million->digest),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    const auto missing = hash_external_file((dir_ / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), 35u);
    EXPECT_EQ(missing.error().message(), "No such file or directory");

    // A directory exists but cannot be read as a file. It shares value 35 with the missing file,
    // and the system's text is what tells the two apart.
    std::filesystem::create_directories(dir_ / "folder");
    const auto folder = hash_external_file((dir_ / "folder").string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().value(), 35u);
    EXPECT_EQ(folder.error().message(), "Is a directory");

    const std::vector<uint8_t> bytes{'a', 'b', 'c'};
    // Hashing the same three bytes from memory must match the file digest, which ties both
    // functions to one hash.
    EXPECT_EQ(scene_identity(bytes), abc->digest);
}

// The digest's message, built by hand.
std::vector<uint8_t> planar_message(uint32_t rate, const std::vector<float>& first,
                                    const std::vector<float>& second) {
    const std::string prefix = "dorvel-planar-pcm-v1";
    std::vector<uint8_t> message(prefix.begin(), prefix.end());
    // The string's iterators stop before its terminator, so the zero byte that closes the prefix
    // has to be added here.
    message.push_back(0);
    // The rate goes out low byte first: 44100 is 0xAC44 and becomes 44 AC 00 00.
    for (int i = 0; i < 4; ++i) {
        message.push_back(static_cast<uint8_t>(rate >> (8 * i)));
    }
    // The frame count comes from the first channel alone. It is widened to 64 bits so that shifts
    // up to 56 are defined.
    const uint64_t frames = first.size();
    for (int i = 0; i < 8; ++i) {
        message.push_back(static_cast<uint8_t>(frames >> (8 * i)));
    }
    // Planar order: the whole first channel, then the whole second. An empty second channel adds
    // no bytes and is not marked in any other way.
    for (const auto* channel : {&first, &second}) {
        for (const float sample : *channel) {
            // Taking the bit pattern keeps the sign of zero and subnormal values, which a numeric
            // conversion could lose.
            const uint32_t bits = std::bit_cast<uint32_t>(sample);
            for (int i = 0; i < 4; ++i) {
                message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            }
        }
    }
    return message;
}

// Every call creates a new shared block, so two calls with equal samples give equal content in
// different blocks. The table tests rely on this.
Shared<SampleData> data(std::vector<float> left, std::vector<float> right, uint32_t rate = 44100) {
    return Shared<SampleData>::create(std::nullopt,
                                      SampleData{rate, std::move(left), std::move(right)});
}

TEST(SceneDigests, PlanarDigestIsTheHandBuiltMessage) {
    // Negative zero and the subnormal 1e-40 would show up any rounding, flushing or normalising of
    // samples before they are hashed.
    const std::vector<float> left{0.5f, -0.0f, 1e-40f, -1.0f};
    const std::vector<float> right{0.25f, 0.0f, 0.0f, 1.0f};
    const auto stereo = data(left, right);
    const auto mono = data(left, {});
    EXPECT_EQ(planar_pcm_digest(*stereo), sha256(planar_message(44100, left, right)));
    EXPECT_EQ(planar_pcm_digest(*mono), sha256(planar_message(44100, left, {})));
    // The fixed part is 20 prefix bytes, the zero byte, 4 for the rate and 8 for the frame count,
    // 33 in all; four mono samples add 16.
    EXPECT_EQ(planar_message(44100, left, {}).size(), 33u + 16u);
    // Both messages have the same rate and frame count, so the second channel's bytes alone
    // separate them.
    EXPECT_NE(planar_pcm_digest(*mono), planar_pcm_digest(*stereo));
    // Negative zero hashes as stored; so does the rate.
    EXPECT_NE(planar_pcm_digest(*data({0.0f}, {})), planar_pcm_digest(*data({-0.0f}, {})));
    EXPECT_NE(planar_pcm_digest(*data({0.0f}, {}, 48000)), planar_pcm_digest(*data({0.0f}, {})));
}

TEST(SceneDigests, EqualContentSharesOneIndexAndRepeatsHashOnce) {
    SceneAssetTable table;
    const auto first = data({0.1f, 0.2f}, {0.3f, 0.4f});
    const auto twin = data({0.1f, 0.2f}, {0.3f, 0.4f});
    const auto other = data({0.1f, 0.2f}, {0.3f, 0.5f});
    EXPECT_EQ(table.register_data(first), 0u);
    EXPECT_EQ(table.register_data(twin), 0u);
    EXPECT_EQ(table.register_data(other), 1u);
    // The twin had to be hashed once before its content could be matched, so three blocks cost
    // three digests although there are two entries.
    EXPECT_EQ(table.digests_computed(), 3u);
    EXPECT_EQ(table.register_data(first), 0u);
    EXPECT_EQ(table.register_data(twin), 0u);
    EXPECT_EQ(table.digests_computed(), 3u) << "a known identity is not hashed again";
    ASSERT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.entries()[0]->left.data(), first->left.data()) << "the first is kept";
    // The twin's block is not the one stored, yet looking it up still leads to the shared entry.
    EXPECT_EQ(table.index_of(*twin), 0u);
    // Looking up a block that was never registered fails with 28 and does not add it.
    const auto stranger = data({1.0f}, {1.0f});
    ASSERT_FALSE(table.index_of(*stranger));
    EXPECT_EQ(table.index_of(*stranger).error().value(), 28u);
}

TEST(SceneDigests, TheTableHoldsAtMost65535Entries) {
    SceneAssetTable table;
    std::vector<Shared<SampleData>> held;
    // Keeping every block alive means no two of them can ever share an address during the test.
    held.reserve(SceneAssetTable::MAX_ENTRIES + 1);
    // The bound is inclusive, which makes one block more than the table can hold. Whole numbers
    // this small are exact as floats, so no two blocks have equal content.
    for (uint32_t i = 0; i <= SceneAssetTable::MAX_ENTRIES; ++i) {
        held.push_back(data({static_cast<float>(i)}, {}));
    }
    for (uint32_t i = 0; i < SceneAssetTable::MAX_ENTRIES; ++i) {
        ASSERT_EQ(table.register_data(held[i]), i);
    }
    // The table is now full, and this is the first new content past the limit.
    const auto full = table.register_data(held.back());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().value(), 27u);
    EXPECT_EQ(full.error().message(), "scene exceeds its bounded document/assets/notes limit");
    // A full table still answers for known content: the limit applies to new entries, not to
    // calls.
    EXPECT_EQ(table.register_data(held[7]), 7u);
    EXPECT_EQ(table.register_data(data({7.0f}, {})), 7u) << "equal content still finds its entry";
}

} // namespace

} // namespace scene_assets_test
