// Compiling patches that read assets and scale tunings: each asset prepared once and shared,
// the scale's key table, the clock flags, pooled assets, and the refusals of bad input.
#include "synth_core/engine/scene/scene.hpp"
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/compile/tuning.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/asset_patch.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace modular_compile_assets_test {

namespace {

namespace patch = synth_core::modular::patch;
namespace testing_ = synth_core::testing;
using patch::NodeId;
using patch::NodeKind;
using synth_core::modular::compile::compile_patch;
using synth_core::modular::compile::scale_key_table;

// Returns the error's text, or the word "compiled" when the document is accepted, so a case that
// unexpectedly compiles fails as a plain string mismatch and no error is read from a successful
// result.
std::string refusal(const patch::PatchDocument& d) {
    const auto compiled = compile_patch(d);
    return compiled ? std::string("compiled") : compiled.error().message();
}

patch::PatchNode node(uint32_t id, NodeKind kind) {
    patch::PatchNode n;
    n.id = NodeId{id};
    n.kind = kind;
    return n;
}

patch::Cable cable(uint32_t from, uint8_t from_port, uint32_t to, uint8_t to_port) {
    return {{NodeId{from}, from_port}, {NodeId{to}, to_port}};
}

// Builds a scale of equal steps with key 60 as its middle and key 69 fixed at 440 Hz. With 12
// steps of 100 cents, key 69 is degree 9, so key 60 lies 900 cents below it, at about 261.63 Hz.
patch::TuningDocument::Scale equal_steps(std::size_t steps, double cents) {
    patch::TuningDocument::Scale scale;
    for (std::size_t s = 1; s <= steps; ++s) {
        // Each interval is measured from the start of the scale, not from the step before it: five
        // steps of 240 cents are stored as 240, 480, 720, 960 and 1200. The loop starts at 1
        // because the starting degree has no entry, and the last entry is the distance after which
        // the scale repeats.
        scale.scale.intervals.push_back({patch::CentsInterval{cents * static_cast<double>(s)}});
    }
    scale.mapping.middle_key = 60;
    scale.mapping.reference_key = 69;
    scale.mapping.reference_hz = 440.0;
    scale.mapping.formal_octave = static_cast<int32_t>(steps);
    return scale;
}

} // namespace

// Several nodes of the patch read the same wavetable and the same sample, so one entry in each
// list shows sharing. The size checks are ASSERTs because later lines index element 0.
TEST(ModularCompileAssets, EveryAssetIsPreparedOnceAndShared) {
    const auto compiled = compile_patch(testing_::asset_patch_document());
    ASSERT_TRUE(compiled) << compiled.error().message();
    const auto& p = **compiled;
    ASSERT_EQ(p.wavetables.size(), 1u);
    ASSERT_EQ(p.spectra.size(), 1u);
    ASSERT_EQ(p.samples.size(), 1u);
    // The moment20 node's wavetable has its template; the point read uses the same bank.
    ASSERT_EQ(p.templates.size(), 1u);
    EXPECT_TRUE(p.templates[0].has_value());
    EXPECT_EQ(p.template_count, 1u);
    std::vector<uint64_t> limits;
    for (const auto& level : p.wavetables[0]->levels()) {
        limits.push_back(level.harmonic_limit);
        EXPECT_EQ(level.frames.size(), 2u);
    }
    // Each limit is the one before it halved and rounded down, from 127 to 1, which gives seven
    // levels. The template's mips, checked next, must come to the same seven.
    EXPECT_EQ(limits, (std::vector<uint64_t>{127, 63, 31, 15, 7, 3, 1}));
    EXPECT_EQ((*p.templates[0]->wavetable).mips.size(), 7u);
    EXPECT_EQ(p.spectra[0]->frames().size(), 2u);
    // The sample: its levels made, periodic, at its root.
    const auto& sample = p.samples[0];
    EXPECT_EQ(sample.root_hz, 440.0);
    EXPECT_EQ(sample.sample->frames(), 12000u);
    EXPECT_EQ(sample.sample->edge(), synth_core::sample::SampleEdge::Periodic);
    // The levels leave out the 12000-frame base, and halving rounds up: 6000, 3000, 1500, 750,
    // 375, 188, 94, 47, 24, 12, 6, 3, 2, 1 is fourteen lengths. Rounding down would reach 1 after
    // thirteen.
    ASSERT_EQ(sample.sample->levels().size(), 14u); // 6000 frames halved down to 1
    EXPECT_EQ(sample.sample->levels().back().left.size(), 1u);
    // Every source row names its asset.
    for (const auto& row : p.nodes) {
        // The output node reads no asset and is left out. The index counts within the list of the
        // asset's own kind, so wavetable, spectrum and sample rows all hold 0 here.
        if (row.id != testing_::ASSET_OUTPUT) {
            EXPECT_TRUE(row.compiled.asset_resolved) << row.id;
            EXPECT_EQ(row.compiled.asset_index, 0u) << row.id;
        }
    }
    // A voice holds the program's one prepared sample: the fixture's copy of the program's
    // sample list and the voice's two sample nodes each take a reference, nothing is copied.
    const uint64_t before = sample.sample.strong_count();
    {
        // The inner scope ends the fixture's life before the last check, so the three references
        // it added must be given back for the count to return to its starting value.
        const auto fixture = testing_::VoiceFixture::build(p);
        EXPECT_EQ(sample.sample.strong_count(), before + 3);
    }
    EXPECT_EQ(sample.sample.strong_count(), before);
}

TEST(ModularCompileAssets, ScaleTuningsLayTheirDegreesOnTheKeys) {
    // Twelve steps of 100 cents from key 69 at 440 Hz are equal temperament.
    const auto equal = scale_key_table(equal_steps(12, 100.0));
    ASSERT_TRUE(equal) << equal.error().message();
    for (int key = 0; key < 128; ++key) {
        // Key 57, for example, is twelve keys below 69: 440 * 2^-1 = 220 Hz. The next check
        // divides by the wanted frequency, which makes the tolerance relative and lets the same
        // 1e-12 serve key 0 near 8 Hz and key 127 near 12500 Hz.
        const double want = 440.0 * std::exp2((key - 69) / 12.0);
        EXPECT_NEAR((*equal)[key] / want, 1.0, 1e-12) << key;
    }
    // The asset patch's just major scale on the white keys from middle C.
    const auto compiled = compile_patch(testing_::asset_patch_document());
    ASSERT_TRUE(compiled);
    const auto& keys = (*compiled)->key_frequencies;
    const double c4 = 261.6255653005986;
    struct Case {
        int key;
        double hz; // 0: not mapped
    };
    // The twelve-key pattern repeats around key 60. Key 72 is one pattern up and doubles the
    // frequency; key 0 is 60 keys, or five patterns, down, hence 2^-5 = 1/32. Key 59 is the 15/8
    // of key 71 halved, 15/16. The value for key 64 is in cents, and 386.3137 cents is very nearly
    // 5/4.
    const Case cases[] = {
        {60, c4},
        {61, 0.0},
        {62, c4 * 9.0 / 8.0},
        {64, c4 * std::exp2(386.3137 / 1200.0)},
        {65, c4 * 4.0 / 3.0},
        {67, c4 * 3.0 / 2.0},
        {71, c4 * 15.0 / 8.0},
        {72, c4 * 2.0},
        {59, c4 * 15.0 / 16.0}, // below the middle: the last entry one period down
        {48, c4 / 2.0},
        {0, c4 / 32.0},
    };
    EXPECT_EQ((*compiled)->pitch_mode, synth_core::modular::storage::PitchMode::KeyTable);
    for (const Case& c : cases) {
        // The tolerance is a fraction of the expected frequency, so for an unmapped key it is zero
        // and the table must hold exactly 0.
        EXPECT_NEAR(keys[c.key], c.hz, c.hz * 1e-13) << c.key;
    }
    // Keys outside the mapping's range play nothing; an empty degree list maps every key.
    auto narrow = equal_steps(5, 240.0);
    narrow.mapping.first_key = 60;
    narrow.mapping.last_key = 72;
    const auto five = scale_key_table(narrow);
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)[59], 0.0);
    EXPECT_EQ((*five)[73], 0.0);
    // Key 64 is degree 4, at 960 cents, and the reference key 69 is degree 9, at 1200 + 960 = 2160
    // cents. The difference of -1200 cents is one octave, so key 64 sounds at 220 Hz.
    EXPECT_NEAR((*five)[64] / 440.0, std::exp2(-5.0 * 240.0 / 1200.0), 1e-12); // degree 4 vs 9
}

