/*
 * Checks effects-graph documents from several sides: the parameter tables of each node kind, the
 * rules that accept or refuse a document, the processing order a compile yields, the history bytes
 * a graph needs, and sets of buses that each carry a graph. Small helpers build the documents in
 * memory, and the tests hand them to the compile, the validation or the byte count and compare the
 * answer with literal values. Refusals are mostly compared by message text, which pins both the
 * wording and which rule fires first. Random documents have no written answer, so their results
 * are held against the properties of a valid order. The tests share constants and helpers but no
 * changing state.
 */
#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/compile.hpp"
#include "fx_core/graph/document.hpp"

#include "graph_documents.hpp"
#include "random_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace graph_test {

using namespace fx_core::graph;
using K = EffectParameterKey;
using Kind = EffectNodeKind;
using fx_core_test::input;
using fx_core_test::node;
using fx_core_test::single;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

Kind gain() {
    return Kind{Kind::Gain{}};
}
Kind echo(float ms) {
    return Kind{Kind::Echo{ms}};
}
Kind phaser(uint32_t stages) {
    return Kind{Kind::Phaser{stages}};
}

// Fills in the fields as given and checks nothing, which lets the tables below hold broken
// documents such as schema 0 with no nodes.
EffectGraphDocument graph(uint32_t schema, std::vector<EffectNodeDocument> nodes, uint32_t output) {
    return EffectGraphDocument{schema, std::move(nodes), output};
}

// Folds success into the word "ok", so one string column in a table can stand for both outcomes.
// The error is read only when there is no result.
std::string error_text(const std::expected<CompiledEffectGraph, EffectGraphError>& result) {
    return result ? std::string("ok") : result.error().message();
}

const std::string LIMIT = "effect graph exceeds its document/node/connection/history limit";
const std::string SCHEMA = "unsupported effect graph schema";

// Adds the prefix that EffectGraphError::invalid puts before its text, so table rows name just the
// rule. The limit, schema and sample-rate errors have texts of their own without it.
std::string invalid(std::string_view text) {
    return "invalid effect graph: " + std::string(text);
}

} // namespace

TEST(EffectGraphError, DisplayTextsAreExact) {
    using dsp_core::memory::ResourceError;
    using dsp_core::memory::StorageLayoutError;
    // An error wrapped from the memory layer reads as that layer's text, with no mention of the
    // effect graph. The same holds for the resource error that follows.
    EXPECT_EQ(
        EffectGraphError{EffectGraphError::Layout{StorageLayoutError::CapacityOverflow}}.message(),
        "synthesis storage exceeds an addressable allocation layout");
    EXPECT_EQ((EffectGraphError{EffectGraphError::Resource{ResourceError{
                                    ResourceError::LimitExceeded{{1, 0}, {0, 0}, {0, 0}}}}}
                   .message()),
              "synthesis memory budget exceeded");
    EXPECT_EQ(EffectGraphError::invalid("graph contains a cycle").message(),
              "invalid effect graph: graph contains a cycle");
    EXPECT_EQ(EffectGraphError{EffectGraphError::Limit{}}.message(), LIMIT);
    EXPECT_EQ(EffectGraphError{EffectGraphError::UnsupportedSchema{}}.message(), SCHEMA);
    EXPECT_EQ(EffectGraphError{EffectGraphError::SampleRate{}}.message(),
              "effect graph sample rate must be finite8..=384kHz");
    EXPECT_EQ(EffectGraphError{EffectGraphError::UnequalStereo{}}.message(),
              "effect block has unequal stereo lengths");
}

// The parameter tables, row by row: kind tag, key, label, unit, minimum, maximum, default,
// smoothing, integer.
struct SpecRow {
    // Compared with Kind::tag() to pick the rows of one kind, so rows of different kinds may be
    // mixed, as those of 7 and 8 are.
    uint8_t tag;
    EffectParameterKey key;
    const char* label;
    const char* unit;
    double minimum, maximum, default_value, smoothing_ms;
    bool integer;
};

