// The modular runtime's numeric helpers, control laws, macro routes and performance controls.
#include "synth_core/modular/comb_memory/comb_state.hpp"
#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/laws/routes/macro_routes.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"
#include "synth_core/testing/program_fixture.hpp"
#include "synth_core/voices/instrument/contract.hpp"
#include "synth_core/voices/modular/performance/performance_controls.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace modular_laws_test {

namespace {

using synth_core::modular::laws::ControlLaw;
using synth_core::modular::laws::Macro;
using synth_core::modular::laws::MacroRoute;
using synth_core::modular::laws::MacroRoutes;
using synth_core::modular::laws::MacroValues;
using synth_core::modular::nodes::ParameterDescriptor;
using synth_core::modular::nodes::ParameterScale;
using synth_core::modular::nodes::ParameterUnit;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::performance::PerformanceControls;
using synth_core::modular::performance::PerformanceUpdate;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

// This is the double exactly equal to the largest finite float, (2 − 2^-23) × 2^127, so narrowing
// it must give that float without rounding up to infinity.
constexpr double F32_MAX = 3.4028234663852886e38;
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// Two independent blocks cover the two ways of adding into the counters: a sum of two full records
// that must stop at the 64-bit ceiling, and a narrow work record that is widened before it is
// added.
TEST(WorkCounters, SumsSaturateWithTheFlagAndNarrowRecordsCountThemselves) {
    synth_core::instrument::GraphWorkCounters totals;
    // Counter 5 is already full, so adding 1 would wrap it to 0. Counter 6 starts one below and
    // lands exactly on the ceiling, so arithmetically the overflow behind the flag is counter 5's.
    totals.counters[5] = U64_MAX;
    totals.counters[6] = U64_MAX - 1;
    synth_core::instrument::GraphWorkCounters other;
    other.counters[5] = 1;
    other.counters[6] = 1;
    totals.add_saturating(other);
    EXPECT_EQ(totals.counters[5], U64_MAX);
    EXPECT_EQ(totals.counters[6], U64_MAX);
    EXPECT_TRUE(totals.saturated);

    synth_core::instrument::GraphWorkCounters narrow_totals;
    synth_core::phase_reconstruction::PhaseMixtureWork work;
    work.candidate_panels = 3;
    work.zero_components = uint64_t{1} << 40; // the one u64 field, widened into counter 11
    work.reader_moment_blocks = 7;
    // Adding the same record twice tells accumulation from overwriting: 3 + 3 = 6 panels, and 2^40
    // + 2^40 = 2^41. A 32-bit truncation of the wide field would show up as 0.
    narrow_totals.add_narrow(work);
    narrow_totals.add_narrow(work);
    EXPECT_EQ(narrow_totals.counters[0], 2u); // one per record
    EXPECT_EQ(narrow_totals.counters[1], 6u);
    EXPECT_EQ(narrow_totals.counters[11], uint64_t{1} << 41);
    EXPECT_FALSE(narrow_totals.saturated);
}

// Each input has its expected output at the same index. Finite values that are too large saturate
// while infinities become 0, so finiteness has to be decided before clamping; clamping first would
// turn infinity into the largest float.
TEST(CombState, NarrowingClampsToTheBinary32RangeAndZeroesNonFiniteValues) {
    const std::array<double, 10> wide{1e40, -1e40, std::nan(""), INFINITY, -INFINITY,
                                      0.1,  -0.0,  F32_MAX,      1e-50,    3.0};
    const auto narrow = synth_core::modular::comb_memory::CombState::narrow(wide);
    EXPECT_EQ(narrow[0], std::numeric_limits<float>::max());
    EXPECT_EQ(narrow[1], -std::numeric_limits<float>::max());
    EXPECT_EQ(narrow[2], 0.0f);
    EXPECT_EQ(narrow[3], 0.0f);
    EXPECT_EQ(narrow[4], 0.0f);
    // The double 0.1 is not a float value, so this expects ordinary rounding to the nearest float.
    EXPECT_EQ(narrow[5], 0.1f);
    // The sign bit is tested directly because -0.0f == 0.0f holds, so an equality check would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(narrow[6]));
    EXPECT_EQ(narrow[7], std::numeric_limits<float>::max());
    // 1e-50 lies far below the smallest subnormal float, about 1.4e-45, so it underflows to zero
    // although it is finite and within the clamp range.
    EXPECT_EQ(narrow[8], 0.0f);
    EXPECT_EQ(narrow[9], 3.0f);
}

// The defaults make a descriptor a continuous hertz parameter, so a case that names no unit is
// subject to the rate bound. Nothing here checks the limits, which lets a case pass a NaN maximum.
ParameterDescriptor descriptor(float minimum, float maximum, float default_value,
                               ParameterUnit unit = ParameterUnit::Hz,
                               ParameterScale scale = ParameterScale::Continuous) {
    ParameterDescriptor d;
    d.minimum = minimum;
    d.maximum = maximum;
    d.default_value = default_value;
    d.unit = unit;
    d.scale = scale;
    return d;
}

// Runs one table through the law. For hertz parameters the upper limit is the smaller of the
// descriptor's maximum and 0.45 times the clamped rate; the other rows vary the unit, the scale,
// the precision or a non-finite input.
TEST(ControlLaw, BoundsByTheRateDefaultsNonFiniteAndRoundsSteps) {
    const ParameterDescriptor hz = descriptor(20.0f, 20000.0f, 440.0f);
    struct Case {
        ParameterDescriptor d;
        ParameterValue value;
        float rate;
        ParameterValue expected;
    };
    // Each expected value has the precision of its input, so the law must not change it. Traced:
    // rate 4000 is raised to 8000, giving 0.45 × 8000 = 3600. With a NaN rate the bound 21600 lies
    // above the maximum 20000, so 20000 wins; the infinite-rate row uses a maximum of 1e6 so that
    // 21600 itself shows. Half to even would give -2 and 2 in the stepped rows, where -3 and 3 are
    // expected.
    const Case cases[] = {
        // 20000 stands at 48 kHz (bound 21600), the bound 14400 (binary32) at 32 kHz.
        {hz, ParameterValue::binary32(20000.0f), 48000.0f, ParameterValue::binary32(20000.0f)},
        {hz, ParameterValue::binary32(20000.0f), 32000.0f,
         ParameterValue::binary32(0.45f * 32000.0f)},
        {hz, ParameterValue::binary64(20000.0), 32000.0f,
         ParameterValue::binary64(static_cast<double>(0.45f * 32000.0f))},
        // Rates clamp to 8000..384000; a rate that is not finite bounds at 21600.
        {hz, ParameterValue::binary32(20000.0f), 4000.0f, ParameterValue::binary32(3600.0f)},
        {hz, ParameterValue::binary32(30000.0f), NAN, ParameterValue::binary32(20000.0f)},
        {descriptor(0, 1e6f, 0), ParameterValue::binary32(30000.0f), INFINITY,
         ParameterValue::binary32(21600.0f)},
        // Non-finite values take the default; values clamp below and above.
        {hz, ParameterValue::binary32(NAN), 48000.0f, ParameterValue::binary32(440.0f)},
        {hz, ParameterValue::binary64(-INFINITY), 48000.0f, ParameterValue::binary64(440.0)},
        {hz, ParameterValue::binary32(1.0f), 48000.0f, ParameterValue::binary32(20.0f)},
        // A rate-exempt (non-hertz) maximum is not lowered; a NaN hertz maximum is the bound.
        {descriptor(0, 60000, 5, ParameterUnit::Ms), ParameterValue::binary32(50000.0f), 8000.0f,
         ParameterValue::binary32(50000.0f)},
        {descriptor(0, NAN, 5), ParameterValue::binary32(50000.0f), 48000.0f,
         ParameterValue::binary32(21600.0f)},
        // A minimum above the lowered maximum stands (no broken descriptor).
        {descriptor(5000, 20000, 6000), ParameterValue::binary32(10000.0f), 8000.0f,
         ParameterValue::binary32(5000.0f)},
        // Stepped values round half away from zero, in their own precision.
        {descriptor(-8, 8, 0, ParameterUnit::Index, ParameterScale::Stepped),
         ParameterValue::binary32(-2.5f), 48000.0f, ParameterValue::binary32(-3.0f)},
        {descriptor(-8, 8, 0, ParameterUnit::Index, ParameterScale::Stepped),
         ParameterValue::binary64(2.5), 48000.0f, ParameterValue::binary64(3.0)},
        {descriptor(0, 1, 0, ParameterUnit::Plain), ParameterValue::binary64(1.0 / 3.0), 48000.0f,
         ParameterValue::binary64(1.0 / 3.0)}, // binary64 keeps what binary32 would round
    };
    for (const Case& c : cases) {
        // No expected value is NaN, so plain equality is enough even for the rows with NaN input.
        const ParameterValue got = ControlLaw::constrain(c.d, c.value, c.rate);
        EXPECT_EQ(got, c.expected)
            << std::visit([](auto v) { return double(v); }, c.value.value) << " at " << c.rate;
    }
    // Checks the bound apart from the clamping: 0.45 × 32000 = 14400, the limit the 32 kHz rows
    // rely on.
    EXPECT_EQ(ControlLaw::rate_bound(32000.0f), 14400.0f);
}

// A program of one oscillator whose macros route to its slot 4.
ProgramFixture routed_program(bool binary64) {
    // The program gets a single constant node, addressed below as node 0. Its macros are left for
    // each test to fill in.
    ProgramFixture fixture = ProgramFixture::of({NodeFixture::of(NodeKind::constant())});
    // This flag must agree with the precision of the macro values and depths a test installs; the
    // death test below shows a mismatch being refused.
    fixture.program.mapping_binary64 = binary64;
    return fixture;
}

// Runs the same route in both precisions. All the numbers are sums of powers of two, so the
// results are exact and can be compared for equality.
TEST(MacroRoutes, AddsDepthTimesMacroBeforeTheLaw) {
    for (const bool binary64 : {false, true}) {
        ProgramFixture fixture = routed_program(binary64);
        const auto depth =
            binary64 ? ParameterValue::binary64(0.5) : ParameterValue::binary32(0.5f);
        const auto macro =
            binary64 ? ParameterValue::binary64(0.25) : ParameterValue::binary32(0.25f);
        // Both routes come from the macro in slot 3 and lead to node 0, one to parameter 0 and one
        // to parameter 1. For parameter 0 the result is 0.25 + 0.5 × 0.25 = 0.375; counting the
        // second route as well would give 0.5.
        fixture.program.macros = {
            Macro{macro, 3, {MacroRoute{depth, 0, 0}, MacroRoute{depth, 0, 1}}}};
        const MacroValues values = MacroValues::select(binary64, fixture.program.macros);
        const auto base =
            binary64 ? ParameterValue::binary64(0.25) : ParameterValue::binary32(0.25f);
        const ParameterValue got =
            MacroRoutes::evaluate(fixture.program, base, values, 0, 0, 48000.0f);
        EXPECT_EQ(got,
                  binary64 ? ParameterValue::binary64(0.375) : ParameterValue::binary32(0.375f));
    }
}

// Eight macros with 40 routes each give 320 routes, 112 of them to parameter 0. The evaluated sum
// must equal the quad-precision sum rounded once to double, while a plain running double sum has
// to agree only within a small tolerance.
TEST(MacroRoutes, Binary64RoutesEqualALinearScanAndAQuadPrecisionSum) {
    // The fixed seed keeps the inputs the same from run to run, so a failure can be reproduced.
    std::mt19937_64 random(102);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    ProgramFixture fixture = routed_program(true);
    // The constant's slot 0 spans a wide range, so the sums stay unclamped.
    const auto catalog = synth_core::modular::nodes::parameter_catalog(NodeKind::constant());
    ASSERT_FALSE(catalog.empty());
    for (uint8_t slot = 0; slot < 8; ++slot) {
        Macro macro{ParameterValue::binary64(unit(random)), slot, {}};
        for (int r = 0; r < 40; ++r) {
            // Depths stay within 1e-3 and macro values within 1, so 112 products move the base 0.1
            // by at most 0.112. The remainder cycles the target through parameters 0, 1 and 2.
            macro.routes.push_back(
                {ParameterValue::binary64(unit(random) * 1e-3), 0, static_cast<uint64_t>(r % 3)});
        }
        // Groups the routes by node and then parameter, leaving 14 for parameter 0 and 13 each for
        // 1 and 2. Routes with equal keys may land in any order, which does no harm because the
        // reference sums walk the same sorted list.
        std::sort(macro.routes.begin(), macro.routes.end(), [](const auto& a, const auto& b) {
            return std::tie(a.node, a.parameter) < std::tie(b.node, b.parameter);
        });
        fixture.program.macros.push_back(macro);
    }
    const MacroValues values = MacroValues::select(true, fixture.program.macros);
    const double base = 0.1;
    // Quad precision carries 113 significant bits and a product of two doubles needs at most 106,
    // so each product is exact and the additions round far below double precision.
    __float128 exact = base;
    double scan = base;
    for (const Macro& macro : fixture.program.macros) {
        for (const MacroRoute& route : macro.routes) {
            if (route.parameter == 0) {
                const double depth = std::get<double>(route.depth.value);
                // The cast has to come before the multiplication; otherwise the product would
                // already be rounded to double before it reaches the wide sum.
                exact += static_cast<__float128>(depth) * values.wide[macro.slot];
                scan += depth * values.wide[macro.slot];
            }
        }
    }
    const ParameterValue got = MacroRoutes::evaluate(
        fixture.program, ParameterValue::binary64(base), values, 0, 0, 48000.0f);
    // Stops the test on a wrong precision, because reading the double alternative from a value
    // holding a float would throw.
    ASSERT_EQ(got.precision(), synth_core::modular::patch::ParameterPrecision::Binary64);
    const double value = std::get<double>(got.value);
    // Equality to the last bit is the strict requirement; ordinary accumulation of 112 rounded
    // products does not guarantee it.
    EXPECT_EQ(value, static_cast<double>(exact));
    EXPECT_NEAR(value, scan, 1e-15);
}

TEST(MacroRoutes, EvaluationAndConstraintAllocateNothing) {
    ProgramFixture fixture = routed_program(true);
    fixture.program.macros = {
        Macro{ParameterValue::binary64(0.5), 0, {MacroRoute{ParameterValue::binary64(1.0), 0, 0}}}};
    const MacroValues values = MacroValues::select(true, fixture.program.macros);
    // Counting starts after the fixture, the macro list and the selected values exist, so their
    // allocations stay out of the total and what remains belongs to the evaluation loop.
    base_core::testing::CountAllocations counter;
    double sum = 0.0;
    for (int i = 0; i < 100; ++i) {
        sum += std::get<double>(MacroRoutes::evaluate(fixture.program, ParameterValue::binary64(i),
                                                      values, 0, 0, 48000.0f)
                                    .value);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_GT(sum, 0.0);
}

using MacroValuesDeathTest = ::testing::Test;

// The DeathTest suffix makes GoogleTest run this suite before the ordinary ones.
TEST(MacroValuesDeathTest, Binary32MappingRefusesABinary64MacroValue) {
    const std::vector<Macro> macros{Macro{ParameterValue::binary64(0.5), 0, {}}};
    // The statement runs in a child process and the text is matched against its error output. The
    // parent continues, and the next check shows that the same macro list is accepted once the
    // mapping is binary64.
    EXPECT_DEATH(MacroValues::select(false, macros),
                 "binary32 mapping holds binary32 macro values");
    EXPECT_EQ(MacroValues::select(true, macros).wide[0], 0.5);
}

// A record counts as monophonic when its optional play-mode configuration is present. This fills
// it with defaults apart from the glide.
PerformanceControls monophonic(synth_core::voice::Glide glide) {
    PerformanceControls controls;
    synth_core::modular::patch::MonoConfig config;
    config.glide = glide;
    controls.mono = config;
    return controls;
}

// Each row tries one control on its own copy of a record. An accepted value must read back and
// leave a valid record; a refused one must leave the record as it was.
TEST(PerformanceControls, SingleControlsAreCheckedAgainstTheCatalogAndThePlayMode) {
    using synth_core::voice::Glide;
    using synth_core::voice::GlideKind;
    struct Case {
        PerformanceControls record;
        uint8_t kind;
        double value;
        bool accepted;
    };
    const PerformanceControls poly;
    // Reading the kinds by how the tests here use them: 0 is the attack, 4 the voice gain, 7 the
    // key priority, 11 the glide law, 16 the transpose, 18 the reference override and 19 the
    // reference itself. The same kind can be accepted or refused depending on the play mode and
    // glide of the starting record.
    const Case cases[] = {
        {poly, 6, 0.5, false},                                       // play mode: not whole
        {poly, 6, 1.0, false},                                       // nor through `set`
        {poly, 16, 96.5, false},                                     // transpose range
        {poly, 7, 1.0, false},                                       // priority while polyphonic
        {poly, 0, 0.4, false},                                       // attack below 0.5
        {poly, 0, 12.0, true},                                       //
        {poly, 19, 400.0, false},                                    // no override
        {poly, 18, 1.0, true},                                       //
        {monophonic({GlideKind::Linear, 24, 36}), 12, 0.0, true},    // linear rise 0
        {monophonic({GlideKind::Linear, 24, 36}), 14, 100.0, false}, // not exponential
        {monophonic({GlideKind::Exponential, 80, 120}), 14, 0.005, false},
        {monophonic({GlideKind::Exponential, 80, 120}), 14, 0.01, true},
        {monophonic({}), 11, 1.0, true}, // glide law to linear
        {monophonic({}), 7, 2.0, true},  //
        {monophonic({}), 7, 3.0, false}, //
        {poly, 4, std::nan(""), false},  //
    };
    for (const Case& c : cases) {
        PerformanceControls record = c.record;
        const PerformanceControls before = record;
        EXPECT_EQ(record.set(c.kind, c.value), c.accepted) << int(c.kind) << " " << c.value;
        if (c.accepted) {
            // The expected value takes the same trip through float as the stored one. For 0.01 the
            // float is slightly smaller than the double, so comparing with the plain double would
            // fail.
            EXPECT_EQ(record.value(c.kind), double(float(c.value))) << int(c.kind);
            EXPECT_TRUE(record.validate());
        } else {
            // Comparing bytes catches changes that equality hides, such as 0.0 turning into -0.0.
            EXPECT_EQ(std::memcmp(&record.envelope, &before.envelope, sizeof(before.envelope)), 0);
            EXPECT_EQ(record, before) << int(c.kind);
        }
    }
}

// With no play-mode configuration there is nowhere to read priority or glide from, so those
// controls must answer with their catalog defaults. The loop uses the control kind as the index
// into the catalog.
TEST(PerformanceControls, PolyphonicRecordsReadMonophonicControlsAsDefaults) {
    const PerformanceControls poly;
    const auto& catalog = synth_core::modular::performance::performance_control_catalog();
    for (uint8_t kind = 0; kind < catalog.size(); ++kind) {
        EXPECT_EQ(poly.value(kind), catalog[kind].default_value) << catalog[kind].label;
    }
    EXPECT_TRUE(poly.validate());
    // The contrast case: with a configuration present, the glide law is read from it, and
    // exponential reads as 2, where linear reads as 1 further below.
    EXPECT_EQ(monophonic({synth_core::voice::GlideKind::Exponential, 10, 20}).value(11), 2.0);
}

// One record passes through the whole sequence, so the order of the steps matters: the glide
// refused at first is accepted after the play mode changes, and later expectations build on the
// earlier accepted updates.
TEST(PerformanceControls, UpdatesApplyOnlyWhenTheResultValidates) {
    using synth_core::voice::Glide;
    using synth_core::voice::GlideKind;
    PerformanceControls record;
    // A tuning update clamps what a single-control update refuses.
    EXPECT_FALSE(record.apply_update({PerformanceUpdate::Control{16, 96.5}}));
    // Three inputs take three paths: the transpose 96.5 clamps to 96, the NaN fine tune is
    // ignored, and the reference 2e6 clamps to 1e6.
    EXPECT_TRUE(record.apply_update({PerformanceUpdate::Tuning{96.5f, NAN, 2e6}}));
    EXPECT_EQ(record.value(16), 96.0);
    EXPECT_EQ(record.value(17), 0.0); // a non-finite fine tune keeps the current one
    EXPECT_EQ(record.value(19), 1e6);
    // Glides are refused while polyphonic.
    EXPECT_FALSE(record.apply_update({PerformanceUpdate::GlideSetting{{GlideKind::Linear, 1, 1}}}));
    // Installing a monophonic configuration is what allows the glide updates that follow.
    EXPECT_TRUE(
        record.apply_update({PerformanceUpdate::PlayMode{synth_core::voice::MonophonicConfig{}}}));
    EXPECT_TRUE(record.apply_update({PerformanceUpdate::GlideSetting{{GlideKind::Linear, 0, 5}}}));
    EXPECT_EQ(record.value(11), 1.0);
    // Exponential glides have a lower limit above zero, so 0.005 is refused here just as in the
    // table above, while the linear glide with a rise of 0 was accepted.
    EXPECT_FALSE(record.apply_update(
        {PerformanceUpdate::GlideSetting{{GlideKind::Exponential, 0.005f, 5}}}));
    // A refused whole-record update leaves the record bit for bit as it was.
    PerformanceControls other = record;
    // Each attempt starts from a fresh copy with a single difference, so a refusal can be put down
    // to that one field.
    other.base_reference_hz = 432.0;
    const PerformanceControls before = record;
    EXPECT_FALSE(record.apply_update({PerformanceUpdate::Whole{other}}));
    other = record;
    other.mono.reset(); // play-mode presence differs
    EXPECT_FALSE(record.apply_update({PerformanceUpdate::Whole{other}}));
    other = record;
    other.voice_gain = 5.0f;
    EXPECT_FALSE(record.apply_update({PerformanceUpdate::Whole{other}}));
    EXPECT_EQ(std::memcmp(&record.voice_gain, &before.voice_gain, sizeof(float)), 0);
    EXPECT_EQ(record, before);
    // Changes only the gain of the copy refused just before. Its acceptance shows that 5.0 was the
    // cause and that whole-record updates can succeed.
    other.voice_gain = 2.0f;
    EXPECT_TRUE(record.apply_update({PerformanceUpdate::Whole{other}}));
    EXPECT_EQ(record.value(4), 2.0);
}

// A three-way merge: a control whose incoming value equals the base was not touched by the mapping
// and takes the live value, while one that differs keeps the incoming value. The result starts as
// a copy of the incoming record, which is passed separately for comparison.
TEST(PerformanceControls, CarryingLiveValuesKeepsWhatTheMappingDidNotTouch) {
    PerformanceControls base;
    // The mapping must be present here because a later copy of this record writes its reference
    // through it.
    base.mapping = synth_core::modular::patch::ControlMemory{};
    PerformanceControls incoming = base;
    incoming.voice_gain = 1.5f; // the mapping changes the gain
    PerformanceControls live = base;
    live.envelope.attack_ms = 40.0f; // the host changed the attack and the gain meanwhile
    live.voice_gain = 3.0f;
    live.master_transpose = -12.0f;
    PerformanceControls result = incoming;
    PerformanceControls::carry_live_values(result, incoming, base, live);
    // The attack is the same in base and incoming, so the host's 40 is kept. The gain went from
    // its base value to 1.5, so that wins over the host's 3.
    EXPECT_EQ(result.value(0), 40.0); // untouched: live
    EXPECT_EQ(result.value(16), -12.0);
    EXPECT_EQ(result.value(4), 1.5); // touched: the incoming value

    // A mapping that defines the reference differently owns it even at an equal value.
    PerformanceControls defined = base;
    defined.mapping->reference_hz = 440.0;
    // Set after the first merge, so this live reference also feeds the merges that follow.
    live.reference = 415.0;
    result = defined;
    PerformanceControls::carry_live_values(result, defined, base, live);
    EXPECT_EQ(result.value(18), 1.0);   // the override was untouched
    EXPECT_EQ(result.value(19), 440.0); // the mapping defines it: not the live 415

    // The reference mark excludes control 19 from the merge.
    PerformanceControls marked = base;
    // Incoming and base both hold 432, so by the usual rule the reference would count as untouched
    // and give way to the live 415. The mark is what keeps 432.
    marked.exclude_reference = true;
    marked.reference = 432.0;
    PerformanceControls marked_base = base;
    marked_base.reference = 432.0;
    result = marked;
    PerformanceControls::carry_live_values(result, marked, marked_base, live);
    EXPECT_EQ(result.value(19), 432.0);

    // A live monophonic play mode carries over an untouched polyphonic one.
    PerformanceControls mono_live = live;
    mono_live.mono = synth_core::voice::MonophonicConfig{};
    mono_live.mono->priority = synth_core::voice::Priority::HighestKey;
    result = incoming;
    PerformanceControls::carry_live_values(result, incoming, base, mono_live);
    // Must stop the test if the mode was not carried over, since a polyphonic record would still
    // answer the next query with a catalog default.
    ASSERT_TRUE(result.mono.has_value());
    EXPECT_EQ(result.value(7), 1.0);
}

// Combines three sources: the installed record decides whether the result is monophonic, the voice
// configuration supplies the play-mode settings, and the program supplies the reference.
TEST(PerformanceControls, EffectiveRecordTakesTheVoiceConfigurationAndProgramReference) {
    synth_core::modular::storage::ModularProgram program;
    program.reference_hz = 432.0;
    PerformanceControls installed = monophonic({});
    synth_core::voice::MonophonicConfig voice_config;
    voice_config.priority = synth_core::voice::Priority::LowestKey;
    const auto effective =
        PerformanceControls::effective(installed, voice_config, program.reference_hz);
    // Lowest-key priority reads as 2. It comes from the voice configuration and replaces the
    // default held by the installed record.
    EXPECT_EQ(effective.value(7), 2.0);
    EXPECT_EQ(effective.value(19), 432.0);
    const auto poly =
        PerformanceControls::effective(PerformanceControls{}, voice_config, program.reference_hz);
    // Passing a voice configuration does not make a polyphonic record monophonic.
    EXPECT_FALSE(poly.mono.has_value());
}

} // namespace

} // namespace modular_laws_test
