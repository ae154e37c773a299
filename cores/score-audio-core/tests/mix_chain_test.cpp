// The studio mix chain: each profile's document in full, and each installs on the master bus.
#include "score_audio_core/plan/mix_chain.hpp"

#include "fx_core/testing/studio_chain.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace mix_chain_test {

using namespace fx_core::graph;
using score_audio_core::plan::build_mix_chain;

namespace {

// One expected node in plain values. A single input id is enough because the chain is a straight
// line, each node fed by the one before it.
struct Node {
    uint32_t id;
    const char* kind;
    int input; // -1 for none
    std::map<EffectParameterKey, double> parameters;
};

} // namespace

// Spells out the whole expected graph by hand for each profile and compares it field by field, so
// a failure names the node and value that differ.
TEST(StudioMixChain, EachProfileIsItsDocument) {
    using K = EffectParameterKey;
    // Low shelf gain, reverb decay, damping, predelay, mix, chorus mix, width by profile.
    const double table[4][7] = {{1.2, 0.58, 0.48, 22.0, 0.22, 0.0, 1.1},
                                {2.0, 0.54, 0.62, 16.0, 0.2, 0.0, 1.06},
                                {1.5, 0.5, 0.52, 14.0, 0.21, 0.0, 1.12},
                                {1.8, 0.68, 0.46, 26.0, 0.28, 0.24, 1.24}};
    // Runs one past the four table rows to cover the fallback for an unknown profile.
    for (uint8_t profile = 0; profile < 5; ++profile) {
        SCOPED_TRACE(int{profile});
        const double* v = table[profile == 4 ? 0 : profile]; // beyond the table: profile 0
        std::vector<Node> expected = {
            {0, "input", -1, {}},
            {1, "equalizer", 0, {{K::Frequency, 28.0}, {K::Q, 0.707}}},
            {2, "equalizer", 1, {{K::Frequency, 180.0}, {K::GainDb, v[0]}, {K::Q, 0.7}}},
        };
        // Id of the reverb, from which the later ids and links follow. It is 3 without a chorus
        // and 4 with one.
        uint32_t r = 3;
        // Only this profile has a chorus node. For the others the zero chorus mix in the table
        // means the node is absent, not present with a mix of 0.
        if (profile == 3) {
            expected.push_back({3,
                                "chorus",
                                2,
                                {{K::Voices, 3.0},
                                 {K::LfoRateHz, 0.38},
                                 {K::Depth, 0.35},
                                 {K::Spread, 0.75},
                                 {K::Mix, v[5]},
                                 {K::BaseDelayMs, 11.0},
                                 {K::MaxDepthMs, 3.5}}});
            r = 4;
        }
        // The input r - 1 is the low shelf (2) when there is no chorus, and the chorus (3) when
        // there is.
        expected.push_back(
            {r,
             "reverb",
             static_cast<int>(r - 1),
             {{K::Decay, v[1]}, {K::Damping, v[2]}, {K::PredelayMs, v[3]}, {K::Mix, v[4]}}});
        expected.push_back({r + 1, "stereo_width", static_cast<int>(r), {{K::Width, v[6]}}});
        expected.push_back({r + 2,
                            "soft_clipper",
                            static_cast<int>(r + 1),
                            {{K::DriveDb, 0.0}, {K::Level, 0.96}}});

        const EffectBusesDocument chain = build_mix_chain(profile);
        // An assertion that stops the test, since buses[0] is read next.
        ASSERT_EQ(chain.buses.size(), 1u);
        EXPECT_EQ(chain.buses[0].bus, EffectBusTarget::master());
        const EffectGraphDocument& graph = chain.buses[0].graph;
        EXPECT_EQ(graph.schema_version, 2u);
        // The soft clipper is the output: node 5 normally, node 6 for profile 3.
        EXPECT_EQ(graph.output, r + 2);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same i. Nodes are compared in order, so a reordered graph fails too.
        ASSERT_EQ(graph.nodes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const EffectNodeDocument& node = graph.nodes[i];
            EXPECT_EQ(node.id, expected[i].id);
            // Wrapping the expected name in a string compares the text and not pointers.
            EXPECT_EQ(node.kind.name(), std::string(expected[i].kind));
            if (expected[i].input < 0) {
                EXPECT_TRUE(node.inputs.empty());
            } else {
                ASSERT_EQ(node.inputs.size(), 1u);
                EXPECT_EQ(node.inputs[0].source, static_cast<uint32_t>(expected[i].input));
                EXPECT_EQ(node.inputs[0].gain, 1.0);
            }
            // Compares the whole maps with exact values, so a parameter that is missing, extra or
            // slightly off fails.
            EXPECT_EQ(node.parameters, expected[i].parameters) << node.kind.name();
        }
        // Both filters carry the name "equalizer", so the loop can't tell a highpass from a low
        // shelf; the full kinds are compared here.
        EXPECT_EQ(graph.nodes[1].kind,
                  EffectNodeKind{EffectNodeKind::Equalizer{EqBandType::Highpass}});
        EXPECT_EQ(graph.nodes[2].kind,
                  EffectNodeKind{EffectNodeKind::Equalizer{EqBandType::LowShelf}});
        // The engine accepts it on its master bus.
        EXPECT_TRUE(chain.validate(48000.0f, 1).has_value());
        // The same profile gives the same document.
        EXPECT_EQ(build_mix_chain(profile), chain);
    }
}

// The effects graph's tests and benchmarks run a copy of the chain (they sit below score
// playback): it stays the chain score playback builds.
TEST(StudioMixChain, TheEffectsTestsRunTheChainScorePlaybackBuilds) {
    // Stops at the number of real profiles, so the fallback beyond them isn't compared with the
    // copy.
    for (uint8_t profile = 0; profile < score_audio_core::plan::STUDIO_PROFILES; ++profile) {
        SCOPED_TRACE(int{profile});
        const EffectBusesDocument chain = build_mix_chain(profile);
        ASSERT_EQ(chain.buses.size(), 1u);
        // Compares the entire graph document, so a change to one chain's nodes, links or
        // parameters must be made in the other as well.
        EXPECT_EQ(chain.buses[0].graph, fx_core::testing::studio_chain(profile));
    }
}

} // namespace mix_chain_test