TEST(EffectParameterSpec, TablesMatchEveryKind) {
    // Equals the capacity given to the echo in the list of kinds below, because the maximum of the
    // delay row follows that capacity. The two have to change together.
    constexpr double MAX_DELAY = 2000.0;
    constexpr double DEFAULT_DELAY = 350.0;
    // Within one tag the order of rows matters, as the specs are compared by position. Between
    // tags it does not.
    const SpecRow rows[] = {
        {1, K::Level, "Level", "linear", 0, 4, 1, 10, false},
        {1, K::Pan, "Stereo balance", "linear", -1, 1, 0, 10, false},
        {2, K::Level, "Level", "linear", 0, 4, 1, 10, false},
        {3, K::Frequency, "Frequency", "Hz", 20, 172800, 1000, 5, false},
        {3, K::GainDb, "Gain", "dB", -24, 24, 0, 5, false},
        {3, K::Q, "Q", "Q", 0.1, 24, 0.707, 5, false},
        {4, K::DelayMs, "Delay", "ms", 0, MAX_DELAY, DEFAULT_DELAY, 0, false},
        {4, K::Feedback, "Feedback", "linear", 0, 0.98, 0.35, 15, false},
        {4, K::Mix, "Dry/wet", "linear", 0, 1, 0.25, 15, false},
        {4, K::DampingHz, "Feedback lowpass", "Hz", 200, 172800, 4500, 5, false},
        {4, K::SlewMs, "Delay time constant", "ms", 0, 5000, 80, 0, false},
        {4, K::PingPong, "Ping pong", "boolean", 0, 1, 0, 0, true},
        {5, K::Decay, "Feedback decay", "linear", 0, 0.999, 0.8, 10, false},
        {5, K::Damping, "Damping", "linear", 0, 0.999, 0.4, 10, false},
        {5, K::Mix, "Dry/wet", "linear", 0, 1, 0.3, 10, false},
        {5, K::PredelayMs, "Predelay", "ms", 0, 200, 20, 10, false},
        {6, K::Width, "Stereo width", "linear", 0, 2, 1, 10, false},
        {7, K::CompressorEnabled, "Compressor", "boolean", 0, 1, 0, 0, true},
        {7, K::ThresholdDb, "Threshold", "dBFS", -120, 0, -20, 0, false},
        {8, K::ThresholdDb, "Threshold", "dBFS", -120, 0, -20, 0, false},
        {7, K::Ratio, "Ratio", "ratio", 1, 100, 4, 0, false},
        {8, K::Ratio, "Ratio", "ratio", 1, 100, 4, 0, false},
        {7, K::AttackMs, "Attack", "ms", 0.01, 1000, 10, 0, false},
        {8, K::AttackMs, "Attack", "ms", 0.01, 1000, 10, 0, false},
        {7, K::ReleaseMs, "Compressor release", "ms", 1, 5000, 120, 0, false},
        {8, K::ReleaseMs, "Compressor release", "ms", 1, 5000, 120, 0, false},
        {7, K::KneeDb, "Knee", "dB", 0, 48, 6, 0, false},
        {8, K::KneeDb, "Knee", "dB", 0, 48, 6, 0, false},
        {7, K::MakeupDb, "Makeup", "dB", -24, 48, 0, 0, false},
        {8, K::MakeupDb, "Makeup", "dB", -24, 48, 0, 0, false},
        {7, K::Ceiling, "Sample ceiling", "linear", 0.01, 1, 0.95, 0, false},
        {7, K::PeakReleaseMs, "Peak-guard release", "ms", 1, 5000, 60, 0, false},
        {8, K::Mix, "Parallel dry/wet", "linear", 0, 1, 1, 10, false},
        {9, K::DriveDb, "Drive", "dB", -24, 60, 0, 0, false},
        {9, K::Level, "Output gain", "linear", 0, 4, 1, 0, false},
        {10, K::Voices, "Voices", "voices", 1, 4, 3, 0, true},
        {10, K::LfoRateHz, "LFO rate", "Hz", 0.01, 16, 0.8, 0, false},
        {10, K::Depth, "Depth", "linear", 0, 1, 0.5, 0, false},
        {10, K::Spread, "Voice phase spread", "linear", 0, 1, 0.7, 0, false},
        {10, K::Mix, "Dry/wet", "linear", 0, 1, 0.35, 0, false},
        {10, K::BaseDelayMs, "Base delay", "ms", 1, 30, 14, 0, false},
        {10, K::MaxDepthMs, "Maximum excursion", "ms", 0, 12, 6, 0, false},
        {11, K::LfoRateHz, "LFO rate", "Hz", 0.01, 16, 0.3, 0, false},
        {11, K::Depth, "Depth", "linear", 0, 1, 0.8, 0, false},
        {11, K::Feedback, "Feedback", "linear", -0.95, 0.95, 0.5, 0, false},
        {11, K::Mix, "Dry/wet", "linear", 0, 1, 0.6, 0, false},
    };
    // The input node is listed although no row is meant for it, so its parameter list has to be
    // empty. The equalizer is a peak band because low-pass and high-pass bands have no gain row.
    const Kind kinds[] = {
        input(),
        gain(),
        Kind{Kind::Mixer{}},
        Kind{Kind::Equalizer{EqBandType::Peak}},
        echo(2000.0f),
        Kind{Kind::Reverb{}},
        Kind{Kind::StereoWidth{}},
        Kind{Kind::LinkedBusDynamics{}},
        Kind{Kind::Compressor{}},
        Kind{Kind::SoftClipper{SoftClipperMode::Tanh}},
        Kind{Kind::Chorus{}},
        phaser(6),
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(std::string(kind.name()));
        std::vector<SpecRow> expected;
        for (const SpecRow& row : rows) {
            if (row.tag == kind.tag()) {
                expected.push_back(row);
            }
        }
        const EffectParameterSpecList specs = kind.parameter_specs();
        // Has to stop the test when the sizes differ, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(specs.size(), expected.size());
        for (size_t i = 0; i < specs.size(); ++i) {
            const EffectParameterSpec& spec = specs[i];
            const SpecRow& row = expected[i];
            EXPECT_EQ(spec.key, row.key) << i;
            EXPECT_EQ(spec.label, row.label);
            EXPECT_EQ(spec.unit, row.unit);
            EXPECT_EQ(spec.minimum, row.minimum) << spec.label;
            EXPECT_EQ(spec.maximum, row.maximum) << spec.label;
            EXPECT_EQ(spec.default_value, row.default_value) << spec.label;
            EXPECT_EQ(spec.smoothing_ms, row.smoothing_ms) << spec.label;
            EXPECT_EQ(spec.integer, row.integer) << spec.label;
        }
    }
}

TEST(EffectParameterSpec, EchoAndEqualizerRowsDependOnTheKindsField) {
    const auto short_echo = echo(100.0f).parameter_specs();
    EXPECT_EQ(short_echo[0].key, K::DelayMs);
    EXPECT_EQ(short_echo[0].maximum, 100.0);
    // The usual default of 350 ms would lie outside a 100 ms echo, so the default is lowered to
    // the capacity. With 2000 ms of room it stays at 350.
    EXPECT_EQ(short_echo[0].default_value, 100.0);
    EXPECT_EQ(echo(2000.0f).parameter_specs()[0].default_value, 350.0);
    for (const EqBandType mode : {EqBandType::Lowpass, EqBandType::Highpass}) {
        const auto specs = Kind{Kind::Equalizer{mode}}.parameter_specs();
        // With the gain row gone, Q moves up from index 2 to index 1. Code that wants a certain
        // key should look it up with find, which gives null for a key the kind does not have.
        ASSERT_EQ(specs.size(), 2u);
        EXPECT_EQ(specs[0].key, K::Frequency);
        EXPECT_EQ(specs[1].key, K::Q);
        EXPECT_EQ(specs.find(K::GainDb), nullptr);
    }
    EXPECT_EQ(Kind{Kind::Equalizer{EqBandType::HighShelf}}.parameter_specs().size(), 3u);
}