// Each case edits a fresh copy of a document that compiles, so the text it gets belongs to that
// edit. Whole messages are compared, with their ids, counts and positions, so rewording a refusal
// means changing its row here.
TEST(ModularCompileAssets, BadAssetsAndTuningsAreRefusedWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(patch::PatchDocument&)> change;
        std::string text;
    };
    // The return type is written out because the lambda would otherwise return a copy, and edits
    // made through it would not reach the document.
    const auto sample = [](patch::PatchDocument& d) -> patch::SampleAsset& { return d.samples[0]; };
    const auto scale = [](patch::PatchDocument& d) -> patch::TuningDocument::Scale& {
        return std::get<patch::TuningDocument::Scale>(d.tuning.value);
    };
    // A node naming an absent wavetable or spectrum gives an invalid modular patch, an absent
    // sample an invalid sampled source. The spectrum case changes the asset's id and leaves the
    // asset in place, so the lookup must go by id. In the last row the huge formal octave puts key
    // 0 so far below the middle that its frequency underflows to zero.
    const std::vector<Case> cases{
        {"a missing wavetable", [](auto& d) { d.wavetables.clear(); },
         "invalid modular patch: node 1 reads wavetable 7, which the patch does not hold"},
        {"a missing spectrum", [](auto& d) { d.spectra[0].id = patch::SpectrumId{80}; },
         "invalid modular patch: node 3 reads spectrum 8, which the patch does not hold"},
        {"a missing sample", [](auto& d) { d.samples.clear(); },
         "invalid sampled source: node 4 reads sample 9, which the patch does not hold"},
        {"a wavetable listed twice", [](auto& d) { d.wavetables.push_back(d.wavetables[0]); },
         "invalid modular patch: wavetable 7 is listed twice"},
        {"a frame of three samples",
         [](auto& d) {
             // This frame breaks two rules, the permitted length and the match with frame 0; the
             // expected text shows that the length rule is reported first.
             d.wavetables[0].frames[1] = {0.0f, 1.0f, 0.0f};
         },
         "invalid modular patch: wavetable 7 has a frame whose length is not a power of two "
         "from 4 to 65536 samples"},
        {"frames of two lengths", [](auto& d) { d.wavetables[0].frames[1].resize(128); },
         "invalid modular patch: wavetable 7 has frames of different lengths"},
        {"a wavetable without frames", [](auto& d) { d.wavetables[0].frames.clear(); },
         "invalid modular patch: wavetable 7 holds no frame"},
        {"a NaN wavetable sample", [](auto& d) { d.wavetables[0].frames[0][5] = std::nanf(""); },
         "invalid modular patch: wavetable 7 holds a sample that is not a finite number"},
        {"a spectrum without frames", [](auto& d) { d.spectra[0].frames.clear(); },
         "invalid spectral frame shape: spectrum 8 holds no frame"},
        {"an infinite partial level", [](auto& d) { d.spectra[0].frames[1][2].level = INFINITY; },
         "invalid spectral level of spectrum 8 at frame 1, partial 2"},
        {"more partials than a frame holds", [](auto& d) { d.spectra[0].frames[1].pop_back(); },
         "invalid spectral frame shape: node 3 plays 4 partials but frame 1 of spectrum 8 "
         "holds 3"},
        {"a sample with zero frames", [&](auto& d) { sample(d).pcm.clear(); },
         "invalid sampled source: sample 9 holds no frames"},
        {"three channels", [&](auto& d) { sample(d).channels = 3; },
         "invalid sampled source: sample 9 has 3 channels; a sample has 1 or 2"},
        {"half a stereo frame",
         [&](auto& d) {
             sample(d).channels = 2;
             sample(d).pcm.push_back(0.0f);
         },
         "invalid sampled source: sample 9 holds 12001 values, not a whole number of 2-channel "
         "frames"},
        {"a rate of 0 Hz", [&](auto& d) { sample(d).sample_rate = 0; },
         "invalid sampled source: sample 9 has a rate of 0 Hz; a sample plays at 1 to 1536000 Hz"},
        {"a root of 0 Hz", [&](auto& d) { sample(d).root_frequency = 0.0f; },
         "invalid sampled source: sample 9 needs a finite root frequency above 0 Hz"},
        {"a NaN sample value", [&](auto& d) { sample(d).pcm[11] = std::nanf(""); },
         "invalid sampled source: sample 9 holds a value that is not a finite number at frame 11"},
        {"a scale of 1025 steps",
         [&](auto& d) { scale(d).scale.intervals.resize(1025, {patch::CentsInterval{1.0}}); },
         "invalid tuning: the scale has 1025 steps; a scale has at most 1024"},
        {"a scale without steps", [&](auto& d) { scale(d).scale.intervals.clear(); },
         "invalid tuning: the scale has no steps"},
        {"a NaN step", [&](auto& d) { scale(d).scale.intervals[1] = {patch::CentsInterval{NAN}}; },
         "invalid tuning: scale step 2 is not a finite number of cents"},
        {"a zero ratio",
         [&](auto& d) {
             // Steps are numbered from 1 in the text, so interval 0 is reported as step 1, and the
             // NaN at interval 1 in the case above as step 2.
             scale(d).scale.intervals[0] = {patch::RatioInterval{0, 1}};
         },
         "invalid tuning: scale step 1 is not a positive ratio"},
        {"an unmapped reference key", [&](auto& d) { scale(d).mapping.reference_key = 61; },
         "invalid tuning: the reference key 61 is not mapped"},
        {"a key above 127", [&](auto& d) { scale(d).mapping.last_key = 128; },
         "invalid tuning: the key mapping names key 128; keys run from 0 to 127"},
        {"first above last",
         [&](auto& d) {
             scale(d).mapping.first_key = 100;
             scale(d).mapping.last_key = 99;
         },
         "invalid tuning: the key mapping's first key 100 lies above its last key 99"},
        {"an infinite reference", [&](auto& d) { scale(d).mapping.reference_hz = INFINITY; },
         "invalid tuning: the reference frequency is not a finite frequency above 0 Hz"},
        {"129 mapping degrees", [&](auto& d) { scale(d).mapping.degrees.resize(129, 0); },
         "invalid tuning: the key mapping lists 129 degrees; a mapping lists at most 128"},
        {"a key beyond every frequency",
         [&](auto& d) { scale(d).mapping.formal_octave = 200000000; },
         "invalid tuning: key 0 has no finite frequency above 0 Hz in this tuning"},
    };
    for (const Case& c : cases) {
        patch::PatchDocument d = testing_::asset_patch_document();
        c.change(d);
        EXPECT_EQ(refusal(d), c.text) << c.what;
    }
}

