#include "synth_core/synth/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/synth/modular/storage/program.hpp"
#include "synth_core/testing/program_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using dsp_core::memory::ResourceLimits;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageLayoutError;
using synth_core::instrument::AdmissionError;
using synth_core::instrument::Expression;
using synth_core::instrument::InstrumentParameters;
using synth_core::modular::host::clamp_expression;
using synth_core::modular::host::configuration_word;
using synth_core::modular::host::instrument_rate;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::host::ModularUpdate;
using synth_core::modular::host::VoiceControlParameters;
namespace update = synth_core::modular::host::update;
using synth_core::modular::patch::NodeKind;
using synth_core::modular::patch::Waveform;
using synth_core::modular::storage::ModularProgram;
using synth_core::testing::NodeFixture;
using synth_core::testing::ProgramFixture;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

ModularProgram sine_program() {
    ProgramFixture fixture = ProgramFixture::of(
        {NodeFixture::oscillator(Waveform::Sine, 0), NodeFixture::of(NodeKind::output())});
    fixture.program.carrier_signals = 3;
    fixture.program.carrier_inputs = 2;
    for (std::size_t key = 0; key < fixture.program.key_frequencies.size(); ++key) {
        fixture.program.key_frequencies[key] =
            440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return fixture.program;
}

TEST(ModularInstrument, InstrumentRateFollowsTheStoredRate) {
    const struct {
        float stored;
        double rate;
    } cases[] = {{NaN, 48000.0},
                 {7000.0f, 8000.0},
                 {500000.0f, 384000.0},
                 {44100.4f, 44100.0},
                 {std::numeric_limits<float>::infinity(), 48000.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(instrument_rate(c.stored), c.rate) << c.stored;
    }
}

TEST(ModularInstrument, VoiceControlsTakeDefaultsThenTheirRanges) {
    const VoiceControlParameters in{NaN, 0.1f, 2.0f, 40000.0f, 2.0f, 9.0f};
    EXPECT_EQ(in.clamped(), (VoiceControlParameters{5.0f, 1.0f, 1.0f, 30000.0f, 1.0f, 4.0f}));
    const VoiceControlParameters low{0.0f, NaN, -1.0f, 0.0f, -3.0f, NaN};
    EXPECT_EQ(low.clamped(), (VoiceControlParameters{0.5f, 150.0f, 0.0f, 2.0f, 0.0f, 0.5f}));
}

TEST(ModularInstrument, ExpressionIsCleanedAndBounded) {
    EXPECT_EQ(clamp_expression({NaN, 2.0f, -1.0f, 0.5f}), (Expression{0.0f, 1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(clamp_expression({500.0f, 0.25f, 1.0f, NaN}),
              (Expression{120.0f, 0.25f, 1.0f, 0.0f}));
    EXPECT_EQ(clamp_expression({-500.0f, 0.0f, 0.0f, 0.0f})[0], -120.0f);
}

TEST(ModularInstrument, LatencyFollowsQualityAndCount) {
    ModularProgram program = sine_program();
    const struct {
        uint8_t quality;
        std::optional<uint32_t> count;
        float latency;
    } cases[] = {{0, std::nullopt, 0.0f}, {1, std::nullopt, 19.0f}, {2, std::nullopt, 24.5f},
                 {2, 64, 25.0f},          {1, 64, 20.0f},           {0, 32, 1.0f}};
    for (const auto& c : cases) {
        program.quality = c.quality;
        program.latency_count = c.count;
        EXPECT_EQ(program.latency(), c.latency) << int{c.quality};
    }
}

TEST(ModularInstrument, ConfigurationWordOfTheFallbackSetting) {
    EXPECT_EQ(configuration_word(synth_core::voice::MonophonicConfig::fallback()), 0x00010001u);
}

TEST(ModularUpdate, EveryMessageKindCrossesTheParameterRecord) {
    synth_core::modular::performance::PerformanceControls settings;
    settings.envelope.attack_ms = 12.0f;
    settings.voice_gain = 0.25f;
    settings.mono = synth_core::voice::MonophonicConfig::fallback();
    settings.mono->glide = {synth_core::voice::GlideKind::Linear, 12.0f, 18.0f};
    settings.master_fine_tune = 50.0f;
    settings.reference = 442.0;
    settings.mapping = synth_core::modular::patch::ControlMemory{};
    settings.mapping->reference_hz = 441.0;
    settings.mapping->linear_glide = {{3.0f, 4.0f}};
    settings.exclude_reference = true;
    const ModularUpdate updates[] = {
        {update::Settings{settings}},
        {update::Parameter32{0.5f, 0x0000'0300'0000'0002ull}},
        {update::Parameter64{0.125, 0x0000'0100'0000'0007ull}},
        {update::Macro32{3, 0.75f}},
        {update::Macro64{0.5, 9}},
        {update::VoiceControls{{1.0f, 2.0f, 0.5f, 4.0f, 0.25f, 2.0f}}},
        {update::SetExpression{{1.0f, 0.5f, 0.25f, 0.0f}}},
        {update::Tuning{3.0f, -20.0f, 432.0}},
        {update::MonophonicConfiguration{std::nullopt}},
        {update::GlobalControl{4, 0.75}},
    };
    for (const ModularUpdate& u : updates) {
        const InstrumentParameters record = u.to_parameters();
        EXPECT_EQ(record.kind, 0u);
        EXPECT_EQ(record.modular_message_kind(), u.tag());
        const auto back = ModularUpdate::from_parameters(record);
        ASSERT_TRUE(back.has_value()) << u.tag();
        EXPECT_EQ(back->value.index(), u.value.index());
        EXPECT_EQ(back->to_parameters(), record) << u.tag();
    }
    const auto whole = ModularUpdate::from_parameters(updates[0].to_parameters());
    EXPECT_EQ(std::get<update::Settings>(whole->value).settings, settings);
    // The expression message is the one the engine reads for channel-wide expression.
    EXPECT_EQ(updates[6].to_parameters().global_expression(),
              (Expression{1.0f, 0.5f, 0.25f, 0.0f}));
    InstrumentParameters other = updates[3].to_parameters();
    other.kind = 3;
    EXPECT_FALSE(ModularUpdate::from_parameters(other).has_value());
}

TEST(ModularInstrument, AdmissionRefusalLeavesThePoolUnchanged) {
    const auto program = Shared<ModularProgram>::create(std::nullopt, sine_program());
    const auto recipe =
        synth_core::modular::storage::StorageRecipe::build(*program, 48000.0f, 16, false);
    ASSERT_TRUE(recipe.has_value());
    const ResourcePool pool =
        ResourcePool::create({recipe->total.bytes - 1, recipe->total.allocations + 10});
    const auto holder = pool.reserve({1, 0});
    ASSERT_TRUE(holder.has_value());
    const auto refused =
        ModularInstrument::build_reserved(program.clone(), 48000.0f, 16, pool, false);
    ASSERT_FALSE(refused.has_value());
    const auto* limit = std::get_if<AdmissionError::LimitExceeded>(&refused.error().cause);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->required, recipe->total);
    EXPECT_EQ(pool.used(), holder->size());
}

TEST(ModularInstrument, AnOverflowingRecipeIsALayoutErrorFromBothEntries) {
    ModularProgram overflowing = sine_program();
    overflowing.carrier_signals = (uint64_t{1} << 60) - 1;
    const auto program = Shared<ModularProgram>::create(std::nullopt, std::move(overflowing));
    const AdmissionError expected{AdmissionError::Layout{StorageLayoutError::CapacityOverflow}};
    const auto free_build = ModularInstrument::build(program.clone(), 48000.0f, 64);
    ASSERT_FALSE(free_build.has_value());
    EXPECT_EQ(free_build.error(), expected);
    const ResourcePool pool = ResourcePool::create({1u << 30, 1000});
    const auto reserved =
        ModularInstrument::build_reserved(program.clone(), 48000.0f, 64, pool, false);
    ASSERT_FALSE(reserved.has_value());
    EXPECT_EQ(reserved.error(), expected);
    EXPECT_EQ(pool.used(), (dsp_core::memory::StorageSize{}));
}

} // namespace