TEST(EffectParameterSpec, AdaptsToTheSampleRate) {
    const auto eq = Kind{Kind::Equalizer{EqBandType::Peak}}.parameter_specs();
    const auto echo_specs = echo(1000.0f).parameter_specs();
    // These references point into the two lists above, which therefore need names that live to the
    // end of the test.
    const EffectParameterSpec& frequency = eq[0];
    const EffectParameterSpec& damping = *echo_specs.find(K::DampingHz);
    const EffectParameterSpec& delay = *echo_specs.find(K::DelayMs);

    // The highest frequency is 0.45 times the sample rate: 8000 gives 3600, 44100 gives 19845, and
    // 384000 gives 172800, the maximum in the table.
    EXPECT_EQ(frequency.for_sample_rate(8000.0f)->maximum, 3600.0);
    EXPECT_EQ(damping.for_sample_rate(8000.0f)->maximum, 3600.0);
    EXPECT_EQ(damping.for_sample_rate(8000.0f)->default_value, 3600.0); // 4500 narrowed
    EXPECT_EQ(frequency.for_sample_rate(384000.0f)->maximum, 172800.0);
    EXPECT_EQ(frequency.for_sample_rate(44100.0f)->maximum, 19845.0);
    // The table allows a delay of 0, but the adapted minimum is one sample: 1000 / 8000 = 0.125
    // ms. It shrinks as the rate grows.
    EXPECT_EQ(delay.for_sample_rate(8000.0f)->minimum, 0.125);
    EXPECT_EQ(delay.for_sample_rate(384000.0f)->minimum, 1000.0 / 384000.0);
    // Other keys are left as they are.
    EXPECT_EQ(eq[2].for_sample_rate(8000.0f), eq[2]);

    // The first two lie just outside the accepted range. Near 384000 floats are 1/32 apart, so
    // 384000.1f is stored as 384000.09375 and is still above the limit.
    for (const float rate : {7999.9f, 384000.1f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 0.0f, -48000.0f}) {
        const auto adapted = frequency.for_sample_rate(rate);
        ASSERT_FALSE(adapted.has_value()) << rate;
        EXPECT_EQ(adapted.error().message(), "effect graph sample rate must be finite8..=384kHz");
        // Resolving a value adapts the range to the rate as well, so a perfectly good 440 Hz is
        // refused along with the rate.
        EXPECT_FALSE(frequency.resolve(1, K::Frequency, 440.0, rate).has_value());
    }
    // A range that cannot hold is refused rather than used.
    EffectParameterSpec broken = frequency;
    broken.maximum = INF;
    // Q is a key that the sample rate leaves alone, so the infinite maximum reaches the range
    // check as it is. A frequency key has its maximum tied to the rate.
    broken.key = K::Q;
    EXPECT_EQ(broken.for_sample_rate(48000.0f).error().message(),
              invalid("invalid physical parameter range"));
    const auto tiny_echo = echo(0.1f).parameter_specs(); // below one sample at 8000 Hz
    // The minimum rises to 0.125 ms while the maximum stays at 0.1 ms, which leaves an empty
    // range.
    EXPECT_EQ(tiny_echo[0].for_sample_rate(8000.0f).error().message(),
              invalid("invalid physical parameter range"));
}

TEST(EffectParameterSpec, ResolveClampsAndRounds) {
    const auto chorus = Kind{Kind::Chorus{}}.parameter_specs();
    const EffectParameterSpec& voices = *chorus.find(K::Voices);
    struct Case {
        double value;
        double expected;
    };
    // Voices run from 1 to 4 in whole steps. A half rounds away from zero, so 2.5 becomes 3 and
    // not the even 2; 9 is clamped to 4; and -1e300, which no built-in integer type could hold,
    // still ends at 1.
    for (const Case c : {Case{2.6, 3.0}, Case{0.5, 1.0}, Case{2.5, 3.0}, Case{1.49, 1.0},
                         Case{9.0, 4.0}, Case{-1e300, 1.0}}) {
        EXPECT_EQ(voices.resolve(7, K::Voices, c.value, 48000.0f).value(), c.expected) << c.value;
    }
    const auto eq = Kind{Kind::Equalizer{EqBandType::Peak}}.parameter_specs();
    // The clamp uses the range adapted to 44100 Hz, so 20000 comes down to 19845 although the
    // table itself allows 172800.
    EXPECT_EQ(eq[0].resolve(7, K::Frequency, 20000.0, 44100.0f).value(), 19845.0);
    EXPECT_EQ(eq[1].resolve(7, K::GainDb, -3.25, 44100.0f).value(), -3.25); // not rounded
    // Infinities are refused like NaN and not clamped to the nearer end, so a broken value cannot
    // pass for an extreme setting.
    for (const double bad : {NaN, INF, -INF}) {
        EXPECT_EQ(voices.resolve(7, K::Voices, bad, 48000.0f).error().message(),
                  "invalid effect graph: non-finite physical effect parameter");
    }
}

TEST(EffectNodeDocument, BuildersAppendAndReplace) {
    const EffectNodeDocument built = node(4, gain())
                                         .with_parameter(K::Level, 0.5)
                                         .with_input(1, 2.0)
                                         .with_parameter(K::Level, 0.75)
                                         .with_input(1, -1.0)
                                         .with_parameter(K::Pan, 9.0); // unchecked here
    // Three calls leave two parameters, because setting a key again replaces its value: level ends
    // at 0.75. Connections are appended instead, so the two from node 1 both stay, in the order
    // they were added.
    ASSERT_EQ(built.parameters.size(), 2u);
    EXPECT_EQ(built.parameters.at(K::Level), 0.75);
    EXPECT_EQ(built.parameters.at(K::Pan), 9.0);
    EXPECT_EQ(built.inputs, (std::vector<EffectConnection>{{1, 2.0}, {1, -1.0}}));
}