TEST(ModularCompileAssets, PooledAssetsClaimTheirMemoryAndGiveItBack) {
    using dsp_core::memory::ResourcePool;
    namespace scene = synth_core::scene;
    const auto pool = ResourcePool::create({uint64_t{1} << 30, 1 << 20});
    const auto setup_for = [](const auto& program) {
        synth_core::engine::EngineSetup setup;
        synth_core::engine::TrackSetup track;
        track.instrument = {synth_core::instrument::spec::Modular{program, 4}};
        setup.tracks.push_back(std::move(track));
        return setup;
    };
    {
        const auto compiled = compile_patch(testing_::asset_patch_document(), pool);
        ASSERT_TRUE(compiled) << compiled.error().message();
        const auto& p = **compiled;
        // One claim for each asset. The byte check below reckons two 4-byte sides to a frame:
        // 12000 base frames and 12002 level frames then take 192016 bytes, just over the 192000
        // that the pool's usage must exceed.
        EXPECT_EQ(p.asset_admissions.size(), 3u); // the bank, the spectrum and the sample
        EXPECT_TRUE(p.templates[0]->wavetable.backed_by(pool));
        // The sample's claim covers its base and every level.
        EXPECT_GT(pool.used().bytes, 2 * 12000 * sizeof(float) * 2);
        EXPECT_TRUE(scene::Scene::check_pool_admission(setup_for(*compiled), pool));
        // This pool has the same limits as the first, so the refusal against it comes from which
        // pool holds the assets and not from a lack of room.
        const auto other = ResourcePool::create({uint64_t{1} << 30, 1 << 20});
        EXPECT_EQ(scene::Scene::check_pool_admission(setup_for(*compiled), other).error().tag(),
                  3u);
    }
    EXPECT_EQ(pool.used().bytes, 0u);
    EXPECT_EQ(pool.used().allocations, 0u);
    // Prepared outside the pool, the assets are unadmitted even when the program is.
    const auto outside = compile_patch(testing_::asset_patch_document());
    ASSERT_TRUE(outside);
    EXPECT_EQ(scene::Scene::check_pool_admission(setup_for(*outside), pool).error().tag(), 3u);
    // A pool that holds the program block but not the assets refuses and keeps nothing.
    const auto small = ResourcePool::create({64 * 1024, 64});
    const auto refused = compile_patch(testing_::asset_patch_document(), small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "synthesis memory budget exceeded");
    EXPECT_EQ(small.used().bytes, 0u);
}

