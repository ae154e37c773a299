// The streamed piano bank: its checks in order, its layer table, and the auxiliary banks of
// release, resonance and pedal samples.
#include "synth_core/voices/instruments/piano_bank/auxiliary_banks.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include "piano_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace piano_bank_test {

using namespace piano_test;
using synth_core::engine::OfflineRenderError;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Holds one set of arguments for StreamedPianoBank::create, so that a table case can spoil a
// single part and leave the rest valid. Auxiliary banks are optional and start absent; the
// configuration starts as small_config().
struct BankInput {
    std::vector<PianoAsset> assets;
    std::vector<PianoLayer> layers;
    std::optional<AuxiliaryBanks> auxiliary;
    StreamedPianoConfig config = small_config();
};

// The baseline that each refusal case alters. Asset indexes 0 and 1 exist, so 2 is the first
// missing one. The single layer plays asset 0 with root 60 over keys 0 to 127.
BankInput valid_input() {
    BankInput input;
    input.assets = {memory_asset(8000), memory_asset(8000)};
    input.layers = {layer(0, 60, 0, 127)};
    return input;
}

// The input is taken by value because its vectors are moved into create. The result is the whole
// refusal text, or "(accepted)" when a bank was built, so one string comparison covers both
// outcomes.
std::string create_error(BankInput input) {
    return error_of(StreamedPianoBank::create(std::move(input.assets), std::move(input.layers),
                                              std::move(input.auxiliary), input.config));
}

// Builds banks that AuxiliaryBanks::create is expected to accept. Asset indexes are not checked at
// this stage: a region may name asset 7 here, and StreamedPianoBank::create, which knows the asset
// list, refuses it later. The cases for missing assets depend on that split.
AuxiliaryBanks auxiliary(std::vector<PianoRegion> release, std::vector<PianoRegion> resonance,
                         std::vector<PedalSample> down, std::vector<PedalSample> up,
                         AuxiliaryVoiceCounts counts) {
    auto banks = AuxiliaryBanks::create(std::move(release), std::move(resonance), std::move(down),
                                        std::move(up), counts);
    EXPECT_TRUE(banks.has_value()) << error_of(banks);
    return std::move(*banks);
}

} // namespace