TEST(EffectNodeDocument, EqualityComparesFieldsAsFloatingPoint) {
    EXPECT_EQ(node(1, echo(100.0f)), node(1, echo(100.0f)));
    // NaN is unequal to itself, so a document that holds one differs even from an identical copy.
    // Comparing raw bytes would give the opposite answer here, and would also tell -0.0 from 0.0
    // further down.
    EXPECT_NE(node(1, echo(NAN)), node(1, echo(NAN)));
    EXPECT_NE(node(1, echo(100.0f)), node(2, echo(100.0f)));
    EXPECT_NE(node(1, Kind{Kind::Equalizer{EqBandType::Peak}}),
              node(1, Kind{Kind::Equalizer{EqBandType::Lowpass}}));
    EXPECT_NE(node(1, phaser(4)), node(1, phaser(5)));
    EXPECT_EQ(node(1, gain()).with_parameter(K::Level, -0.0),
              node(1, gain()).with_parameter(K::Level, 0.0));
    EXPECT_NE(node(1, gain()).with_parameter(K::Level, NaN),
              node(1, gain()).with_parameter(K::Level, NaN));
    EXPECT_NE(node(1, gain()).with_input(0, NaN), node(1, gain()).with_input(0, NaN));
    EXPECT_NE(node(1, gain()), node(1, Kind{Kind::Mixer{}}));
}

// Each row is one document and the text of its first error ("ok" when it compiles).
struct CompileCase {
    const char* name;
    EffectGraphDocument document;
    std::string expected;
};