// Two flags are derived from the connections: external_clock on the sequencer's row follows a
// cable into its input 0, and quadrature on the musical clock's row follows a reader of its output
// 2 or 3.
TEST(ModularCompileAssets, ClockFlagsFollowTheirCables) {
    struct Case {
        const char* what;
        std::vector<patch::Cable> cables;
        uint8_t external_clock;
        bool quadrature;
    };
    // 1 step sequencer, 2 musical clock, 3 lfo, 4 output.
    const std::vector<Case> cases{
        {"nothing read", {cable(1, 0, 4, 0)}, 0, false},
        {"a clock into the sequencer", {cable(1, 0, 4, 0), cable(3, 0, 1, 0)}, 1, false},
        {"the run input only", {cable(1, 0, 4, 0), cable(3, 0, 1, 1)}, 0, false},
        {"the clock's sine read", {cable(2, 2, 4, 0)}, 0, true},
        {"the clock's cosine read", {cable(2, 3, 4, 1)}, 0, true},
        {"the clock's gate read", {cable(2, 1, 1, 0)}, 1, false},
    };
    for (const Case& c : cases) {
        patch::PatchDocument d;
        d.schema_version = 27;
        d.nodes = {node(1, NodeKind::step_sequencer()), node(2, NodeKind::musical_clock()),
                   node(3, NodeKind::lfo({})), node(4, NodeKind::output())};
        d.output = NodeId{4};
        d.cables = c.cables;
        const auto compiled = compile_patch(d);
        ASSERT_TRUE(compiled) << c.what << ": " << compiled.error().message();
        EXPECT_EQ((*compiled)->nodes[0].compiled.external_clock, c.external_clock) << c.what;
        EXPECT_EQ((*compiled)->nodes[1].compiled.quadrature, c.quadrature) << c.what;
    }
    // A route from the sine reads it too.
    patch::PatchDocument routed;
    routed.schema_version = 27;
    // Without a sequencer the clock is row 0. No cable leaves it; the modulation route to the
    // lfo's rate is the one reader of its sine.
    routed.nodes = {node(2, NodeKind::musical_clock()), node(3, NodeKind::lfo({})),
                    node(4, NodeKind::output())};
    routed.output = NodeId{4};
    routed.modulations.push_back(
        {{NodeId{2}, 2}, {NodeId{3}, patch::ParameterId{patch::ParameterTag::Rate}}, {}, {}});
    const auto compiled = compile_patch(routed);
    ASSERT_TRUE(compiled) << compiled.error().message();
    EXPECT_TRUE((*compiled)->nodes[0].compiled.quadrature);
}

} // namespace modular_compile_assets_test
