// The canonical scene encoding: the exact bytes of small scenes, its limits, shared sample
// data, the work-model contracts and the patch JSON of modular tracks.
#include "piano_test_support.hpp"
#include "scene_test_support.hpp"
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/modular_programs.hpp"

#include "fx_core/graph/buses.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scene_encoding_test {

namespace {

using namespace synth_core::scene;
using scene_test::patch_document;
namespace engine = synth_core::engine;
namespace instrument = synth_core::instrument;
namespace patch = synth_core::modular::patch;
using dsp_core::memory::Shared;
using engine::budget::GraphWorkDimension;

// Little-endian bytes of an expected encoding.
struct Bytes {
    std::vector<uint8_t> out;
    // Appends the characters without a length or terminator; where the format has a length, the
    // caller writes it first.
    Bytes& raw(std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        return *this;
    }
    // Emits sizeof(T) bytes, lowest first, so the argument's type sets the width: a uint32_t of
    // 300 gives 2C 01 00 00. Returning the object lets a test chain fields in encoding order.
    template <typename T> Bytes& le(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    Bytes& u8(uint8_t v) { return le(v); }
    Bytes& u32(uint32_t v) { return le(v); }
    Bytes& u64(uint64_t v) { return le(v); }
    // Floats are compared by bit pattern, so 0.0 and -0.0 count as different encodings.
    Bytes& f32(float v) { return le(std::bit_cast<uint32_t>(v)); }
    Bytes& f64(double v) { return le(std::bit_cast<uint64_t>(v)); }
};

// Builds the 24-byte start of a scene: 8 signature bytes, the form written twice, the contract at
// offset 16 and the rate at offset 20. The asset table's count follows at offset 24.
Bytes header(uint32_t form, uint32_t contract = 23, uint32_t rate = 48000) {
    Bytes b;
    b.raw("DVSCNE\r\n").u32(form).u32(form).u32(contract).u32(rate);
    return b;
}

// Fixes the rate at 48000 and defaults to contract 23, the same defaults as header(), so the two
// agree unless a test overrides one of them.
std::expected<EncodedScene, SceneError> encode(const engine::EngineSetup& setup,
                                               const OutputSettings& settings = {},
                                               uint32_t contract = 23) {
    return Scene::encode(48000, setup, settings, contract);
}

// An unexpected success records a failure and returns 0, so the error of a successful result is
// never read.
uint32_t error_of(const std::expected<EncodedScene, SceneError>& result) {
    EXPECT_FALSE(result);
    return result ? 0 : result.error().value();
}

// Leaves the gain and notes at their defaults, so a track's length depends on its instrument
// record alone.
engine::TrackSetup track(instrument::InstrumentSpec spec) {
    engine::TrackSetup t;
    t.instrument = std::move(spec);
    return t;
}

engine::TrackSetup pluck_track() {
    return track({instrument::spec::Pluck{}});
}

// A modular track of four voices playing the small compiled program, which here carries
// `document` (what the scene writes).
engine::TrackSetup modular_track(patch::PatchDocument document) {
    // Only the document is replaced; the compiled part stays that of the small program. A test can
    // therefore vary what is written without compiling a patch.
    synth_core::modular::storage::ModularProgram program = synth_core::testing::small_program();
    program.document = std::make_shared<const patch::PatchDocument>(std::move(document));
    return track(synth_core::testing::modular_spec_of(
        synth_core::testing::share_program(std::move(program)), 4));
}

TEST(SceneEncoding, AnEmptySetupIsItsExact51Bytes) {
    // The fields after the 24-byte header take 4+4+1+1+4+1+8+4 = 27 bytes, which makes 51. Later
    // tests use 51 as the base length of a scene.
    const auto scene = encode({});
    ASSERT_TRUE(scene);
    Bytes expected = header(1);
    expected
        .u32(0)    // asset table
        .u32(0)    // MPE inputs
        .u8(0)     // graph-work limits
        .u8(0)     // graph-work budget
        .f32(1.0f) // master gain
        .u8(0)     // range
        .u64(0)    // voice limit
        .u32(0);   // tracks
    EXPECT_EQ(scene->bytes, expected.out);
    EXPECT_EQ(scene->bytes.size(), 51u);
    EXPECT_TRUE(scene->assets.empty());
}

TEST(SceneEncoding, TransportFormWritesTheBusJsonEvenWithoutBuses) {
    engine::EngineSetup setup;
    // The tempo is marked absent, so its 120.0 must leave no trace in the bytes beyond a zero
    // flag.
    setup.tempo = engine::TempoPosition{engine::PositionPresence::Present, 2.5,
                                        engine::TempoPresence::Absent, 120.0, 1};
    setup.start_transport = engine::TransportCommand::set_loop(100, 900);
    setup.voice_limit = 64;
    // Negative zero shows that the master gain is written by its bits and not normalised.
    setup.master_gain = -0.0f;
    const auto scene = encode(setup);
    ASSERT_TRUE(scene);
    const std::string bus = R"({"buses":[]})";
    Bytes expected = header(3);
    // In this form the transport fields come straight after the header, ahead of the asset table.
    expected.u8(1).f64(2.5).u8(0).u8(1); // position, no tempo, mode
    expected.u32(0).u32(0).u8(0).u8(0);
    // The bus JSON has a byte length in front of it and sits between the work sections and the
    // master gain. Form 1 has nothing at this place.
    expected.u32(static_cast<uint32_t>(bus.size())).raw(bus);
    // The range flag is now 1 and is followed by the loop's start and end, where the empty set-up
    // has a single 0.
    expected.f32(-0.0f).u8(1).u64(100).u64(900).u64(64).u32(0);
    EXPECT_EQ(scene->bytes, expected.out);
}

TEST(SceneEncoding, TracksNotesAndMpeRecords) {
    engine::EngineSetup setup;
    engine::TrackSetup t = pluck_track();
    t.gain = 0.5f;
    // The note's 57 is the last initialiser here but is encoded between the two 64-bit values and
    // the two floats.
    t.notes.push_back({480, 960, 0.25f, 0.75f, 57});
    std::get<instrument::spec::Pluck>(t.instrument.model).voice_count = 3;
    setup.tracks.push_back(t);
    OutputSettings settings;
    settings.options.mpe_inputs.push_back({3, 1, 2, {5, 7}});
    settings.work_share = GraphWorkShare{0.5f, 2};
    engine::budget::WorkBudget limits;
    // Limits are placed by dimension, and the two set here lie far apart, so a shifted or skipped
    // dimension would change the bytes.
    limits.limits[static_cast<std::size_t>(GraphWorkDimension::NodeEvaluations)] = 77;
    limits.limits[static_cast<std::size_t>(GraphWorkDimension::NoiseSteps)] = 9;
    settings.options.work_budget = limits;
    const auto scene = encode(setup, settings);
    ASSERT_TRUE(scene);
    Bytes expected = header(1);
    expected.u32(0);
    expected.u32(1).u8(3).u8(1).u8(2).u8(5).u8(7); // the MPE record: index, tracks, counts
    // The first 1 says that limits are present. Each dimension then has its own flag: the first is
    // absent, and the second holds 77 as a flag and a 64-bit value.
    expected.u8(1).u8(0).u8(1).u64(77);
    // These thirteen absent dimensions, the two before them and NoiseSteps after them make the
    // sixteen base dimensions.
    for (int i = 0; i < 13; ++i) {
        expected.u8(0);
    }
    expected.u8(1).u64(9); // NoiseSteps; no moment dimensions under contract 23
    expected.u8(1).f32(0.5f).u64(2);
    expected.f32(1.0f).u8(0).u64(0).u32(1);
    // The expected parameters are read from a default Pluck, so the test keeps working if those
    // defaults change.
    const instrument::spec::Pluck pluck;
    // The instrument code comes first, then the voice count set above, then five floats.
    expected.u8(4).u64(3);
    for (const float v :
         {pluck.parameters.decay_seconds, pluck.parameters.damping, pluck.parameters.brightness,
          pluck.parameters.pluck_position, pluck.parameters.gain}) {
        expected.f32(v);
    }
    // A note takes 8+8+1+4+4 = 25 bytes, the figure that the note limit test multiplies.
    expected.f32(0.5f).u8(1).u32(1).u64(480).u64(960).u8(57).f32(0.25f).f32(0.75f);
    EXPECT_EQ(scene->bytes, expected.out);

    // Raising the share's second value from 2 to 65 is enough for a refusal with 28, so encoding
    // checks the share and does not just write it.
    settings.work_share = GraphWorkShare{0.5f, 65};
    EXPECT_EQ(error_of(encode(setup, settings)), 28u);
}

TEST(SceneEncoding, InstrumentRecordsHaveTheirFixedLengths) {
    // Measures an instrument's own record by taking away what surrounds it. A default Pluck scene
    // has 89 bytes: less 51 for the scene and 18 for the track's fixed fields, that leaves 20.
    const auto record_length = [](instrument::InstrumentSpec spec) {
        engine::EngineSetup setup;
        setup.tracks.push_back(track(std::move(spec)));
        const auto scene = encode(setup);
        EXPECT_TRUE(scene);
        // Header and empty sections (51 bytes), the code and the voices, gain and note list.
        return scene ? scene->bytes.size() - 51 - 9 - 4 - 1 - 4 : 0;
    };
    EXPECT_EQ(record_length({instrument::spec::Subtractive{}}), 96u);
    EXPECT_EQ(record_length({instrument::spec::Additive{}}), 37u);
    EXPECT_EQ(record_length({instrument::spec::Fm{}}), 137u);
    // Twenty bytes are the five floats written out in TracksNotesAndMpeRecords.
    EXPECT_EQ(record_length({instrument::spec::Pluck{}}), 20u);
    EXPECT_EQ(record_length({instrument::spec::Guitar{}}), 44u);
    EXPECT_EQ(record_length({instrument::spec::GuitarString{}}), 47u);
    EXPECT_EQ(record_length({instrument::spec::Piano{}}), 28u + 1u);
}

TEST(SceneEncoding, TrackAndNoteLimits) {
    engine::EngineSetup setup;
    // 256 tracks are the most a scene accepts; one more gives 27.
    setup.tracks.assign(256, pluck_track());
    EXPECT_TRUE(encode(setup));
    setup.tracks.push_back(pluck_track());
    EXPECT_EQ(error_of(encode(setup)), 27u);

    engine::EngineSetup notes;
    notes.tracks.assign(2, pluck_track());
    // Neither list reaches a million alone but together they hold exactly that many, so the limit
    // must count the notes of the whole scene.
    notes.tracks[0].notes.assign(600000, {0, 1, 0.0f, 1.0f, 60});
    notes.tracks[1].notes.assign(400000, {0, 1, 0.0f, 1.0f, 60});
    const auto full = encode(notes);
    ASSERT_TRUE(full);
    // Each track costs 38 bytes besides its notes, so the total is 51 + 76 + 25000000 = 25000127.
    EXPECT_EQ(full->bytes.size(), 51u + 2u * (9u + 20u + 4u + 1u + 4u) + 1000000u * 25u);
    // The note goes on the shorter list, and the total of 1000001 is what gets refused.
    notes.tracks[1].notes.push_back({0, 1, 0.0f, 1.0f, 60});
    EXPECT_EQ(error_of(encode(notes)), 27u);
}

TEST(SceneEncoding, SharedSamplerDataIsStoredOnce) {
    auto samples = Shared<instrument::SampleData>::create(
        std::nullopt, instrument::SampleData{22050, {0.5f, -0.5f}, {0.25f, -0.25f}});
    instrument::spec::Sampler sampler;
    sampler.samples = samples;
    engine::EngineSetup setup;
    // Both tracks hold handles to one sample block, so a single table entry has to serve them
    // both.
    setup.tracks = {track({sampler}), track({sampler})};
    const auto scene = encode(setup);
    ASSERT_TRUE(scene);
    Bytes table = header(1);
    // One entry is expected: the 32-byte digest, the rate, the frame count, then the left channel
    // followed by the right.
    table.u32(1);
    const Digest digest = planar_pcm_digest(*samples);
    table.out.insert(table.out.end(), digest.begin(), digest.end());
    table.u32(22050).u64(2).f32(0.5f).f32(-0.5f).f32(0.25f).f32(-0.25f);
    // The comparison below reads as many scene bytes as the expected table has, so the length is
    // asserted first.
    ASSERT_GT(scene->bytes.size(), table.out.size());
    EXPECT_TRUE(std::equal(table.out.begin(), table.out.end(), scene->bytes.begin()));
    // Each sampler entry ends with its asset index (0), then the track gain and notes.
    const std::size_t track_bytes = 1 + 8 + 34 + 4 + 4 + 1 + 4;
    const std::size_t end = scene->bytes.size();
    // Tracks are the last thing in a scene, so the two records can be found by counting back from
    // its end, one track length apart.
    for (const std::size_t track_end : {end - track_bytes, end}) {
        // Steps back over the note count, one byte, the gain and the index itself, 13 bytes in
        // all, to where the index starts.
        const std::size_t index_at = track_end - 4 - 4 - 1 - 4;
        EXPECT_EQ(std::vector<uint8_t>(scene->bytes.begin() + index_at,
                                       scene->bytes.begin() + index_at + 4),
                  (std::vector<uint8_t>{0, 0, 0, 0}));
    }
}

TEST(SceneEncoding, ContractsAndPatchSchemas) {
    const auto with_patch = [](patch::PatchDocument d) {
        engine::EngineSetup setup;
        setup.tracks.push_back(modular_track(std::move(d)));
        return setup;
    };
    // Contracts 10 to 41 are accepted; the numbers just outside, 9 and 42, give 29 even for an
    // empty set-up.
    EXPECT_EQ(error_of(encode({}, {}, 9)), 29u);
    EXPECT_EQ(error_of(encode({}, {}, 42)), 29u);
    EXPECT_TRUE(encode({}, {}, 10));
    EXPECT_TRUE(encode({}, {}, 41));

    patch::PatchDocument stochastic = patch_document(28);
    // A node with a stochastic identity in a schema 28 document needs contract 24, so 23 refuses
    // what 24 accepts.
    stochastic.nodes[0].stochastic_identity = 5;
    EXPECT_EQ(error_of(encode(with_patch(stochastic), {}, 23)), 29u);
    EXPECT_TRUE(encode(with_patch(stochastic), {}, 24));

    // Contract 25 reads schemas up to 30, and 31 is the first it refuses.
    EXPECT_TRUE(encode(with_patch(patch_document(30)), {}, 25));
    EXPECT_EQ(error_of(encode(with_patch(patch_document(31)), {}, 25)), 29u);

    // Contracts 10 to 23 read the patch as their own schema; it is then normalised.
    synth_core::modular::storage::ModularProgram program = synth_core::testing::small_program();
    program.document = std::make_shared<const patch::PatchDocument>(patch_document(12));
    const auto json = Scene::patch_json(program, 15);
    ASSERT_TRUE(json);
    // The document was made as schema 12 and read under contract 15, yet it comes out as schema
    // 27.
    EXPECT_NE(json->find("\"schema_version\": 27"), std::string::npos) << *json;
    // Writing a schema 27 document directly gives an independent text to compare with, so
    // normalising must leave no difference from a document made that way.
    patch::PatchDocument normalised = patch_document(27);
    std::string direct;
    ASSERT_TRUE(normalised.write_json(direct));
    EXPECT_EQ(*json, direct);

    // The modular entry carries that JSON.
    const auto scene = encode(with_patch(patch_document(12)), {}, 15);
    ASSERT_TRUE(scene);
    // A string can hold zero bytes, so the whole scene can be searched for the JSON text.
    const std::string bytes(scene->bytes.begin(), scene->bytes.end());
    EXPECT_NE(bytes.find(direct), std::string::npos);
}

TEST(SceneEncoding, MomentLimitsNeedContract28) {
    OutputSettings settings;
    engine::budget::WorkBudget limits;
    limits.limits[static_cast<std::size_t>(GraphWorkDimension::MomentCandidateLimit)] = 3;
    settings.options.work_budget = limits;
    // The limit is refused with 29 under contract 27, not silently left out, since leaving it out
    // would change what the scene asks for.
    EXPECT_EQ(error_of(encode({}, settings, 27)), 29u);
    const auto scene = encode({}, settings, 28);
    ASSERT_TRUE(scene);
    // Presence, sixteen absent base dimensions, then the three moment dimensions.
    EXPECT_EQ(scene->bytes.size(), 51u + 16u + 1u + 9u + 1u);
}

TEST(SceneEncoding, AnInvalidPatchGivesTheNestedText) {
    patch::PatchDocument d = patch_document(30);
    // This macro is the one change from a document that contract 25 accepts in
    // ContractsAndPatchSchemas, so the refusal comes from its binary32 value.
    d.macros.push_back({1, "m", patch::ParameterValue::binary32(2.0f), {}});
    engine::EngineSetup setup;
    setup.tracks.push_back(modular_track(d));
    const auto scene = encode(setup, {}, 25);
    ASSERT_FALSE(scene);
    // The scene error has its own value, 33, and puts its prefix in front of the patch's message,
    // so the cause stays readable.
    EXPECT_EQ(scene.error().value(), 33u);
    EXPECT_EQ(scene.error().message(),
              "invalid scene description: invalid modular patch: mapping scalar precision must "
              "match its saved mapping law");
}

// A streamed piano names its bank files by digest and size and lists them as external
// assets; their prefixes join the asset table.
TEST(SceneEncoding, StreamedPianoFilesBecomeExternalAssets) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tavrin-scene-bank-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string low = (dir / "low.wav").string();
    const std::string high = (dir / "high.wav").string();
    // The contents are not real audio. Encoding hashes these files as plain bytes, while the
    // playable samples come from the memory assets below.
    std::ofstream(low, std::ios::binary) << "low file";
    std::ofstream(high, std::ios::binary) << std::string(70000, 'h');
    auto first = piano_test::memory_asset(8000);
    auto second = piano_test::memory_asset(16000);
    // Setting the path connects an in-memory asset to a file on disk; this is the path that the
    // scene lists and hashes.
    first.path = std::make_shared<const std::string>(low);
    second.path = std::make_shared<const std::string>(high);
    const auto bank = piano_test::streamed_bank(
        {first, second}, {piano_test::layer(0, 48, 0, 59), piano_test::layer(1, 72, 60, 127)});
    ASSERT_NE(bank, nullptr);
    instrument::spec::Piano piano;
    piano.bank.kind = bank;
    engine::EngineSetup setup;
    setup.tracks.push_back(track({piano}));