TEST(CompileGraph, RulesAndTheirTexts) {
    // The input and 64 gains make 65 nodes, one above the limit. The shorter list drops the last
    // gain. Both use the input as output, so the gains lead nowhere and are still counted and
    // accepted.
    std::vector<EffectNodeDocument> sixty_five{node(0, input())};
    for (uint32_t id = 1; id < 65; ++id) {
        sixty_five.push_back(node(id, gain()).with_input(0, 1.0));
    }
    std::vector<EffectNodeDocument> sixty_four(sixty_five.begin(), sixty_five.end() - 1);

    // Connections spread over several nodes: 4 nodes x 64 (+1 for the limit case).
    const auto with_connections = [](size_t total) {
        std::vector<EffectNodeDocument> nodes{node(0, input())};
        for (uint32_t id = 1; id <= 4; ++id) {
            EffectNodeDocument mixer = node(id, Kind{Kind::Mixer{}});
            for (size_t c = 0; c < 64; ++c) {
                mixer = std::move(mixer).with_input(0, 0.5);
            }
            nodes.push_back(std::move(mixer));
        }
        // The four mixers already hold 256 connections, so a total of 256 adds nothing and 257
        // puts one more on the last mixer. That one comes from node 1, which has no link back, so
        // the limit is the one rule broken.
        for (size_t c = 256; c < total; ++c) {
            nodes.back() = std::move(nodes.back()).with_input(1, 0.5);
        }
        return graph(1, std::move(nodes), 4);
    };

    // Many rows sit in pairs on either side of a limit. The gain 4.0000001 would round to 4 as a
    // float, so refusing it takes a double. Half a ping-pong or 2.5 voices lies within its range
    // but is refused for not being whole, where resolve would have rounded it. A frequency of
    // 100000 passes because no sample rate is known here, only the table. In the key-order row Q
    // is added first, yet the level of 10 is reported, so parameters are checked by key and not by
    // insertion.
    const std::vector<CompileCase> cases{
        {"only the input node", graph(1, {node(0, input())}, 0), "ok"},
        {"schema 0 before the empty list", graph(0, {}, 0), SCHEMA},
        {"schema 4", graph(4, {node(0, input())}, 0), SCHEMA},
        {"no nodes", graph(1, {}, 0), LIMIT},
        {"65 nodes", graph(1, sixty_five, 0), LIMIT},
        {"64 nodes", graph(1, sixty_four, 0), "ok"},
        {"compressor in schema 2", single(Kind{Kind::Compressor{}}, 2), SCHEMA},
        {"compressor in schema 3", single(Kind{Kind::Compressor{}}, 3), "ok"},
        {"chorus in schema 1", single(Kind{Kind::Chorus{}}, 1), SCHEMA},
        {"stereo width in schema 2", single(Kind{Kind::StereoWidth{}}, 2), "ok"},
        {"echo capacity 0.5", single(echo(0.5f)), invalid("echo capacity must be1..=5000ms")},
        {"echo capacity 5000.5", single(echo(5000.5f)), invalid("echo capacity must be1..=5000ms")},
        {"echo capacity NaN", single(echo(NAN)), invalid("echo capacity must be1..=5000ms")},
        {"echo capacity infinite", single(echo(INFINITY)),
         invalid("echo capacity must be1..=5000ms")},
        {"echo capacity 1", single(echo(1.0f)), "ok"},
        {"echo capacity 5000", single(echo(5000.0f)), "ok"},
        {"phaser 1 stage", single(phaser(1)), invalid("phaser stages must be 2..=12")},
        {"phaser 13 stages", single(phaser(13)), invalid("phaser stages must be 2..=12")},
        {"phaser 2 stages", single(phaser(2)), "ok"},
        {"phaser 12 stages", single(phaser(12)), "ok"},
        {"gain carrying q",
         graph(3, {node(0, input()), node(1, gain()).with_input(0, 1).with_parameter(K::Q, 1)}, 1),
         invalid("parameter does not belong to node")},
        {"lowpass carrying gain_db",
         graph(3,
               {node(0, input()), node(1, Kind{Kind::Equalizer{EqBandType::Lowpass}})
                                      .with_input(0, 1)
                                      .with_parameter(K::GainDb, 0)},
               1),
         invalid("parameter does not belong to node")},
        {"echo delay beyond its capacity",
         graph(3,
               {node(0, input()),
                node(1, echo(100.0f)).with_input(0, 1).with_parameter(K::DelayMs, 100.5)},
               1),
         invalid("physical parameter outside domain")},
        {"echo delay at its capacity",
         graph(3,
               {node(0, input()),
                node(1, echo(100.0f)).with_input(0, 1).with_parameter(K::DelayMs, 100.0)},
               1),
         "ok"},
        {"ping_pong 0.5",
         graph(3,
               {node(0, input()),
                node(1, echo(100.0f)).with_input(0, 1).with_parameter(K::PingPong, 0.5)},
               1),
         invalid("physical parameter outside domain")},
        {"voices 2.5",
         graph(3,
               {node(0, input()),
                node(1, Kind{Kind::Chorus{}}).with_input(0, 1).with_parameter(K::Voices, 2.5)},
               1),
         invalid("physical parameter outside domain")},
        {"non-finite parameter",
         graph(3, {node(0, input()), node(1, gain()).with_input(0, 1).with_parameter(K::Pan, NaN)},
               1),
         invalid("physical parameter outside domain")},
        {"frequency above a real rate but within the table",
         graph(3,
               {node(0, input()), node(1, Kind{Kind::Equalizer{EqBandType::Peak}})
                                      .with_input(0, 1)
                                      .with_parameter(K::Frequency, 100000)},
               1),
         "ok"},
        {"key order decides: level before q",
         graph(3,
               {node(0, input()),
                node(1, gain()).with_input(0, 1).with_parameter(K::Q, 1).with_parameter(K::Level,
                                                                                        10)},
               1),
         invalid("physical parameter outside domain")},
        {"input with a connection", graph(1, {node(0, input()).with_input(0, 1.0)}, 0),
         invalid("input node cannot receive connections")},
        {"two inputs", graph(1, {node(0, input()), node(1, input())}, 0),
         invalid("graph requires exactly one stereo input")},
        {"no input", graph(1, {node(0, gain())}, 0),
         invalid("graph requires exactly one stereo input")},
        {"256 connections", with_connections(256), "ok"},
        {"257 connections", with_connections(257), LIMIT},
        {"unknown output", graph(1, {node(0, input())}, 1), invalid("unknown output identity")},
        {"gain -4 and 4",
         graph(1, {node(0, input()), node(1, gain()).with_input(0, -4.0).with_input(0, 4.0)}, 1),
         "ok"},
        {"gain 4.0000001",
         graph(1, {node(0, input()), node(1, gain()).with_input(0, 4.0000001)}, 1),
         invalid("connection gain outside-4..=4")},
        {"gain infinite", graph(1, {node(0, input()), node(1, gain()).with_input(0, -INF)}, 1),
         invalid("connection gain outside-4..=4")},
        {"gain NaN", graph(1, {node(0, input()), node(1, gain()).with_input(0, NaN)}, 1),
         invalid("connection gain outside-4..=4")},
        {"unknown source", graph(1, {node(0, input()), node(1, gain()).with_input(2, 1.0)}, 1),
         invalid("unknown connection source")},
        {"two nodes feeding each other",
         graph(1,
               {node(0, input()), node(1, gain()).with_input(2, 1.0),
                node(2, gain()).with_input(1, 1.0)},
               2),
         invalid("graph contains a cycle")},
        {"a node feeding itself",
         graph(1, {node(0, input()), node(1, gain()).with_input(0, 1.0).with_input(1, 0.5)}, 1),
         invalid("graph contains a cycle")},
        // Precedence: the first failing rule decides.
        {"duplicate id before unknown output", graph(1, {node(0, input()), node(0, gain())}, 99),
         invalid("duplicate node identity")},
        {"schema of a later node before the input count",
         graph(1, {node(5, gain()), node(6, Kind{Kind::Chorus{}})}, 5), SCHEMA},
        {"parameters before connections to an input",
         graph(1, {node(0, input()).with_input(0, 1).with_parameter(K::Level, 1)}, 0),
         invalid("parameter does not belong to node")},
        {"input count before output", graph(1, {node(0, gain())}, 7),
         invalid("graph requires exactly one stereo input")},
        {"output before gains", graph(1, {node(0, input()), node(1, gain()).with_input(0, NaN)}, 7),
         invalid("unknown output identity")},
        {"gains and sources in document order",
         graph(1,
               {node(0, input()), node(1, gain()).with_input(9, 1.0),
                node(2, gain()).with_input(0, 5.0)},
               1),
         invalid("unknown connection source")},
        {"sources before the cycle",
         graph(1,
               {node(0, input()), node(1, gain()).with_input(1, 1.0),
                node(2, gain()).with_input(3, 1.0)},
               1),
         invalid("unknown connection source")},
    };
    // The precedence rows give the order of the checks: a node's schema and parameters come before
    // the count of inputs, then the output, then gains and sources node by node, and cycles last.
    // A new rule placed elsewhere in that order changes which text a document with two faults
    // gets.
    for (const CompileCase& c : cases) {
        EXPECT_EQ(error_text(compile::compile_graph(c.document)), c.expected) << c.name;
        // Validation must accept exactly the documents that compile. Its error text is not
        // compared here.
        EXPECT_EQ(c.document.validate().has_value(), c.expected == "ok") << c.name;
    }
}

TEST(CompileGraph, OnlyTheInputNode) {
    const auto compiled = compile::compile_graph(graph(1, {node(42, input())}, 42));
    ASSERT_TRUE(compiled.has_value());
    // The order holds positions in the document's node list and not ids, so node 42 appears as 0.
    // The output below is a position as well.
    EXPECT_EQ(compiled->order, std::vector<size_t>{0});
    ASSERT_EQ(compiled->inputs.size(), 1u);
    EXPECT_TRUE(compiled->inputs[0].empty());
    EXPECT_EQ(compiled->output, 0u);
}