// Several cases break more than one rule, and the message then tells which check ran first. They
// pin the voice limit before the assets, the assets before the layers, layer references before the
// memory ceiling, and release before resonance before pedal-down before pedal-up. Reordering the
// checks in create fails a case here even if each check still works by itself.
TEST(StreamedPianoBank, RefusalsComeInCheckOrder) {
    struct Case {
        const char* name;
        std::function<void(BankInput&)> change;
        std::string message;
    };
    // Numeric limits are probed one step outside the range: 0 and 65 for 1..=64, 255 and 262145
    // for 256..=262144. The attack prefix must last 250 ms, rounded up to a whole frame: 44101 / 4
    // = 11025.25, so 11026 frames are needed and 11025 are refused. In the resident ceiling case
    // the two prefixes take 2 x 2001 frames x 8 bytes = 32016 of the 556432 bytes; rings and
    // commands take the rest.
    const Case cases[] = {
        {"max_voices 0 before an empty asset list",
         [](BankInput& in) {
             in.config.max_voices = 0;
             in.assets.clear();
         },
         "streamed piano max_voices must be 1..=64"},
        {"max_voices 65", [](BankInput& in) { in.config.max_voices = 65; },
         "streamed piano max_voices must be 1..=64"},
        {"two decoders", [](BankInput& in) { in.config.decoder_workers = 2; },
         "streamed piano phase-one decoder_workers must be exactly 1"},
        {"tail ring 255", [](BankInput& in) { in.config.tail_ring_frames_per_voice = 255; },
         "streamed piano tail_ring_frames_per_voice must be 256..=262144"},
        {"tail ring 262145", [](BankInput& in) { in.config.tail_ring_frames_per_voice = 262145; },
         "streamed piano tail_ring_frames_per_voice must be 256..=262144"},
        {"command capacity 1", [](BankInput& in) { in.config.command_capacity = 1; },
         "streamed piano command_capacity must be 2..=4096"},
        {"command capacity 4097", [](BankInput& in) { in.config.command_capacity = 4097; },
         "streamed piano command_capacity must be 2..=4096"},
        {"no resident bytes", [](BankInput& in) { in.config.max_resident_bytes = 0; },
         "streamed piano max_resident_bytes must be 1..=2147483648"},
        {"too many resident bytes",
         [](BankInput& in) { in.config.max_resident_bytes = 2147483649; },
         "streamed piano max_resident_bytes must be 1..=2147483648"},
        {"no asset, no layer",
         [](BankInput& in) {
             // With both lists empty, the message about assets shows that they are checked before
             // the layers.
             in.assets.clear();
             in.layers.clear();
         },
         "streamed piano bank must contain at least one asset"},
        {"65536 assets", [](BankInput& in) { in.assets.resize(65536, in.assets[0]); },
         "streamed piano bank has 65536 assets; maximum is 65535"},
        {"a short prefix",
         [](BankInput& in) {
             // One frame below the 2000 that 250 ms takes at 8000 Hz. The layers are cleared as
             // well, so the prefix check must come before the check for an empty layer list.
             in.assets[1] = memory_asset(8000, 1999);
             in.layers.clear();
         },
         "streamed piano asset 1 attack prefix has 1999 frames; at 8000 Hz at least 2000 frames "
         "(250 ms) are required"},
        {"44101 Hz needs 11026", [](BankInput& in) { in.assets[0] = memory_asset(44101, 11025); },
         "streamed piano asset 0 attack prefix has 11025 frames; at 44101 Hz at least 11026 "
         "frames (250 ms) are required"},
        {"no layer", [](BankInput& in) { in.layers.clear(); },
         "streamed piano bank must contain at least one layer"},
        {"65537 layers",
         [](BankInput& in) {
             in.layers.resize(65537, in.layers[0]);
             in.layers[5].asset = 9; // the count is checked first
         },
         "streamed piano bank has 65537 layers; maximum is 65536"},
        {"a missing layer asset",
         [](BankInput& in) {
             // The new layer is at index 1 of the input and names asset 2, while only 0 and 1
             // exist.
             in.layers.push_back(layer(2, 60, 0, 127));
             in.config.max_voices = 1; // auxiliary and memory come later
             in.config.max_resident_bytes = 1;
         },
         "streamed piano layer 1 references missing asset 2"},
        {"auxiliary voices filling max_voices",
         [](BankInput& in) {
             // Asset 7 is missing too, yet the refusal is about voices: the room under max_voices
             // is checked before the asset references of the auxiliary regions. Four auxiliary
             // voices out of four would leave none for the main layers.
             in.auxiliary = auxiliary({PianoRegion::make(7, 60)}, {}, {}, {}, {4, 0, 0});
             in.config.max_voices = 4;
         },
         "4 auxiliary voices leave no room under max_voices=4"},
        {"a missing release asset",
         [](BankInput& in) {
             // Release region 1 and resonance region 0 both name missing assets; the release one
             // is reported. The index in the message counts within its own category, not over all
             // auxiliary regions.
             in.auxiliary = auxiliary({PianoRegion::make(0, 60), PianoRegion::make(2, 60)},
                                      {PianoRegion::make(3, 60)}, {}, {}, {2, 1, 0});
         },
         "release auxiliary layer 1 references missing asset 2"},
        {"a missing resonance asset",
         [](BankInput& in) {
             // The pedal-down sample names asset 9, which is missing as well, but resonance
             // regions are looked at first.
             in.auxiliary = auxiliary({}, {PianoRegion::make(5, 60)}, {{9, 0}}, {}, {0, 1, 1});
         },
         "resonance auxiliary layer 0 references missing asset 5"},
        {"a missing pedal-down asset",
         [](BankInput& in) {
             // Pedal-down sample 0 names a valid asset, so index 1 is reported, ahead of the
             // pedal-up sample that names asset 3.
             in.auxiliary = auxiliary({}, {}, {{1, 0}, {2, 0}}, {{3, 0}}, {0, 0, 1});
         },
         "pedal-down sample 1 references missing asset 2"},
        {"a missing pedal-up asset",
         [](BankInput& in) {
             in.auxiliary = auxiliary({}, {}, {{1, 0}}, {{3, 0}}, {0, 0, 1});
         },
         "pedal-up sample 0 references missing asset 3"},
        {"the resident ceiling", [](BankInput& in) { in.config.max_resident_bytes = 1000; },
         "streamed piano requires 556432 resident bytes but the configured ceiling is 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input for each case keeps the edits of one from reaching the next.
        BankInput input = valid_input();
        c.change(input);
        EXPECT_EQ(create_error(std::move(input)), "invalid input: " + c.message);
    }
    // One auxiliary voice less than max_voices leaves a main voice.
    BankInput input = valid_input();
    input.auxiliary = auxiliary({PianoRegion::make(1, 60)}, {}, {}, {}, {3, 0, 0});
    input.config.max_voices = 4;
    EXPECT_EQ(create_error(std::move(input)), "(accepted)");
}

// create repairs layers instead of refusing them, then sorts them, then fills a table that gives
// each key and velocity the index of one layer. The indexes refer to the sorted order, so the
// expected values below do not follow the order in which the layers are written.
TEST(StreamedPianoBank, LayersAreSanitisedSortedAndTabled) {
    std::vector<PianoLayer> layers = {layer(0, 200, 90, 20), layer(1, 60, 0, 127, 64, 127),
                                      layer(0, 60, 0, 127, 0, 63)};
    // Values out of range are clamped and values that are not a number take a default: tune 250
    // becomes 100, gain NaN becomes 1, amp_veltrack NaN becomes 100. This layer's root 200 becomes
    // 127, and its keys 90 to 20 are swapped to 20 to 90.
    layers[0].tune = 250.0f;
    layers[0].gain = NaN;
    layers[0].amp_veltrack = -NaN;
    layers[1].gain = 9.0f;
    // Clamping must come before ordering: 200 and 64 become 127 and 64, then 64 to 127.
    layers[1].velocity_low = 200; // becomes 127, then the range is ordered
    layers[1].velocity_high = 64;
    const auto bank = streamed_bank({memory_asset(8000), memory_asset(8000)}, layers);
    ASSERT_NE(bank, nullptr);
    // Sorted by (key low, key high, velocity low, velocity high, root, asset).
    const std::vector<PianoLayer>& sorted = *bank->layers;
    ASSERT_EQ(sorted.size(), 3u);
    // The layer given last comes first: it shares keys 0 to 127 with the layer of asset 1, and its
    // velocity low of 0 is below 64. The mended layer starts at key 20 and so goes last.
    EXPECT_EQ(sorted[0], layer(0, 60, 0, 127, 0, 63));
    PianoLayer split = layer(1, 60, 0, 127, 64, 127);
    split.gain = 4.0f;
    EXPECT_EQ(sorted[1], split);
    PianoLayer mended = layer(0, 127, 20, 90);
    mended.tune = 100.0f;
    mended.gain = 1.0f;
    mended.amp_veltrack = 100.0f;
    EXPECT_EQ(sorted[2], mended);
    // The 63/64 split over every key.
    EXPECT_EQ((*bank->table)[10 * 128 + 63], 0);
    EXPECT_EQ((*bank->table)[10 * 128 + 64], 1);
    // Comparing addresses shows that layer_for returns a reference into the bank's own sorted
    // vector and not to a copy.
    EXPECT_EQ(&bank->layer_for(10, 64), &sorted[1]);
    EXPECT_EQ((*bank->table)[100 * 128 + 0], 0);

    struct Case {
        const char* name;
        std::vector<PianoLayer> layers;
        uint8_t key, velocity;
        uint16_t expected; // index in sorted order
    };
    // Layers that cover the note are ranked by root, then by how well the velocity range is
    // centred. For key 60, root 65 is 5 away and root 40 is 20 away, so index 1 wins. For velocity
    // 110, the range 90 to 127 has its middle at 108.5 and the range 0 to 127 at 63.5, so the
    // narrower one wins. A note that no layer covers still gets one, so the table has no empty
    // cells.
    const Case cases[] = {
        {"one layer everywhere", {layer(0, 60, 50, 52, 10, 20)}, 127, 127, 0},
        {"velocity 63", {layer(0, 60, 0, 127, 0, 63), layer(0, 60, 0, 127, 64, 127)}, 40, 63, 0},
        {"velocity 64", {layer(0, 60, 0, 127, 0, 63), layer(0, 60, 0, 127, 64, 127)}, 40, 64, 1},
        {"identical layers give the first",
         {layer(1, 60, 0, 127), layer(0, 60, 0, 127), layer(0, 60, 0, 127)},
         60,
         100,
         0}, // sorted: the two asset-0 layers first, in input order
        {"a key below every range takes the smallest key low",
         {layer(0, 80, 70, 90), layer(1, 50, 40, 60), layer(0, 45, 40, 45)},
         10,
         100,
         0},
        {"the nearer root inside two ranges",
         {layer(0, 40, 30, 70), layer(1, 65, 30, 70)},
         60,
         64,
         1},
        {"the centred velocity range",
         {layer(0, 60, 0, 127, 0, 127), layer(1, 60, 0, 127, 90, 127)},
         60,
         110,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = streamed_bank({memory_asset(8000), memory_asset(8000)}, c.layers);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ((*built->table)[c.key * 128 + c.velocity], c.expected);
        // The lone layer covers only keys 50 to 52 and velocities 10 to 20, yet each cell of the
        // table must name it. ASSERT stops at the first wrong cell instead of reporting thousands.
        if (std::string(c.name) == "one layer everywhere") {
            for (uint16_t entry : *built->table) {
                ASSERT_EQ(entry, 0);
            }
        }
    }
    // The key-below case names the (40, 45) layer: smallest key distance, then root.
    const auto below =
        streamed_bank({memory_asset(8000), memory_asset(8000)},
                      {layer(0, 80, 70, 90), layer(1, 50, 40, 60), layer(0, 45, 40, 45)});
    EXPECT_EQ(below->layer_for(10, 100).root, 45);
}

TEST(StreamedPianoBank, RegionsStartFromTheirDefaults) {
    // Only asset and root are set; equality with make(5, 200) then shows that make leaves the
    // other fields at their defaults and limits the root to 127.
    PianoRegion expected;
    expected.asset = 5;
    expected.root = 127;
    EXPECT_EQ(PianoRegion::make(5, 200), expected);
    EXPECT_EQ(expected.key_low, 0);
    EXPECT_EQ(expected.key_high, 127);
    EXPECT_EQ(expected.velocity_high, 127);
    EXPECT_EQ(expected.pitch_keytrack, 100.0f);
    EXPECT_EQ(expected.amp_veltrack, 100.0f);
    EXPECT_EQ(expected.volume, 0.0f);
    EXPECT_EQ(expected.rt_decay, 0.0f);

    std::vector<PianoRegion> regions(2, PianoRegion::make(0, 60));
    // The five NaN values fall back to their defaults. Root 130 becomes 127, keys 200 to 0 become
    // 0 to 127, and velocities 99 to 3 become 3 to 99.
    regions[0] = {0, NaN, NaN, NaN, NaN, NaN, 130, 200, 0, 99, 3};
    // Each of the five float values is finite but beyond its limit, so the limits themselves are
    // expected, not the defaults. Keys 70 to 60 are swapped.
    regions[1] = {0, -500.0f, 5000.0f, 20.0f, -300.0f, 999.0f, 60, 70, 60, 0, 127};
    PianoRegion::sanitise(regions);
    EXPECT_EQ(regions[0], (PianoRegion{0, 0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 127, 0, 127, 3, 99}));
    EXPECT_EQ(regions[1],
              (PianoRegion{0, -100.0f, 1200.0f, 6.0f, -100.0f, 200.0f, 60, 60, 70, 0, 127}));
    // The same rule for pedal samples: NaN gives 0, and finite values are held within -144 to 6.
    std::vector<PedalSample> pedal = {{1, NaN}, {2, -200.0f}, {3, 9.0f}};
    PedalSample::sanitise(pedal);
    EXPECT_EQ(pedal, (std::vector<PedalSample>{{1, 0.0f}, {2, -144.0f}, {3, 6.0f}}));
}

TEST(StreamedPianoBank, ResidentMemoryWithTheLoadersConfiguration) {
    const StreamedPianoConfig loader; // 64 voices, 16384-frame rings, 1024 commands
    // 1024 assets of 14335 frames fill the 134217728-byte ceiling exactly.
    const PianoAsset exact = memory_asset(48000, 14335);
    const auto bank = streamed_bank(std::vector<PianoAsset>(1024, exact), {layer(0, 60, 0, 127)},
                                    std::nullopt, loader);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->memory, (PianoBankMemory{117432320, 16777216, 8192, 134217728}));
    // 1024 assets in the bank plus this local one hold the block. The memory sum above still
    // counts the prefix once for each asset, although the frames exist once.
    EXPECT_EQ(exact.prefix.strong_count(), 1025u); // the assets share one prefix block

    // One more frame in each asset adds 1024 x 8 = 8192 bytes, which puts the sum over the ceiling
    // by just that amount.
    std::vector<PianoAsset> larger(1024, memory_asset(48000, 14336));
    EXPECT_EQ(
        error_of(StreamedPianoBank::create(larger, {layer(0, 60, 0, 127)}, std::nullopt, loader)),
        "invalid input: streamed piano requires 134225920 resident bytes but the "
        "configured ceiling is 134217728");
    // Rings round up to powers of two.
    StreamedPianoConfig odd = small_config();
    // 300 frames become 512 and 3 commands become 4, so the sum has to use the rounded sizes:
    // 16008 + 512 x 2 x 16 + 4 x 8 = 32424 bytes.
    odd.tail_ring_frames_per_voice = 300;
    odd.command_capacity = 3;
    odd.max_voices = 2;
    const auto memory = PianoBankMemory::of(std::vector<PianoAsset>{memory_asset(8000)}, odd);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(*memory, (PianoBankMemory{2001 * 8, 512 * 2 * 16, 4 * 8, 16008 + 16384 + 32}));
}

TEST(AuxiliaryBanks, RefusalsComeInCheckOrder) {
    // Identical regions all cover the same cells, so the number of regions is also the number that
    // overlap.
    const auto regions = [](std::size_t n) {
        return std::vector<PianoRegion>(n, PianoRegion::make(0, 60));
    };
    struct Case {
        const char* name;
        std::vector<PianoRegion> release, resonance;
        std::vector<PedalSample> down, up;
        AuxiliaryVoiceCounts counts;
        std::string message; // empty: accepted
    };
    // Pedal-down and pedal-up share one voice count, and samples in either list make that bank
    // non-empty. The total may reach 64: 32 + 16 + 16 passes and 32 + 16 + 17 = 65 does not. The
    // case of 65536 layers would also overlap far too often, so its message shows that the size is
    // checked first. The limit of 8 overlapping layers holds for each category: 8 release and 8
    // resonance layers together pass.
    const Case cases[] = {
        {"nothing at all", {}, {}, {}, {}, {0, 0, 0}, ""},
        {"resonance voices without resonance",
         regions(1),
         {},
         {},
         {},
         {1, 1, 0},
         "resonance auxiliary voices must be zero when its bank is empty"},
        {"release voices 0",
         regions(1),
         {},
         {},
         {},
         {0, 0, 0},
         "release auxiliary voice count must be 1..=64"},
        {"release voices 65",
         regions(1),
         {},
         {},
         {},
         {65, 0, 0},
         "release auxiliary voice count must be 1..=64"},
        {"pedal voices without pedal samples",
         {},
         {},
         {},
         {},
         {0, 0, 1},
         "pedal auxiliary voices must be zero when its bank is empty"},
        {"pedal-up samples only", {}, {}, {}, {{0, 0.0f}}, {0, 0, 2}, ""},
        {"32 + 16 + 17",
         regions(1),
         regions(1),
         {{0, 0.0f}},
         {},
         {32, 16, 17},
         "total auxiliary voice count exceeds 64"},
        {"32 + 16 + 16", regions(1), regions(1), {{0, 0.0f}}, {}, {32, 16, 16}, ""},
        {"65536 resonance layers",
         {},
         regions(65536),
         {},
         {},
         {0, 1, 0},
         "an auxiliary category exceeds 65535 layers"},
        {"nine layers over pitch 0/velocity 0",
         regions(9),
         {},
         {},
         {},
         {1, 0, 0},
         "more than 8 auxiliary layers overlap at pitch 0/velocity 0"},
        {"eight layers", regions(8), regions(8), {}, {}, {1, 1, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto banks = AuxiliaryBanks::create(c.release, c.resonance, c.down, c.up, c.counts);
        if (c.message.empty()) {
            ASSERT_TRUE(banks.has_value()) << error_of(banks);
            // 128 keys x 128 velocities: the table has its full size even when the release bank is
            // empty, so a lookup needs no special case.
            EXPECT_EQ(banks->release_table.size(), 16384u);
            EXPECT_EQ(banks->voice_counts, c.counts);
        } else {
            EXPECT_EQ(error_of(banks), "invalid input: " + c.message);
        }
    }
    // The error names the first overflowing cell, key-major.
    std::vector<PianoRegion> late = regions(8);
    PianoRegion ninth = PianoRegion::make(0, 60);
    ninth.key_low = ninth.key_high = 5;
    ninth.velocity_low = 3;
    ninth.velocity_high = 4;
    late.push_back(ninth);
    EXPECT_EQ(error_of(AuxiliaryBanks::build_layer_table(late)),
              "invalid input: more than 8 auxiliary layers overlap at pitch 5/velocity 3");
}

TEST(AuxiliaryBanks, TablesListTheCoveringLayersInOrder) {
    PianoRegion low = PianoRegion::make(0, 60);
    low.key_low = 70; // given high-to-low: covers 60..=70 once sanitised
    low.key_high = 60;
    PianoRegion soft = PianoRegion::make(1, 60);
    soft.velocity_high = 40;
    PianoRegion quiet = PianoRegion::make(2, 60);
    quiet.volume = NaN;
    const auto banks = AuxiliaryBanks::create({low, soft, quiet}, {}, {}, {}, {2, 0, 0});
    ASSERT_TRUE(banks.has_value());
    // Unlike the main layers, release layers keep their input order: this one stays at index 0
    // although the next starts at key 0. The indexes in the cells below rely on that.
    EXPECT_EQ(banks->release_layers[0].key_low, 60);
    EXPECT_EQ(banks->release_layers[0].key_high, 70);
    EXPECT_EQ(banks->release_layers[2].volume, 0.0f);
    // Copies the used part of a cell into a vector, so that indexes, their order and their number
    // are compared at once.
    const auto cell = [&](unsigned key, unsigned velocity) {
        const auto covering = banks->release_table[key * 128 + velocity].covering();
        return std::vector<uint16_t>(covering.begin(), covering.end());
    };
    // Range ends are inclusive. Velocity 41 drops the layer that ends at 40, key 71 drops the one
    // that ends at 70, and key 59 with velocity 40 keeps the second layer at its edge while the
    // first is just out of reach.
    EXPECT_EQ(cell(65, 30), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(cell(65, 41), (std::vector<uint16_t>{0, 2}));
    EXPECT_EQ(cell(71, 41), (std::vector<uint16_t>{2}));
    EXPECT_EQ(cell(59, 40), (std::vector<uint16_t>{1, 2}));
    // No resonance region was given, yet the table can be walked; each cell simply counts zero
    // layers.
    for (const AuxiliaryLayerCell& empty : banks->resonance_table) {
        ASSERT_EQ(empty.count, 0);
    }
}

} // namespace piano_bank_test