    const auto scene = encode(setup);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->assets.size(), 2u);
    // The external assets are listed in the order of the bank's assets.
    EXPECT_EQ(scene->assets[0].path, low);
    EXPECT_EQ(scene->assets[1].path, high);
    EXPECT_EQ(scene->assets[1].size, 70000u);
    EXPECT_EQ(scene->assets[0].digest, hash_external_file(low)->digest);
    EXPECT_EQ(scene->assets[1].digest, hash_external_file(high)->digest);
    // Two prefixes in the asset table (its count follows the header).
    EXPECT_EQ(std::vector<uint8_t>(scene->bytes.begin() + 24, scene->bytes.begin() + 28),
              (std::vector<uint8_t>{2, 0, 0, 0}));
    // The digest is searched for as its 32 raw bytes, not as hex text.
    const std::string bytes(scene->bytes.begin(), scene->bytes.end());
    const std::string digest(scene->assets[1].digest.begin(), scene->assets[1].digest.end());
    EXPECT_NE(bytes.find(digest), std::string::npos);

    // Appending a byte changes the file's size and digest while the bank in memory stays the same.
    // The identity must still change, which shows that files are read again on every encoding.
    std::ofstream(high, std::ios::binary | std::ios::app) << 'x';
    const auto grown = encode(setup);
    ASSERT_TRUE(grown);
    EXPECT_NE(scene_identity(grown->bytes), scene_identity(scene->bytes));

    // With a bank file gone, encoding fails with 35 instead of reusing the digest it found
    // earlier.
    std::filesystem::remove(low);
    const auto missing = encode(setup);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), 35u);
    std::filesystem::remove_all(dir);
}

TEST(SceneEncoding, TheWriterRefusesPastItsLimitAndKeepsItsBytes) {
    // Eight bytes fit in the limit of 10 but four more would make 12, so the second write is
    // refused as a whole and leaves no partial bytes.
    SceneWriter writer(10);
    EXPECT_TRUE(writer.put_u64(0x0102030405060708u));
    EXPECT_FALSE(writer.put_u32(9));
    EXPECT_FALSE(writer.ok());
    // One byte would still fit, but the earlier refusal is permanent. A later small field can't
    // slip in after a gap and make a scene that looks valid.
    EXPECT_FALSE(writer.put_u8(1)) << "a stopped writer refuses everything";
    EXPECT_EQ(writer.bytes(), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

} // namespace

} // namespace scene_encoding_test