TEST(CompileGraph, ReadyNodesGoBySmallestId) {
    // Ids 9 (input), 7 and 3 in that document order, both fed by 9.
    const auto compiled = compile::compile_graph(graph(
        1,
        {node(9, input()), node(7, gain()).with_input(9, 1.0), node(3, gain()).with_input(9, 0.5)},
        7));
    ASSERT_TRUE(compiled.has_value());
    // Both gains are ready once the input is done, and the smaller id goes first although it
    // stands later in the document. Node 3 does not feed the output and is ordered all the same.
    EXPECT_EQ(compiled->order, (std::vector<size_t>{0, 2, 1})); // ids 9, 3, 7
    EXPECT_EQ(compiled->output, 1u);
    // The input lists are indexed by position in the document, not by place in the processing
    // order: entry 1 belongs to id 7 and entry 2 to id 3.
    EXPECT_EQ(compiled->inputs[1], (std::vector<ResolvedConnection>{{0, 1.0}}));
    EXPECT_EQ(compiled->inputs[2], (std::vector<ResolvedConnection>{{0, 0.5}}));
}

TEST(CompileGraph, OrdersChainsAndRepeatedSourcesAsUnsignedIds) {
    // A mixer (id 1) takes node 0xFFFFFFF0 twice and the input once; the high id sorts
    // last among ready nodes, and two connections from one source count twice.
    const auto compiled =
        compile::compile_graph(graph(1,
                                     {node(1, Kind{Kind::Mixer{}})
                                          .with_input(0xFFFFFFF0u, 1.0)
                                          .with_input(5, 1.0)
                                          .with_input(0xFFFFFFF0u, -1.0),
                                      node(0xFFFFFFF0u, gain()).with_input(5, 1.0),
                                      node(5, input()), node(2, gain()).with_input(5, 1.0)},
                                     1));
    ASSERT_TRUE(compiled.has_value());
    // Id 1 is the smallest but goes last, as it waits for all three of its connections. Read as a
    // signed number 0xFFFFFFF0 would be -16 and would run ahead of id 2.
    EXPECT_EQ(compiled->order, (std::vector<size_t>{2, 3, 1, 0})); // ids 5, 2, 0xFFFFFFF0, 1
    // The connections keep the order of the document, and the two from one source are not merged,
    // even though their gains of 1 and -1 cancel out.
    EXPECT_EQ(compiled->inputs[0],
              (std::vector<ResolvedConnection>{{1, 1.0}, {2, 1.0}, {1, -1.0}}));
}

// Random documents, valid and not: a valid skeleton (acyclic, in-range values) with a few
// random faults mixed in. The compile answers every one with a result or an error, and a
// compiled result is a consistent processing order.
TEST(CompileGraph, RandomDocumentsNeverBreakIt) {
    fx_core_test::RandomDocuments documents(7);
    size_t compiled_count = 0;
    size_t refused_count = 0;
    for (int round = 0; round < 4000; ++round) {
        const EffectGraphDocument document = documents.next();
        const auto compiled = compile::compile_graph(document);
        if (!compiled) {
            // A refusal is a proper outcome here; all that is asked of it is a text.
            ++refused_count;
            EXPECT_FALSE(compiled.error().message().empty());
            continue;
        }
        ++compiled_count;
        const size_t n = document.nodes.size();
        ASSERT_EQ(compiled->order.size(), n);
        ASSERT_EQ(compiled->inputs.size(), n);
        ASSERT_LT(compiled->output, n);
        EXPECT_EQ(document.nodes[compiled->output].id, document.output);
        // No valid position equals n, so n marks a node as not placed yet. The order has n
        // entries, each below n, and none may be placed twice, so together the checks prove that
        // every node appears exactly once.
        std::vector<size_t> position(n, n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_LT(compiled->order[i], n);
            ASSERT_EQ(position[compiled->order[i]], n) << "a node is ordered twice";
            position[compiled->order[i]] = i;
        }
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(compiled->inputs[j].size(), document.nodes[j].inputs.size());
            for (const ResolvedConnection& c : compiled->inputs[j]) {
                // The strict comparison also rules out a node that feeds itself, since its two
                // positions would be equal.
                ASSERT_LT(position[c.source], position[j]) << "a source after its consumer";
            }
        }
        for (const float rate : {8000.0f, 48000.0f, 384000.0f}) {
            // The compile knows no sample rate, so a graph that compiled may still need too much
            // history at a given one. That is the one error allowed here, and the rates include
            // both ends of the accepted range.
            const auto history = document.history_bytes(rate);
            ASSERT_TRUE(history.has_value() ||
                        history.error() == EffectGraphError{EffectGraphError::Limit{}});
        }
    }
    // These floors keep the test honest about its input: if nearly all documents were refused, or
    // nearly none, one half of the loop would hardly be tried.
    EXPECT_GT(compiled_count, 1000u);
    EXPECT_GT(refused_count, 200u);
}

// History bytes

TEST(HistoryBytes, PerKindTable) {
    struct Case {
        Kind kind;
        float rate;
        uint64_t bytes;
    };
    // The larger echo sizes fit two channels of four-byte samples with four extra samples each:
    // 5000 ms at 48 kHz is 240000 samples, and (240000 + 4) * 8 = 1920032. The same sum gives 96
    // for 1 ms at 8000 Hz, so the shortest ring is not sized by it alone. Both phaser rows come to
    // 32 bytes a stage although their rates differ.
    const Case cases[] = {
        {echo(1.0f), 8000.0f, 128},
        {echo(1.0f), 48000.0f, 416},
        {echo(5000.0f), 48000.0f, 1920032},
        {echo(5000.0f), 384000.0f, 15360032},
        {Kind{Kind::Chorus{}}, 48000.0f, 23104},
        {Kind{Kind::Chorus{}}, 44100.0f, 21232},
        {phaser(12), 48000.0f, 384},
        {phaser(2), 8000.0f, 64},
        {Kind{Kind::Reverb{}}, 48000.0f, 113388},
        {gain(), 48000.0f, 0},
        {Kind{Kind::Mixer{}}, 48000.0f, 0},
        {Kind{Kind::Equalizer{EqBandType::Peak}}, 48000.0f, 0},
        {Kind{Kind::StereoWidth{}}, 48000.0f, 0},
        {Kind{Kind::LinkedBusDynamics{}}, 48000.0f, 0},
        {Kind{Kind::Compressor{}}, 48000.0f, 0},
        {Kind{Kind::SoftClipper{SoftClipperMode::Hard}}, 48000.0f, 0},
    };
    for (const Case& c : cases) {
        // The input node that is wrapped around each kind adds no bytes, as the rows of 0 show, so
        // the total is that of the kind alone.
        const auto bytes = single(c.kind).history_bytes(c.rate);
        ASSERT_TRUE(bytes.has_value()) << c.kind.name();
        EXPECT_EQ(*bytes, c.bytes) << c.kind.name() << " at " << c.rate;
    }
}

