// The modular instrument's build details and the release of its storage: binary64 macro
// slots, the musical clock flag, and what a drop gives back to its pool and when.
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/testing/voice_fixture.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace modular_instrument_release_test {

namespace {

using base_core::testing::CountAllocations;
using dsp_core::memory::ResourcePool;
using dsp_core::memory::Shared;
using dsp_core::memory::StorageSize;
using synth_core::modular::host::ModularInstrument;
using synth_core::modular::patch::ParameterValue;
using synth_core::modular::storage::ModularProgram;
using Program = Shared<ModularProgram>;
namespace patch = synth_core::modular::patch;

ModularProgram sine_program() {
    ModularProgram program = synth_core::testing::sine_voice_program(0).program;
    for (std::size_t key = 0; key < program.key_frequencies.size(); ++key) {
        program.key_frequencies[key] = 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
    }
    return program;
}

void sound_every_voice(ModularInstrument& m) {
    for (uint8_t key = 60; key < 64; ++key) {
        m.note_on(key, 0.0f, 0.8f);
    }
    std::array<float, 64> left{};
    std::array<float, 64> right{};
    m.render(left, right);
}

TEST(ModularInstrumentBuild, Binary64MacroSlotsAndTheMusicalClock) {
    // Binary64 mapping values need binary64 parameter columns.
    ModularProgram mapped = sine_program();
    mapped.mapping_binary64 = true;
    mapped.matrix_binary64 = true;
    mapped.precise_control = true;
    for (auto& node : mapped.nodes) {
        node.compiled.parameter_precision = patch::ParameterPrecision::Binary64;
        node.compiled.laws.parameter_law = patch::NumericPrecision::Binary64;
        for (auto& value : node.values) {
            value = ParameterValue::binary64(value.as_binary64());
        }
    }
    mapped.macros = {{ParameterValue::binary64(0.25), 2, {}, 1},
                     {ParameterValue::binary64(0.75), 2, {}, 2},
                     {ParameterValue::binary32(0.5f), 5, {}, 3}};
    auto built = ModularInstrument::build(Program::create(std::nullopt, mapped), 48000.0f, 2);
    ASSERT_TRUE(built.has_value());
    const auto& macros = (*built)->macros();
    EXPECT_TRUE(macros.binary64);
    // Free slots hold 0.0; of two macros on one slot the later default stays; a binary32
    // default is widened.
    EXPECT_EQ(macros.wide, (std::array<double, 8>{0, 0, 0.75, 0, 0, 0.5, 0, 0}));
    EXPECT_FALSE((*built)->has_musical_clock());

    patch::PatchDocument d;
    d.schema_version = 27;
    patch::PatchNode clock;
    clock.id = patch::NodeId{1};
    clock.kind = patch::NodeKind::musical_clock();
    patch::PatchNode output;
    output.id = patch::NodeId{2};
    output.kind = patch::NodeKind::output();
    d.nodes = {clock, output};
    d.output = patch::NodeId{2};
    d.cables = {{{patch::NodeId{1}, 0},
                 {patch::NodeId{2}, 0},
                 ParameterValue::binary32(1.0f),
                 ParameterValue::binary32(0.0f)}};
    const auto compiled = synth_core::modular::compile::compile_patch(d);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().message();
    const auto clocked = ModularInstrument::build(compiled->clone(), 48000.0f, 2);
    ASSERT_TRUE(clocked.has_value());
    EXPECT_TRUE((*clocked)->has_musical_clock());
}

// What the drop hook sees: the pool's used bytes at every free of the drop.
struct DropWatch {
    const ResourcePool* pool = nullptr;
    std::array<uint64_t, 4096> used{};
    std::size_t count = 0;

    static void observe(void* context) {
        auto* watch = static_cast<DropWatch*>(context);
        if (watch->count < watch->used.size()) {
            watch->used[watch->count] = watch->pool->used().bytes;
        }
        ++watch->count;
    }
};

TEST(ModularInstrumentRelease, WithoutAPoolNoPoolIsTouched) {
    const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
    auto backing = pool.reserve(Program::block_size());
    ASSERT_TRUE(backing.has_value());
    const Program program = Program::create(std::move(*backing), sine_program());
    auto built = ModularInstrument::build(program.clone(), 48000.0f, 4);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ((*built)->reservation(), nullptr);
    sound_every_voice(**built);
    const StorageSize before = pool.used();
    built->reset();
    EXPECT_EQ(pool.used(), before);
    EXPECT_EQ(program.strong_count(), 1u);
}

// Memory goes before the credit that covers it: while the drop frees the instrument's memory
// the pool still holds the instrument's own reservation (and, while the last program handle
// goes, the program block's); only the record's own box is freed after its credit, as the
// delete that follows the destructor. Afterwards the use is back where it was before the
// build, the program block's credit too when the last handle went with the instrument.
TEST(ModularInstrumentRelease, APooledDropGivesTheCreditBackAfterTheMemory) {
    for (const bool last_program_handle : {false, true}) {
        const ResourcePool pool = ResourcePool::create({1u << 30, 100000});
        const StorageSize empty = pool.used();
        auto backing = pool.reserve(Program::block_size());
        ASSERT_TRUE(backing.has_value());
        std::optional<Program> program = Program::create(std::move(*backing), sine_program());
        const StorageSize unbuilt = pool.used();
        auto built = ModularInstrument::build_reserved(program->clone(), 48000.0f, 4, pool, false);
        ASSERT_TRUE(built.has_value());
        sound_every_voice(**built);
        const uint64_t own = (*built)->reservation()->size().bytes;
        if (last_program_handle) {
            program.reset();
        }
        const uint64_t before = pool.used().bytes;

        DropWatch watch;
        watch.pool = &pool;
        {
            CountAllocations counter;
            counter.set_free_hook(&DropWatch::observe, &watch);
            built->reset();
            counter.set_free_hook(nullptr, nullptr);
        }
        ASSERT_GT(watch.count, 1u);
        ASSERT_LE(watch.count, watch.used.size());
        const uint64_t after = pool.used().bytes;
        EXPECT_EQ(pool.used(), last_program_handle ? empty : unbuilt) << last_program_handle;
        // The use only falls, and stays above the instrument's credit while its memory goes.
        for (std::size_t i = 0; i < watch.count; ++i) {
            EXPECT_LE(watch.used[i], before) << i;
            if (i > 0) {
                EXPECT_LE(watch.used[i], watch.used[i - 1]) << i;
            }
            if (i + 1 < watch.count) {
                EXPECT_GE(watch.used[i], after + own) << i;
            }
        }
        EXPECT_EQ(watch.used[watch.count - 1], after);
        if (last_program_handle) {
            // The program goes first: its block is still counted at the first free.
            EXPECT_EQ(watch.used[0], before);
        }
    }
}

} // namespace

} // namespace modular_instrument_release_test
