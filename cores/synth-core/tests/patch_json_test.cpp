// The patch, tuning and effect-bus documents as canonical JSON: number and text forms, the
// pretty and compact layouts, member order and omissions, the writer's two failures, and the
// round trip through the test reader.
#include "fx_core/graph/buses.hpp"
#include "synth_core/modular/patch/effect_buses_json.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/testing/modular_documents.hpp"
#include "synth_core/testing/patch_json_reader.hpp"
#include "synth_core/voices/modular/patch/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace patch_json_test {

namespace {

using namespace synth_core::modular::patch;
namespace graph = fx_core::graph;
namespace voice = synth_core::voice;
using synth_core::testing::read_effect_buses_json;
using synth_core::testing::read_patch_json;
using synth_core::testing::read_tuning_json;

// JSON has no spelling for these values; the tests expect null for each of them, in both widths.
constexpr float NAN32 = std::numeric_limits<float>::quiet_NaN();
constexpr double NAN64 = std::numeric_limits<double>::quiet_NaN();
constexpr float INF32 = std::numeric_limits<float>::infinity();
constexpr double INF64 = std::numeric_limits<double>::infinity();

// One value written at the top level.
template <typename T> std::string written(T value) {
    // The overload is chosen by T, so a float is written as binary32 and not widened first;
    // written(0.1f) gives 0.1.
    std::string out;
    JsonWriter writer(out);
    writer.value(value);
    return out;
}

// Expects the write to succeed, so tests of refused values call the writer themselves.
template <typename T> std::string compact(const T& record) {
    std::string out;
    JsonWriter writer(out, JsonLayout::Compact);
    EXPECT_TRUE(write_json(record, writer).has_value());
    return out;
}

std::string patch_text(const PatchDocument& patch) {
    std::string out;
    // write_json appends to the text it is given. A failure is reported with the writer's message,
    // and the text is returned all the same.
    const auto result = patch.write_json(out);
    EXPECT_TRUE(result.has_value()) << (result ? "" : std::string(result.error().message()));
    return out;
}

// A missing file gives an empty text and no error, so a caller that needs the file has to check
// for that. Binary mode keeps the line ends as stored.
std::string file_text(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The index counts from zero while the written names count from one: PartialRatio with index 4
// becomes partial_ratio_5.
ParameterId key(ParameterTag tag, uint8_t index = 0) {
    return {tag, index};
}

// The small patch of the golden file: an oscillator into the output, one cable, a macro
// without routes and a fine tune of -0.0.
PatchDocument small_patch() {
    // Many tests start from a fresh copy of this patch and change one thing, so a change here also
    // changes the golden file and the fragments they look for.
    PatchDocument patch;
    patch.name = "Small";
    PatchNode oscillator;
    oscillator.id = NodeId{1};
    oscillator.kind = NodeKind::oscillator(Waveform::Saw);
    oscillator.parameters =
        Binary32Parameters{{key(ParameterTag::Ratio), 1.0f}, {key(ParameterTag::Level), 0.5f}};
    PatchNode output;
    output.id = NodeId{2};
    output.kind = NodeKind::output();
    patch.nodes = {oscillator, output};
    // From port 0 of the oscillator to port 0 of the output, with scale and offset left at their
    // defaults.
    patch.cables = {Cable{PortRef{NodeId{1}, 0}, PortRef{NodeId{2}, 0}}};
    patch.output = NodeId{2};
    Macro macro;
    macro.name = "Brightness";
    macro.value = ParameterValue::binary32(0.25f);
    patch.macros = {macro};
    // Equal to zero as a number but not in its bits, and the neutral test goes by bits. The tuning
    // controls therefore stay in the document.
    patch.tuning_controls.fine_cents = -0.0f;
    return patch;
}

// ---------------------------------------------------------------------------------------
// Numbers

TEST(JsonNumbers, WritesEachWidthAsItsShortestDigitsInTheFixedLayout) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The layout depends on the decimal exponent and on the width. Binary32 is written plainly
    // from -6 to 12 and binary64 from -5 to 15, so 0.000001 stays plain as a float and becomes
    // 1e-6 as a double. Plain numbers keep a decimal point, exponents have a sign when positive
    // and no leading zero, and 0.1f widened to double shows its extra digits.
    const Case cases[] = {
        // binary32, from the binary32 value itself
        {written(0.1f), "0.1"},
        {written(1e13f), "1e+13"},
        {written(1e12f), "1000000000000.0"},
        {written(0.000001f), "0.000001"},
        {written(1e-7f), "1e-7"},
        {written(16777216.0f), "16777216.0"},
        {written(123.456f), "123.456"},
        {written(-2.5f), "-2.5"},
        {written(1.5e-6f), "0.0000015"},
        {written(std::numeric_limits<float>::max()), "3.4028235e+38"},
        {written(std::numeric_limits<float>::denorm_min()), "1e-45"},
        {written(-std::numeric_limits<float>::min()), "-1.1754944e-38"},
        // binary64
        {written(1e13), "10000000000000.0"},
        {written(0.00001), "0.00001"},
        {written(0.000001), "1e-6"},
        {written(1e15), "1000000000000000.0"},
        {written(1e16), "1e+16"},
        {written(1.2345e16), "1.2345e+16"},
        {written(0.1), "0.1"},
        {written(static_cast<double>(0.1f)), "0.10000000149011612"},
        {written(386.3137), "386.3137"},
        {written(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {written(-std::numeric_limits<double>::max()), "-1.7976931348623157e+308"},
        // zeros and non-finite values
        {written(0.0f), "0.0"},
        {written(-0.0f), "-0.0"},
        {written(0.0), "0.0"},
        {written(-0.0), "-0.0"},
        {written(NAN32), "null"},
        {written(-NAN64), "null"},
        {written(INF32), "null"},
        {written(-INF32), "null"},
        {written(INF64), "null"},
        {written(-INF64), "null"},
        // integers and flags
        {written(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {written(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {written(uint8_t{255}), "255"},
        {written(uint16_t{65535}), "65535"},
        {written(uint32_t{0}), "0"},
        {written(true), "true"},
        {written(false), "false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

// Whether `text` is laid out as the rule says for its decimal exponent.
template <typename T> bool laid_out_by_rule(const std::string& text, int lowest, int highest) {
    // Large enough for the shortest scientific form of a double, which needs at most 24
    // characters: sign, 17 digits, point and an exponent such as e-308.
    char scientific[48];
    // Reads the number back and prints it in scientific form, so the exponent comes from the
    // standard library and not from the writer under test.
    const T value = [&] {
        T v{};
        std::from_chars(text.data(), text.data() + text.size(), v);
        return v;
    }();
    const auto end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                   std::chars_format::scientific);
    const std::string s(scientific, end.ptr);
    // Takes the text after the e; stoi accepts both +13 and -07.
    const int exponent = std::stoi(s.substr(s.find('e') + 1));
    const bool plain = text.find('e') == std::string::npos;
    // Plain form and an exponent within the range must go together. A plain text also needs its
    // decimal point, and the other form must not pad its exponent: e-7 is right, e-07 is not.
    return plain == (exponent >= lowest && exponent <= highest) &&
           (plain ? text.find('.') != std::string::npos
                  : text.find("e+0") == std::string::npos && text.find("e-0") == std::string::npos);
}

template <typename T, typename Bits>
void check_random_patterns(uint64_t seed, int lowest, int highest) {
    // A fixed seed makes a failing pattern come back in the next run.
    std::mt19937_64 random(seed);
    int checked = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        // Random bits, not random numbers, so that the exponents are spread over the whole range;
        // for binary32 the cast keeps the low 32 bits.
        auto bits = static_cast<Bits>(random());
        // Subnormals are rare among random patterns, so they are made on purpose at i = 1, 9, 17
        // and so on, and the extreme exponents at i = 5, 13, 21.
        if (i % 4 == 1) {
            // A subnormal or an extreme exponent on every fourth pattern.
            constexpr int mantissa_bits = std::numeric_limits<T>::digits - 1;
            // The shift by one clears the sign bit, and the two shifts by the mantissa width clear
            // the mantissa. For binary32 this leaves 0x7F800000.
            const Bits exponent_mask = static_cast<Bits>(~Bits{0} >> 1) >> mantissa_bits
                                                                               << mantissa_bits;
            // Clearing the exponent gives a subnormal or a zero. The other branch sets each
            // exponent bit but the lowest, so the exponent is the largest finite one or, if the
            // lowest bit was already set, that of infinity and NaN.
            bits = (i % 8 == 1) ? bits & ~exponent_mask
                                : bits | (exponent_mask - (Bits{1} << mantissa_bits));
        }
        const T value = std::bit_cast<T>(bits);
        std::string text;
        append_json_number(text, value);
        // Non-finite patterns have nothing to read back, so they are checked for null and not
        // counted.
        if (!std::isfinite(value)) {
            ASSERT_EQ(text, "null");
            continue;
        }
        T back{};
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        // The number must be read without error and to its very end; leftover characters would
        // mean a malformed text.
        ASSERT_TRUE(ec == std::errc() && ptr == text.data() + text.size()) << text;
        // Compared as bits, because -0.0 == 0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<Bits>(back), bits) << text;
        // The layout check prints the number once more, so it runs on one pattern in 64.
        if (i % 64 == 0 && value != 0) {
            ASSERT_TRUE(laid_out_by_rule<T>(text, lowest, highest)) << text;
        }
        ++checked;
    }
    // Guards against a loop that skips too much. About half of the 125,000 patterns with an
    // extreme exponent are not finite, plus a few random ones, which leaves roughly 934,000 for
    // binary32.
    EXPECT_GT(checked, 900'000);
}

TEST(JsonNumbers, RandomBinary32PatternsReadBackToTheSameBits) {
    // Plain layout from 1e-6 up to below 1e13.
    check_random_patterns<float, uint32_t>(32, -6, 12);
}

TEST(JsonNumbers, RandomBinary64PatternsReadBackToTheSameBits) {
    // Plain layout from 1e-5 up to below 1e16.
    check_random_patterns<double, uint64_t>(64, -5, 15);
}

// ---------------------------------------------------------------------------------------
// Texts

TEST(JsonStrings, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\x7f", "\"\x7f\""},
        {"\xce\xa9 and /", "\"\xce\xa9 and /\""},
        {"\xf0\x9f\x8e\xb9", "\"\xf0\x9f\x8e\xb9\""},
        {"", R"("")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(written(std::string_view(text)), expected);
    }
}

// Text is checked before it reaches the output. A failed write leaves the caller's buffer as it
// was, even when earlier members had already been written.
TEST(JsonStrings, RefusesTextThatIsNotUtf8AndLeavesTheBufferAsItWas) {
    // In order: a byte that UTF-8 does not use, a two-byte sequence cut short, an overlong zero,
    // an encoded surrogate, and a continuation byte with nothing before it.
    const std::string bad[] = {"\xff", "caf\xc3", "\xc0\x80", "\xed\xa0\x80", "ok\x80"};
    for (const std::string& text : bad) {
        std::string out;
        JsonWriter writer(out);
        writer.value(std::string_view(text));
        // The writer keeps the failure in its status, which the caller asks for after writing.
        ASSERT_FALSE(writer.status().has_value());
        EXPECT_EQ(writer.status().error().message(), "text is not valid UTF-8");
        EXPECT_EQ(out, "");

        PatchDocument patch = small_patch();
        // Macros come after the name, nodes and cables, so the failure strikes in the middle of
        // the document and the text before it has to be taken back.
        patch.macros[0].name = text;
        std::string buffer = "kept";
        const auto result = patch.write_json(buffer);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "text is not valid UTF-8");
        EXPECT_EQ(buffer, "kept");

        // The name is the first member after the type, so here too the write has begun when it
        // fails.
        TuningDocument tuning{TuningDocument::KeyFrequencies{text, 69, {}}};
        std::string tuning_buffer;
        EXPECT_FALSE(tuning.write_json(tuning_buffer).has_value());
        EXPECT_EQ(tuning_buffer, "");
    }
}

// ---------------------------------------------------------------------------------------
// Layout and goldens

TEST(PatchJson, SmallPatchMatchesItsGoldenByteForByte) {
    const std::string golden = file_text("small_patch.json");
    // Without this check a missing file would show up only as a confusing difference in the next
    // comparison.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(patch_text(small_patch()), golden);
    // Appending keeps what the buffer held.
    std::string buffer = "scene:";
    ASSERT_TRUE(small_patch().write_json(buffer).has_value());
    EXPECT_EQ(buffer, "scene:" + golden);
}

TEST(PatchJson, ScaleTuningWrittenAloneMatchesItsGolden) {
    // The scale mixes both kinds of interval, ratios and cents, so the golden covers each form.
    TuningDocument::Scale scale;
    scale.scale.name = "Just major";
    scale.scale.intervals = {ScaleInterval{ScaleInterval::Ratio{9, 8}},
                             ScaleInterval{ScaleInterval::Cents{386.3137}},
                             ScaleInterval{ScaleInterval::Ratio{2, 1}}};
    scale.mapping.formal_octave = -1;
    // The middle entry has no degree; it must keep its place in the list, so that the 2 stays in
    // third position.
    scale.mapping.degrees = {0, std::nullopt, 2};
    std::string out;
    ASSERT_TRUE(TuningDocument{scale}.write_json(out).has_value());
    EXPECT_EQ(out, file_text("scale_tuning.json"));

    std::string equal;
    // A default tuning document is equal temperament and has no members beyond its type.
    ASSERT_TRUE(TuningDocument{}.write_json(equal).has_value());
    EXPECT_EQ(equal, "{\n  \"type\": \"equal_temperament\"\n}");
}

// One change to the small patch, with pieces that the pretty text must and must not contain.
struct EdgeCase {
    const char* name;
    std::function<void(PatchDocument&)> change;
    std::vector<std::string> present; // exact fragments of the text
    // Looked up with an opening quote but no closing one, so an entry rules out each string that
    // begins with it. The entry for tuning brings its own closing quote, because tuning_controls
    // is allowed to appear.
    std::vector<std::string> absent;  // member keys that must not appear
};

TEST(PatchJson, MembersAreWrittenOrOmittedByTheirRules) {
    // Fields not set here keep their defaults, and the expected text shows them: priority last,
    // velocity keep_initial and glide off.
    const auto mono = [](bool legato) {
        MonoConfig config;
        config.legato = legato ? 1 : 0;
        config.glide_application = voice::GlideApplication::Always;
        return VoiceMode{VoiceMode::Monophonic{config}};
    };
    // The fragments include line feeds and indentation, so they check order, nesting and layout as
    // well as the values. A fragment that ends in a closing brace at the left margin also fixes
    // the end of the document.
    const std::vector<EdgeCase> cases = {
        {"legacy precisions",
         [](PatchDocument&) {},
         {"{\n  \"schema_version\": 1,\n  \"name\": \"Small\",\n  \"nodes\": ["},
         {"control_precision", "signal_precision", "parameter_precision", "target_precision",
          "mapping_precision", "voice_envelope_law"}},
        {"set precisions in order",
         [](PatchDocument& p) {
             // Two of the five precisions before the name stay unset and must be left out without
             // a gap. The envelope law has its place later, just before the macros.
             p.schema_version = 44;
             p.control_precision = ControlPrecision::Precise;
             p.signal_precision = NumericPrecision::Binary64;
             p.mapping_precision = NumericPrecision::Binary64;
             p.voice_envelope_law = LawAccuracy::Accurate;
         },
         {"  \"schema_version\": 44,\n  \"control_precision\": \"precise\",\n"
          "  \"signal_precision\": \"binary64\",\n  \"mapping_precision\": \"binary64\",\n"
          "  \"name\": \"Small\",",
          "  },\n  \"voice_envelope_law\": \"accurate\",\n  \"macros\": ["},
         {"parameter_precision", "target_precision"}},
        {"absent lists",
         [](PatchDocument& p) {
             // Nodes, cables, macros and wavetables are written even when empty, while
             // modulations, spectra and samples are left out.
             p.nodes.clear();
             p.cables.clear();
             p.macros.clear();
         },
         {"  \"nodes\": [],\n  \"cables\": [],\n  \"output\": 2,",
          "  \"macros\": [],\n  \"quality\": \"x1\",\n  \"wavetables\": [],"},
         {"modulations", "spectra", "samples", "play_mode", "tuning\"", "control_memory"}},
        {"quality x4",
         [](PatchDocument& p) { p.quality = RenderQuality::X4; },
         {"  \"quality\": \"x4\",\n"},
         {}},
        {"monophonic, glide off",
         [&](PatchDocument& p) { p.play_mode = mono(true); },
         {"  \"play_mode\": {\n    \"type\": \"monophonic\",\n    \"config\": {\n"
          "      \"priority\": \"last\",\n      \"legato\": true,\n"
          "      \"velocity\": \"keep_initial\",\n      \"glide_application\": \"always\",\n"
          "      \"glide\": {\n        \"type\": \"off\"\n      }\n    }\n  },\n  \"macros\""},
         {}},
        {"legato false",
         [&](PatchDocument& p) { p.play_mode = mono(false); },
         {"      \"legato\": false,\n"},
         {}},
        {"control memory present and empty",
         [](PatchDocument& p) { p.control_memory = ControlMemory{}; },
         {"  },\n  \"control_memory\": {}\n}"},
         {}},
        {"control memory with only a reference",
         [](PatchDocument& p) {
             // Only the fourth member is given. Members of the control memory that are absent are
             // omitted, not written as null.
             p.control_memory = ControlMemory{{}, {}, {}, 442.5};
         },
         {"  \"control_memory\": {\n    \"reference_hz\": 442.5\n  }\n}"},
         {"mono", "linear_glide", "exponential_glide"}},
        {"glide rise of +inf",
         [](PatchDocument& p) {
             ControlMemory memory;
             // Infinity and NaN become null but do not remove their record, and the sign of -0.0
             // is kept.
             memory.linear_glide = LinearGlide{INF32, 12.0f};
             memory.exponential_glide = ExponentialGlide{-0.0f, NAN32};
             p.control_memory = memory;
         },
         {"  \"control_memory\": {\n    \"linear_glide\": {\n"
          "      \"rise_semitones_per_second\": null,\n"
          "      \"fall_semitones_per_second\": 12.0\n    },\n"
          "    \"exponential_glide\": {\n      \"rise_ms\": -0.0,\n      \"fall_ms\": null\n"
          "    }\n  }\n}"},
         {}},
        {"exponential glide in the play mode",
         [&](PatchDocument& p) {
             // Takes a monophonic mode with its glide off and replaces the glide, so the two rates
             // appear next to the type.
             VoiceMode mode = mono(true);
             std::get<VoiceMode::Monophonic>(mode.value).config.glide =
                 voice::Glide{voice::GlideKind::Exponential, 30.0f, 1e-7f};
             p.play_mode = mode;
         },
         {"      \"glide\": {\n        \"type\": \"exponential\",\n        \"rise_ms\": 30.0,\n"
          "        \"fall_ms\": 1e-7\n      }\n"},
         {}},
        {"key frequencies absent and not a number",
         [](PatchDocument& p) {
             // An absent frequency and a NaN are both written as null, so a reader cannot tell
             // them apart; settle relies on this for the round trip.
             p.tuning.value =
                 TuningDocument::KeyFrequencies{"Keys", 60, {std::nullopt, NAN64, 261.625}};
         },
         {"  \"tuning\": {\n    \"type\": \"key_frequencies\",\n    \"name\": \"Keys\",\n"
          "    \"reference_key\": 60,\n    \"frequencies_hz\": [\n      null,\n      null,\n"
          "      261.625\n    ]\n  },\n"},
         {}},
        {"ratio numerator above 2^32",
         [](PatchDocument& p) {
             TuningDocument::Scale scale;
             // 2^40 = 1099511627776 does not fit in 32 bits and must come out as a whole integer,
             // without exponent or rounding.
             scale.scale.intervals = {ScaleInterval{ScaleInterval::Ratio{uint64_t{1} << 40, 3}}};
             p.tuning.value = scale;
         },
         {"          \"numerator\": 1099511627776,\n          \"denominator\": 3\n"},
         {}},
        {"tuning controls 0 / 0 / 440",
         [](PatchDocument& p) {
             // The reference alone keeps the controls in the document, although the two offsets
             // are zero.
             p.tuning_controls = TuningControls{0.0f, 0.0f, 440.0};
         },
         {"  \"tuning_controls\": {\n    \"transpose_semitones\": 0.0,\n"
          "    \"fine_cents\": 0.0,\n    \"reference_hz\": 440.0\n  }\n}"},
         {}},
        {"tuning controls 0 / 0 / none",
         [](PatchDocument& p) { p.tuning_controls = TuningControls{}; },
         {"  \"wavetables\": []\n}"},
         {"tuning_controls"}},
        {"tuning controls 2 / 0 / none",
         [](PatchDocument& p) {
             // Once the controls are written, all three members appear, with null for the absent
             // reference. This differs from the control memory, which leaves it out.
             p.tuning_controls = TuningControls{2.0f, 0.0f, std::nullopt};
         },
         {"  \"tuning_controls\": {\n    \"transpose_semitones\": 2.0,\n"
          "    \"fine_cents\": 0.0,\n    \"reference_hz\": null\n  }\n}"},
         {}},
        {"assets",
         [](PatchDocument& p) {
             // The second frame is empty and is written as a closed pair of brackets on one line.
             p.wavetables = {WavetableAsset{WavetableId{4}, {{0.5f}, {}}}};
             p.spectra = {SpectrumAsset{SpectrumId{5}, {{SpectralPartial{2.0f, 0.25f, -0.0f}}}}};
             SampleAsset sample;
             sample.id = SampleId{6};
             sample.pcm = {0.5f, NAN32};
             sample.edge = SampleEdge::Periodic;
             // The same sample twice, once without a reduction and once with one: the member is
             // omitted in the first and written after the edge in the second.
             SampleAsset balanced = sample;
             balanced.reduction = SampleReduction::BalancedF64;
             p.samples = {sample, balanced};
             // Removes the controls that -0.0 keeps in the small patch, so that the samples end
             // the document as the last fragment requires.
             p.tuning_controls = TuningControls{};
         },
         {"  \"wavetables\": [\n    {\n      \"id\": 4,\n      \"frames\": [\n        [\n"
          "          0.5\n        ],\n        []\n      ]\n    }\n  ],\n",
          "  \"spectra\": [\n    {\n      \"id\": 5,\n      \"frames\": [\n        [\n"
          "          {\n            \"ratio\": 2.0,\n            \"level\": 0.25,\n"
          "            \"phase\": -0.0\n          }\n        ]\n      ]\n    }\n  ],\n",
          "      \"id\": 6,\n      \"sample_rate\": 48000,\n      \"root_frequency\": 440.0,\n"
          "      \"channels\": 1,\n      \"pcm\": [\n        0.5,\n        null\n      ],\n"
          "      \"edge\": \"periodic\"\n    },\n",
          "      \"edge\": \"periodic\",\n      \"reduction\": \"balanced_f64\"\n    }\n  ]\n}"},
         {}},
        {"modulations and routes",
         [](PatchDocument& p) {
             // One key for two places, a modulation's target and a macro route's target, which
             // must be written the same way.
             const ParameterKey target{NodeId{1}, key(ParameterTag::PartialRatio, 4)};
             // A binary64 value is wrapped in an object that names its width, while a binary32
             // value stands bare. The NaN offset is therefore a plain null.
             p.modulations = {Modulation{PortRef{NodeId{2}, 1}, target,
                                         ParameterValue::binary64(0.5),
                                         ParameterValue::binary32(NAN32)}};
             p.macros[0].routes = {MacroRoute{target, ParameterValue::binary64(-1e-6)}};
         },
         {"  \"modulations\": [\n    {\n      \"from\": {\n        \"node\": 2,\n"
          "        \"port\": 1\n      },\n      \"target\": {\n        \"node\": 1,\n"
          "        \"parameter\": \"partial_ratio_5\"\n      },\n      \"scale\": {\n"
          "        \"binary64\": 0.5\n      },\n      \"offset\": null\n    }\n  ],\n"
          "  \"output\": 2,",
          "      \"routes\": [\n        {\n          \"target\": {\n            \"node\": 1,\n"
          "            \"parameter\": \"partial_ratio_5\"\n          },\n"
          "          \"depth\": {\n            \"binary64\": -1e-6\n          }\n"
          "        }\n      ]\n"},
         {}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh patch for each case, so that changes do not add up.
        PatchDocument patch = small_patch();
        c.change(patch);
        const std::string text = patch_text(patch);
        for (const std::string& fragment : c.present) {
            // Prints the whole text on failure, because a missing fragment is mostly a matter of
            // what stands in its place.
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nin\n" << text;
        }
        for (const std::string& member : c.absent) {
            // Adds the opening quote, so that a name is matched from its start and not inside a
            // longer one.
            EXPECT_EQ(text.find("\"" + member), std::string::npos) << member;
        }
        // The document ends with its closing brace and no line feed.
        EXPECT_NE(text.back(), '\n');
    }
}

// ---------------------------------------------------------------------------------------
// Nodes

TEST(PatchNodeJson, DefaultLawsLeaveOnlyIdKindAndParameters) {
    // A node whose laws were not chosen writes none of them, so the text holds just three members.
    PatchNode node;
    node.id = NodeId{7};
    node.kind = NodeKind::envelope();
    EXPECT_EQ(compact(node), R"({"id":7,"kind":{"type":"envelope"},"parameters":{}})");

    // An identity of 0 is a value and not an absence, so it must appear in the text.
    node.stochastic_identity = 0;
    node.sync_filter = SyncFilter::Cubic;
    node.phase_source_law = PhaseSourceLaw::Moment20;
    node.lfo_phase_law = LawAccuracy::Accurate;
    node.oscillator_phase_law = LawAccuracy::Accurate;
    node.oscillator_tuning_law = NumericPrecision::Binary64;
    node.oscillator_precision = NumericsLaw::Binary64;
    node.envelope_law = LawAccuracy::Accurate;
    node.filter_numerics = NumericsLaw::Binary64;
    node.function_numerics = NumericsLaw::Binary64;
    node.fm_numerics = NumericsLaw::Binary64;
    // An empty map still tells its width: binary64 is written as an object around an empty object,
    // binary32 as the empty object alone.
    node.parameters = Binary64Parameters{};
    EXPECT_EQ(compact(node),
              R"({"id":7,"kind":{"type":"envelope"},"stochastic_identity":0,)"
              R"("sync_filter":"cubic","phase_source_law":"moment20","lfo_phase_law":"accurate",)"
              R"("oscillator_phase_law":"accurate","oscillator_tuning_law":"binary64",)"
              R"("oscillator_precision":"binary64","envelope_law":"accurate",)"
              R"("filter_numerics":"binary64","function_numerics":"binary64",)"
              R"("fm_numerics":"binary64","parameters":{"binary64":{}}})");

    // The pretty form of the empty binary64 map.
    std::string pretty;
    // An empty map stays on one line in the pretty layout, while the object around it is spread
    // over lines.
    JsonWriter writer(pretty);
    ASSERT_TRUE(write_json(NodeParameters{Binary64Parameters{}}, writer).has_value());
    EXPECT_EQ(pretty, "{\n  \"binary64\": {}\n}");
}

TEST(PatchNodeJson, EveryKindWritesItsTypeThenItsMembers) {
    // The rows stand in the order of the kinds' tags, and the loop below depends on it. The
    // numbers go up to the largest value of their types, such as 65535 and 255, or down to 0,
    // since writing applies no limits of its own.
    const std::pair<NodeKind, std::string> cases[] = {
        {NodeKind::performance(), R"({"type":"performance"})"},
        {NodeKind::oscillator(Waveform::Sine), R"({"type":"oscillator","waveform":"sine"})"},
        {NodeKind::sync_oscillator(Waveform::Triangle),
         R"({"type":"sync_oscillator","waveform":"triangle"})"},
        {NodeKind::multi_wave_oscillator(), R"({"type":"multi_wave_oscillator"})"},
        {NodeKind::wavefolder(), R"({"type":"wavefolder"})"},
        {NodeKind::comb_resonator(65535, CombMode::DecayNegative),
         R"({"type":"comb_resonator","minimum_frequency_hz":65535,"mode":"decay_negative"})"},
        {NodeKind::unison(Waveform::Saw, 4),
         R"({"type":"unison","waveform":"saw","oscillators":4})"},
        {NodeKind::fm_operator(), R"({"type":"fm_operator"})"},
        {NodeKind::additive(0), R"({"type":"additive","partials":0})"},
        {NodeKind::wavetable(WavetableId{4000000000u}),
         R"({"type":"wavetable","bank":4000000000})"},
        {NodeKind::lfo(LfoShape::Triangle), R"({"type":"lfo","shape":"triangle"})"},
        {NodeKind::envelope(), R"({"type":"envelope"})"},
        {NodeKind::filter(FilterMode::Bandpass), R"({"type":"filter","mode":"bandpass"})"},
        {NodeKind::state_variable_filter(), R"({"type":"state_variable_filter"})"},
        {NodeKind::ladder_filter(LadderMode::Highpass),
         R"({"type":"ladder_filter","mode":"highpass"})"},
        {NodeKind::filter_bank(), R"({"type":"filter_bank"})"},
        {NodeKind::mixer(), R"({"type":"mixer"})"},
        {NodeKind::vca(), R"({"type":"vca"})"},
        {NodeKind::math(MathOperation::Clamp), R"({"type":"math","operation":"clamp"})"},
        {NodeKind::noise(), R"({"type":"noise"})"},
        {NodeKind::colored_noise(3), R"({"type":"colored_noise","sections":3})"},
        {NodeKind::physical_noise(255), R"({"type":"physical_noise","sections":255})"},
        {NodeKind::sample_hold(), R"({"type":"sample_hold"})"},
        {NodeKind::sample_hold_bank(8), R"({"type":"sample_hold_bank","channels":8})"},
        {NodeKind::trigger_delay(2), R"({"type":"trigger_delay","channels":2})"},
        {NodeKind::slew(SlewMode::Exponential), R"({"type":"slew","mode":"exponential"})"},
        {NodeKind::step_sequencer(), R"({"type":"step_sequencer"})"},
        {NodeKind::musical_clock(), R"({"type":"musical_clock"})"},
        {NodeKind::sequential_switch(16), R"({"type":"sequential_switch","channels":16})"},
        {NodeKind::control_sequencer(32), R"({"type":"control_sequencer","steps":32})"},
        {NodeKind::unit_delay(), R"({"type":"unit_delay"})"},
        {NodeKind::constant(), R"({"type":"constant"})"},
        {NodeKind::output(), R"({"type":"output"})"},
        {NodeKind::contour_envelope(), R"({"type":"contour_envelope"})"},
        {NodeKind::function_generator(64, FunctionMode::Gated),
         R"({"type":"function_generator","segments":64,"mode":"gated"})"},
        {NodeKind::spectral_morph(12, SpectrumId{9}, SpectralInterpolation::Cartesian),
         R"({"type":"spectral_morph","partials":12,"bank":9,"interpolation":"cartesian"})"},
        {NodeKind::sample_player(SampleId{3}), R"({"type":"sample_player","sample":3})"},
        {NodeKind::granular(SampleId{5}, 24), R"({"type":"granular","sample":5,"grains":24})"},
    };
    // A kind added without a row here stops the build.
    static_assert(std::size(cases) == NODE_KIND_COUNT);
    for (std::size_t tag = 0; tag < NODE_KIND_COUNT; ++tag) {
        // A row in the wrong place fails here, before its text is compared.
        EXPECT_EQ(static_cast<std::size_t>(cases[tag].first.tag()), tag);
        EXPECT_EQ(compact(cases[tag].first), cases[tag].second);
    }
}

TEST(PatchNodeJson, ParameterMapsKeepAuthoredOrderAndRepeatedKeys) {
    PatchNode node;
    node.id = NodeId{1};
    node.kind = NodeKind::additive(2);
    // Level appears twice and both entries are kept, in the order given, so the map is a list of
    // pairs and not a lookup table. Band01 has no numbered name, so its index of 200 does not show
    // and is not refused.
    node.parameters = Binary32Parameters{{key(ParameterTag::Level), 0.5f},
                                         {key(ParameterTag::PartialRatio, 63), 2.0f},
                                         {key(ParameterTag::Band01, 200), 1.0f},
                                         {key(ParameterTag::Level), -0.0f}};
    EXPECT_EQ(compact(node), R"({"id":1,"kind":{"type":"additive","partials":2},"parameters":)"
                             R"({"level":0.5,"partial_ratio_64":2.0,"band01":1.0,"level":-0.0}})");
    // In the binary64 form the pairs move into the inner object, and the number layout follows the
    // wider type: 1e16 is the first power of ten written with an exponent.
    node.parameters = Binary64Parameters{{key(ParameterTag::Cutoff), 1e16},
                                         {key(ParameterTag::StageMode, 31), NAN64}};
    EXPECT_EQ(compact(node), R"({"id":1,"kind":{"type":"additive","partials":2},"parameters":)"
                             R"({"binary64":{"cutoff":1e+16,"stage_mode_32":null}}})");
}

TEST(PatchNodeJson, KeysBeyondTheirBoundStopTheWrite) {
    // The first index too many for each name: the bounds are 64, 16, 16 and 32, and indexes count
    // from zero.
    const ParameterId beyond[] = {
        key(ParameterTag::PartialRatio, 64), key(ParameterTag::UnisonPan, 16),
        key(ParameterTag::ChannelGain, 16), key(ParameterTag::StageMode, 32)};
    for (const ParameterId id : beyond) {
        SCOPED_TRACE(id.debug_text());
        // In a node's parameter map.
        PatchDocument patch = small_patch();
        // Appended after two valid parameters, so part of the node has been written when the bad
        // key is met.
        std::get<Binary32Parameters>(patch.nodes[0].parameters).push_back({id, 1.0f});
        std::string buffer = "before";
        auto result = patch.write_json(buffer);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "indexed parameter exceeds its bound");
        // The buffer is back to what it held, as with a refused text.
        EXPECT_EQ(buffer, "before");

        // As a modulation's target and as a macro route's target.
        patch = small_patch();
        // The same key is checked wherever a key is written, not just in parameter maps. The
        // parameters of the node itself are valid here.
        patch.modulations = {Modulation{PortRef{}, ParameterKey{NodeId{1}, id}}};
        EXPECT_FALSE(patch.write_json(buffer).has_value());
        patch = small_patch();
        patch.macros[0].routes = {MacroRoute{ParameterKey{NodeId{1}, id}}};
        EXPECT_FALSE(patch.write_json(buffer).has_value());
        // One check covers both failed writes, since a leftover from either would remain in the
        // buffer.
        EXPECT_EQ(buffer, "before");

        // The key writer alone writes nothing.
        std::string out;
        JsonWriter writer(out);
        // Returns the failure directly, so there is no need to ask the writer for its status.
        const auto written_key = id.serialize_checked(writer);
        ASSERT_FALSE(written_key.has_value());
        EXPECT_EQ(written_key.error().message(), "indexed parameter exceeds its bound");
        EXPECT_EQ(out, "");
    }
    std::string out;
    JsonWriter writer(out);
    // 31 is the last index allowed and is written as 32; together with the refused 32 above this
    // fixes the bound.
    ASSERT_TRUE(key(ParameterTag::StageMode, 31).serialize_checked(writer).has_value());
    EXPECT_EQ(out, R"("stage_mode_32")");
}

TEST(PatchNodeJson, ParameterValuesAndKeys) {
    // A binary64 value names its width and a binary32 value does not, so the reader can restore
    // the same type. The key shows index 0 written as 1.
    EXPECT_EQ(compact(ParameterValue::binary64(0.5)), R"({"binary64":0.5})");
    EXPECT_EQ(compact(ParameterValue::binary32(NAN32)), "null");
    EXPECT_EQ(compact(ParameterValue::binary32(0.1f)), "0.1");
    EXPECT_EQ(compact(ParameterKey{NodeId{9}, key(ParameterTag::TriggerDelayMs, 0)}),
              R"({"node":9,"parameter":"trigger_delay_1"})");
}

TEST(PatchJson, WritingTwiceGivesEqualBytes) {
    // The seed fixes the fifty documents, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 50; ++i) {
        const PatchDocument patch = synth_core::testing::random_patch_document(random);
        std::string first;
        std::string second;
        const auto a = patch.write_json(first);
        const auto b = patch.write_json(second);
        // Both writes must agree on success as well as on the text.
        ASSERT_EQ(a.has_value(), b.has_value());
        EXPECT_EQ(first, second);
    }
}

TEST(PatchJson, DocumentAsksItsNodesForContourFeatures) {
    PatchDocument patch = small_patch();
    EXPECT_FALSE(patch.uses_contour_features());
    // One parameter is enough: the node is still a plain oscillator, and its kind and the rest of
    // the patch are unchanged.
    patch.nodes[0].parameters = Binary32Parameters{{key(ParameterTag::PartialRelease, 2), 0.1f}};
    EXPECT_TRUE(patch.uses_contour_features());
}

// ---------------------------------------------------------------------------------------
// Effect buses

graph::EffectBusesDocument
one_bus(graph::EffectNodeDocument node,
        graph::EffectBusTarget target = graph::EffectBusTarget::master()) {
    // Wraps a single node in the smallest whole document: one bus with one graph, whose output is
    // node 1. The node passed in must therefore have id 1.
    graph::EffectGraphDocument graph_document;
    graph_document.schema_version = 2;
    graph_document.nodes = {std::move(node)};
    graph_document.output = 1;
    return graph::EffectBusesDocument{{graph::EffectBus{target, graph_document}}};
}

std::string buses_text(const graph::EffectBusesDocument& buses) {
    // On failure the test is marked and an empty text returned, so a caller can compare without
    // checking first.
    const auto text = write_effect_buses_json(buses);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

TEST(EffectBusesJson, CompactDocumentsMatchTheirGoldens) {
    using Kind = graph::EffectNodeKind;
    const auto node = [](Kind kind) { return graph::EffectNodeDocument::create(1, kind); };
    // The master bus and kinds without settings are plain strings, while a track bus and kinds
    // with settings are objects. In the equalizer case the mix is set before the level but written
    // after it, so parameters have a fixed order; the inputs keep the order in which they were
    // added. The NaN gain becomes null.
    const std::pair<graph::EffectBusesDocument, std::string> cases[] = {
        {graph::EffectBusesDocument{}, R"({"buses":[]})"},
        {one_bus(node(Kind{Kind::Gain{}})),
         R"({"buses":[{"bus":"master","graph":{"schema_version":2,"nodes":[{"id":1,"kind":"gain",)"
         R"("parameters":{},"inputs":[]}],"output":1}}]})"},
        {one_bus(node(Kind{Kind::Input{}}), graph::EffectBusTarget::track_bus(3)),
         R"({"buses":[{"bus":{"track":3},"graph":{"schema_version":2,"nodes":[{"id":1,)"
         R"("kind":"input","parameters":{},"inputs":[]}],"output":1}}]})"},
        {one_bus(node(Kind{Kind::Echo{1500.0f}})),
         R"({"buses":[{"bus":"master","graph":{"schema_version":2,"nodes":[{"id":1,)"
         R"("kind":{"echo":{"maximum_delay_ms":1500.0}},"parameters":{},"inputs":[]}],)"
         R"("output":1}}]})"},
        {one_bus(node(Kind{Kind::Phaser{4}})),
         R"({"buses":[{"bus":"master","graph":{"schema_version":2,"nodes":[{"id":1,)"
         R"("kind":{"phaser":{"stages":4}},"parameters":{},"inputs":[]}],"output":1}}]})"},
        {one_bus(node(Kind{Kind::Equalizer{graph::EqBandType::HighShelf}})
                     .with_parameter(graph::EffectParameterKey::Mix, 0.25)
                     .with_parameter(graph::EffectParameterKey::Level, -0.0)
                     .with_input(0, NAN64)
                     .with_input(7, 1e16)),
         R"({"buses":[{"bus":"master","graph":{"schema_version":2,"nodes":[{"id":1,)"
         R"("kind":{"equalizer":{"mode":"high_shelf"}},"parameters":{"level":-0.0,"mix":0.25},)"
         R"("inputs":[{"source":0,"gain":null},{"source":7,"gain":1e+16}]}],"output":1}}]})"},
        {one_bus(node(Kind{Kind::SoftClipper{graph::SoftClipperMode::Asymmetric}})),
         R"({"buses":[{"bus":"master","graph":{"schema_version":2,"nodes":[{"id":1,)"
         R"("kind":{"soft_clipper":{"mode":"asymmetric"}},"parameters":{},"inputs":[]}],)"
         R"("output":1}}]})"},
    };
    for (const auto& [buses, expected] : cases) {
        EXPECT_EQ(buses_text(buses), expected);
    }
}

// Whether the text has a blank or line feed outside its strings.
bool blank_outside_strings(const std::string& text) {
    // Whether the scan is between quotes; blanks there belong to the text and do not count.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return true;
        }
    }
    return false;
}

TEST(EffectBusesJson, HasNoBlankOutsideStrings) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 200; ++i) {
        // These documents use the compact layout, which puts no space after a colon or comma.
        const std::string text = buses_text(synth_core::testing::random_effect_buses(random));
        ASSERT_FALSE(blank_outside_strings(text)) << text;
    }
    // The pretty patch does have them, so the scan sees them.
    EXPECT_TRUE(blank_outside_strings(patch_text(small_patch())));
}

// ---------------------------------------------------------------------------------------
// Round trip through the test reader

// Records as they read back: a non-finite number reads as not-a-number (here a stand-in
// value, since NaN equals nothing), a non-finite key frequency as an absent one, and a
// non-finite tuning reference as absent unless it alone kept the controls in the document.
constexpr float STAND_IN32 = -1.25e-30f;
// Putting the same finite number in place of each non-finite one on both sides makes an infinity
// that was read back as NaN compare equal.
constexpr double STAND_IN64 = -1.25e-300;

void settle(float& v) {
    if (!std::isfinite(v)) {
        v = STAND_IN32;
    }
}
void settle(double& v) {
    if (!std::isfinite(v)) {
        v = STAND_IN64;
    }
}
void settle(ParameterValue& v) {
    // The visit picks the overload for the width held, so a binary32 value stays binary32.
    std::visit([](auto& x) { settle(x); }, v.value);
}
void settle(voice::Glide& glide) {
    settle(glide.rise);
    settle(glide.fall);
}
void settle(TuningDocument& tuning) {
    // Ratios are whole numbers and need nothing; only cents and the reference frequency can be
    // non-finite. Equal temperament has neither and falls through both tests.
    if (auto* scale = std::get_if<TuningDocument::Scale>(&tuning.value)) {
        for (ScaleInterval& interval : scale->scale.intervals) {
            if (auto* cents = std::get_if<ScaleInterval::Cents>(&interval.value)) {
                settle(cents->value);
            }
        }
        settle(scale->mapping.reference_hz);
    } else if (auto* keys = std::get_if<TuningDocument::KeyFrequencies>(&tuning.value)) {
        for (std::optional<double>& frequency : keys->frequencies_hz) {
            // Removed and not replaced, because null in this list reads back as an absent
            // frequency.
            if (frequency && !std::isfinite(*frequency)) {
                frequency.reset();
            }
        }
    }
}
void settle(PatchDocument& patch) {
    for (PatchNode& node : patch.nodes) {
        // The parameters are pairs of one width or the other, and the same loop serves both.
        std::visit(
            [](auto& pairs) {
                for (auto& pair : pairs) {
                    settle(pair.second);
                }
            },
            node.parameters);
    }
    for (Cable& cable : patch.cables) {
        settle(cable.scale);
        settle(cable.offset);
    }
    for (Modulation& modulation : patch.modulations) {
        settle(modulation.scale);
        settle(modulation.offset);
    }
    VoiceEnvelope& envelope = patch.voice.envelope;
    // Walks over pointers to the six fields, so that each is changed in place.
    for (float* v : {&envelope.attack_ms, &envelope.decay_ms, &envelope.sustain,
                     &envelope.release_ms, &patch.voice.velocity_amount, &patch.voice.gain}) {
        settle(*v);
    }
    // Other play modes have no glide and hold nothing to settle.
    if (auto* mono = std::get_if<VoiceMode::Monophonic>(&patch.play_mode.value)) {
        settle(mono->config.glide);
    }
    for (Macro& macro : patch.macros) {
        settle(macro.value);
        for (MacroRoute& route : macro.routes) {
            settle(route.depth);
        }
    }
    for (WavetableAsset& asset : patch.wavetables) {
        for (auto& frame : asset.frames) {
            for (float& v : frame) {
                settle(v);
            }
        }
    }
    // Uses the overload for a tuning alone, so a tuning inside a patch and one written by itself
    // follow the same rule.
    settle(patch.tuning);
    TuningControls& controls = patch.tuning_controls;
    // Must come before the neutral test below: a non-finite offset becomes a number whose bits are
    // not zero, and so counts as set.
    settle(controls.transpose_semitones);
    settle(controls.fine_cents);
    if (controls.reference_hz && !std::isfinite(*controls.reference_hz)) {
        // Compared as bits, as the writer does, so -0.0 is not neutral. With offsets 0 and 0 an
        // infinite reference alone kept the controls and is replaced by the fixed number; with
        // offsets 2 and 0 it is dropped, since null then means no reference.
        const bool neutral_otherwise = std::bit_cast<uint32_t>(controls.transpose_semitones) == 0 &&
                                       std::bit_cast<uint32_t>(controls.fine_cents) == 0;
        controls.reference_hz =
            neutral_otherwise ? std::optional<double>(STAND_IN64) : std::nullopt;
    }
    if (patch.control_memory) {
        ControlMemory& memory = *patch.control_memory;
        if (memory.mono) {
            settle(memory.mono->glide);
        }
        if (memory.linear_glide) {
            settle(memory.linear_glide->rise_semitones_per_second);
            settle(memory.linear_glide->fall_semitones_per_second);
        }
        if (memory.exponential_glide) {
            settle(memory.exponential_glide->rise_ms);
            settle(memory.exponential_glide->fall_ms);
        }
        if (memory.reference_hz) {
            // Replaced and not removed: here an absent reference is omitted from the text, so a
            // null can come only from a non-finite value.
            settle(*memory.reference_hz);
        }
    }
    for (SpectrumAsset& asset : patch.spectra) {
        for (auto& frame : asset.frames) {
            for (SpectralPartial& partial : frame) {
                settle(partial.ratio);
                settle(partial.level);
                settle(partial.phase);
            }
        }
    }
    for (SampleAsset& sample : patch.samples) {
        // The root frequency and the samples themselves may be non-finite; the rate, channels and
        // edge are not floating values that need settling.
        settle(sample.root_frequency);
        for (float& v : sample.pcm) {
            settle(v);
        }
    }
}
void settle(graph::EffectBusesDocument& buses) {
    for (graph::EffectBus& bus : buses.buses) {
        for (graph::EffectNodeDocument& node : bus.graph.nodes) {
            // Of the kinds, the echo is the one treated here, since its maximum delay is a
            // floating setting.
            if (auto* echo = std::get_if<graph::EffectNodeKind::Echo>(&node.kind.value)) {
                settle(echo->maximum_delay_ms);
            }
            for (auto& [parameter, value] : node.parameters) {
                settle(value);
            }
            for (graph::EffectConnection& input : node.inputs) {
                settle(input.gain);
            }
        }
    }
}

template <typename Document, typename Write, typename Read>
void round_trip(Document original, Write write, Read read) {
    // Writes, reads and writes again. The two texts must be equal byte for byte, and the two
    // records must be equal once both have been settled.
    const std::string first = write(original);
    const auto back = read(first);
    // A failed assertion leaves this function and not the calling test, which is why the caller
    // looks for failures itself.
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << first;
    // Compared before settling, so that the text check sees the records as the reader made them.
    EXPECT_EQ(write(*back), first);
    Document expected = std::move(original);
    Document actual = *back;
    // Both sides are settled: the original may hold infinities where the read record holds NaN.
    settle(expected);
    settle(actual);
    EXPECT_TRUE(expected == actual) << first;
}

TEST(DocumentRoundTrip, GeneratedDocumentsReadBackToTheSameBytesAndRecords) {
    // One generator feeds all three kinds of document, so the order of the calls in the loop is
    // part of what the seed reproduces.
    std::mt19937_64 random(2024);
    const auto write_patch = [](const PatchDocument& patch) { return patch_text(patch); };
    const auto write_tuning = [](const TuningDocument& tuning) {
        std::string out;
        EXPECT_TRUE(tuning.write_json(out).has_value());
        return out;
    };
    const auto read_patch = [](const std::string& text) { return read_patch_json(text); };
    const auto read_tuning = [](const std::string& text) { return read_tuning_json(text); };
    const auto read_buses = [](const std::string& text) { return read_effect_buses_json(text); };
    for (int i = 0; i < 300; ++i) {
        // Adds the round to each failure message; with the fixed seed this is enough to find the
        // document.
        SCOPED_TRACE(i);
        round_trip(synth_core::testing::random_patch_document(random), write_patch, read_patch);
        round_trip(synth_core::testing::random_tuning_document(random), write_tuning, read_tuning);
        round_trip(synth_core::testing::random_effect_buses(random), buses_text, read_buses);
        // Stops at the first failing round, so that one fault does not print hundreds of long
        // texts.
        if (HasFailure()) {
            break;
        }
    }
    // The goldens read back too.
    round_trip(small_patch(), write_patch, read_patch);
}

TEST(DocumentRoundTrip, TheReaderIsStrictAboutOrderAndMembers) {
    const std::string golden = file_text("small_patch.json");
    // The golden itself must be readable, or the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(read_patch_json(golden).has_value());
    // Exchanges two pieces of the text. The later one is replaced first, so that a difference in
    // length does not move the earlier position; a must therefore stand before b. The commas lie
    // outside both pieces, so the result is still valid JSON.
    const auto swap = [&](const std::string& a, const std::string& b) {
        std::string text = golden;
        const auto i = text.find(a);
        const auto j = text.find(b);
        text.replace(j, b.size(), a);
        text.replace(i, a.size(), b);
        return text;
    };
    // Each text has one fault. The edits work on copies, because insert and replace change the
    // string they are called on, and the number 1e+39 lies above the largest binary32 value of
    // about 3.4e+38.
    const std::string broken[] = {
        // members out of order
        swap("\"quality\": \"x1\"", "\"wavetables\": []"),
        // an unknown member
        std::string(golden).insert(golden.find("\"output\""), "\"extra\": 1,\n  "),
        // a binary32 number beyond its range
        std::string(golden).replace(golden.find("0.25"), 4, "1e+39"),
        // an unknown parameter name
        std::string(golden).replace(golden.find("\"ratio\""), 7, "\"ratios\""),
        // not JSON at all
        golden.substr(0, golden.size() - 1),
    };
    for (const std::string& text : broken) {
        // The faulty text is printed, since the list gives its entries no names.
        EXPECT_FALSE(read_patch_json(text).has_value()) << text;
    }
}

} // namespace

} // namespace patch_json_test