TEST(HistoryBytes, GraphLimitAndRate) {
    std::vector<EffectNodeDocument> nodes{node(0, input())};
    for (uint32_t id = 1; id <= 4; ++id) {
        // The echoes all hang off the input, and the input is the output, so none of them is
        // heard. Their history counts towards the limit regardless.
        nodes.push_back(node(id, echo(5000.0f)).with_input(0, 1.0));
    }
    // Four times 15360032 still fits. The fifth echo brings the sum to 76800160, which does not.
    EXPECT_EQ(graph(1, nodes, 0).history_bytes(384000.0f).value(), 61440128u);
    nodes.push_back(node(5, echo(5000.0f)).with_input(0, 1.0));
    EXPECT_EQ(graph(1, nodes, 0).history_bytes(384000.0f).error(),
              EffectGraphError{EffectGraphError::Limit{}});
    // The same five echoes fit at 48 kHz, so the limit is a matter of the document and the rate
    // together.
    EXPECT_EQ(graph(1, nodes, 0).history_bytes(48000.0f).value(), 5u * 1920032u);

    for (const float rate : {7999.0f, 384001.0f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(single(gain()).history_bytes(rate).error().message(),
                  "effect graph sample rate must be finite8..=384kHz");
    }
    // Phaser stages are checked here too, for documents built without the compile.
    EXPECT_EQ(single(phaser(13)).history_bytes(48000.0f).error().message(),
              "synthesis storage does not match a valid construction shape");
}

// Bus sets

namespace {

EffectBus bus(EffectBusTarget target, EffectGraphDocument document) {
    return EffectBus{target, std::move(document)};
}

// As many nodes as one graph may have, for reaching the node total of a whole set with few buses.
// Gains keep no history, so that limit stays out of the way.
EffectGraphDocument sixty_four_nodes() {
    std::vector<EffectNodeDocument> nodes{node(0, input())};
    for (uint32_t id = 1; id < 64; ++id) {
        nodes.push_back(node(id, gain()).with_input(0, 1.0));
    }
    return graph(1, std::move(nodes), 0);
}

// Three 5000 ms echoes plus one of 1383 ms at 384 kHz: just under 48 MiB.
EffectGraphDocument forty_eight_mebibytes() {
    // By the echo sizes in the table above, three times 15360032 plus 4248608 makes 50328704
    // bytes, against 50331648 for 48 MiB.
    std::vector<EffectNodeDocument> nodes{node(0, input())};
    for (uint32_t id = 1; id <= 3; ++id) {
        nodes.push_back(node(id, echo(5000.0f)).with_input(0, 1.0));
    }
    nodes.push_back(node(4, echo(1383.0f)).with_input(0, 1.0));
    return graph(1, std::move(nodes), 0);
}

} // namespace

TEST(EffectBusSet, TargetsOrderMasterFirst) {
    EXPECT_LT(EffectBusTarget::master(), EffectBusTarget::track_bus(0));
    EXPECT_LT(EffectBusTarget::track_bus(3), EffectBusTarget::track_bus(4));
    EXPECT_EQ(EffectBusTarget::track_bus(3), EffectBusTarget::track_bus(3));
    // The index means nothing for the master, so any number in it compares equal.
    EXPECT_EQ(EffectBusTarget::master(), (EffectBusTarget{EffectBusKind::Master, 9}));
}

TEST(EffectBusSet, MasterOnlyElidesTheIdentityGraph) {
    EXPECT_TRUE(EffectBusesDocument::master_only(identity_graph()).buses.empty());
    EXPECT_TRUE(EffectBusesDocument::master_only(graph(1, {node(0, input())}, 0)).buses.empty());
    // Each of these differs from the identity graph in one respect and must be kept. The
    // comparison is on the document and not on what it does: a lone input with id 5 is kept too.
    // The last one would not compile, as an input takes no parameters, which shows that
    // master_only does not validate.
    const EffectGraphDocument others[] = {
        graph(2, {node(0, input())}, 0),
        graph(1, {node(5, input())}, 5),
        graph(1, {node(0, input()), node(1, gain()).with_input(0, 1.0)}, 0),
        graph(1, {node(0, input()).with_parameter(K::Level, 1.0)}, 0),
    };
    for (const EffectGraphDocument& other : others) {
        const EffectBusesDocument set = EffectBusesDocument::master_only(other);
        ASSERT_EQ(set.buses.size(), 1u);
        EXPECT_EQ(set.buses[0].bus, EffectBusTarget::master());
        EXPECT_EQ(set.buses[0].graph, other);
    }
}

TEST(EffectBusSet, ValidationTable) {
    struct Case {
        const char* name;
        std::vector<EffectBus> buses;
        uint32_t tracks;
        std::string expected; // "ok" or the error text
    };
    const auto id = identity_graph();
    // One master and 256 tracks make 257 buses, which is every target there is, because a track
    // index is a uint8_t.
    std::vector<EffectBus> many{bus(EffectBusTarget::master(), id)};
    for (uint32_t t = 0; t < 256; ++t) {
        many.push_back(bus(EffectBusTarget::track_bus(static_cast<uint8_t>(t)), id));
    }
    std::vector<EffectBus> too_many = many;
    // This bus is a second master and has an unsupported schema, and its row allows no tracks at
    // all. The count of buses has to be refused before any of that is looked at.
    too_many.push_back(bus(EffectBusTarget::master(), graph(0, {}, 0)));
    // Sixteen graphs of 64 nodes come to 1024, which is accepted; one more makes 1088. The
    // seventeenth goes on track 15, a valid one of 16, so nothing but the node total can be at
    // fault.
    std::vector<EffectBus> sixteen_big{bus(EffectBusTarget::master(), sixty_four_nodes())};
    for (uint8_t t = 0; t < 15; ++t) {
        sixteen_big.push_back(bus(EffectBusTarget::track_bus(t), sixty_four_nodes()));
    }
    std::vector<EffectBus> seventeen_big = sixteen_big;
    seventeen_big.push_back(bus(EffectBusTarget::track_bus(15), sixty_four_nodes()));

    const std::vector<Case> cases{
        {"empty", {}, 0, "ok"},
        {"257 buses", many, 256, "ok"},
        {"258 buses before anything else", too_many, 0, LIMIT},
        {"two masters",
         {bus(EffectBusTarget::master(), id), bus(EffectBusTarget::master(), id)},
         4,
         invalid("duplicate effect bus")},
        {"track 3 twice",
         {bus(EffectBusTarget::track_bus(3), id), bus(EffectBusTarget::track_bus(3), id)},
         4,
         invalid("duplicate effect bus")},
        {"track 3 and master",
         {bus(EffectBusTarget::track_bus(3), id), bus(EffectBusTarget::master(), id)},
         4,
         "ok"},
        {"track 4 of 4",
         {bus(EffectBusTarget::track_bus(4), id)},
         4,
         invalid("unknown effect track")},
        {"any track of none",
         {bus(EffectBusTarget::track_bus(0), id)},
         0,
         invalid("unknown effect track")},
        {"sixteen graphs of 64 nodes", sixteen_big, 16, "ok"},
        {"seventeen graphs of 64 nodes", seventeen_big, 16, LIMIT},
        {"a graph's own error",
         {bus(EffectBusTarget::master(),
              graph(1, {node(0, input()), node(1, gain()).with_input(1, 1.0)}, 1))},
         0,
         invalid("graph contains a cycle")},
        {"duplicate before the graph's error",
         {bus(EffectBusTarget::master(), id), bus(EffectBusTarget::master(), graph(0, {}, 0))},
         0,
         invalid("duplicate effect bus")},
    };
    for (const Case& c : cases) {
        EffectBusesDocument set{c.buses};
        // The bindings are checked without a sample rate. The full validation below takes one, and
        // must refuse the same sets for the same reasons; none of these graphs needs history, so
        // the rate adds no error of its own.
        const auto bindings = set.validate_bindings(c.tracks);
        EXPECT_EQ(bindings ? std::string("ok") : bindings.error().message(), c.expected) << c.name;
        const auto total = set.validate(48000.0f, c.tracks);
        EXPECT_EQ(total ? std::string("ok") : total.error().message(), c.expected) << c.name;
    }
    // A set without buses is valid and needs no bytes.
    EXPECT_EQ(EffectBusesDocument{}.validate(48000.0f, 0).value(), 0u);
}

TEST(EffectBusSet, HistoryTotalIsCapped) {
    const EffectGraphDocument big = forty_eight_mebibytes();
    const uint64_t one = big.history_bytes(384000.0f).value();
    // The rest of the test leans on these two bounds: a pair of such graphs stays below 96 MiB,
    // and three come to more than 141 MiB.
    EXPECT_GT(one, 0x2F00000u); // more than 47 MiB
    EXPECT_LT(one, 0x3000000u); // less than 48 MiB
    EffectBusesDocument set{
        {bus(EffectBusTarget::master(), big), bus(EffectBusTarget::track_bus(0), big)}};
    EXPECT_EQ(set.validate(384000.0f, 2).value(), 2 * one);
    set.buses.push_back(bus(EffectBusTarget::track_bus(1), big));
    // The third bus is in order by itself, since track 1 exists when there are two. The refusal
    // that follows can therefore come only from the sum of the history.
    EXPECT_TRUE(set.validate_bindings(2).has_value());
    EXPECT_EQ(set.validate(384000.0f, 2).error(), EffectGraphError{EffectGraphError::Limit{}});
    // At 48 kHz the echo lines are about an eighth as long, so the same three buses fit. The
    // returned total is the plain sum over the graphs.
    EXPECT_EQ(set.validate(48000.0f, 2).value(), 3 * big.history_bytes(48000.0f).value());
    EXPECT_EQ(set.validate(1000.0f, 2).error().message(),
              "effect graph sample rate must be finite8..=384kHz");
}

TEST(EffectGraphDocument, NamesOfKindsKeysAndModes) {
    EXPECT_EQ(key_name(K::Level), "level");
    EXPECT_EQ(key_name(K::CompressorEnabled), "compressor_enabled");
    EXPECT_EQ(key_name(K::MaxDepthMs), "max_depth_ms");
    // A value that is no named key gives an empty string and not an error, so a caller has to
    // check for that.
    EXPECT_EQ(key_name(static_cast<K>(31)), "");
    EXPECT_EQ(input().name(), "input");
    EXPECT_EQ(Kind{Kind::LinkedBusDynamics{}}.name(), "linked_bus_dynamics");
    EXPECT_EQ(phaser(4).name(), "phaser");
    // The tag is a fixed number that the table of parameter rows relies on as well, so renumbering
    // the kinds breaks both.
    EXPECT_EQ(phaser(4).tag(), 11);
    EXPECT_EQ(Kind{Kind::Compressor{}}.tag(), 8);
    EXPECT_EQ(band_type_name(EqBandType::LowShelf), "low_shelf");
    EXPECT_EQ(soft_clipper_mode_name(SoftClipperMode::Asymmetric), "asymmetric");
}

} // namespace graph_test
