#include "synth_core/modular/host/instrument/modular_kind.hpp"
#include "synth_core/testing/modular_programs.hpp"
#include "synth_core/voices/instrument/contract/modular_kind.hpp"

#include "dsp_core/memory/shared.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace modular_program_handle_test {

using dsp_core::memory::Shared;
using synth_core::instrument::ModularProgramHandle;
using synth_core::modular::storage::ModularProgram;

namespace {

// A program type of its own, so that reading a handle as the wrong type can be shown.
struct OtherProgram {
    int value = 0;
};

TEST(ModularProgramHandle, CopiesShareTheBlockAndEveryHandleGivesItsReferenceBack) {
    const Shared<OtherProgram> program = Shared<OtherProgram>::create(std::nullopt, {7});
    ASSERT_EQ(program.strong_count(), 1u);
    {
        ModularProgramHandle first = program;
        EXPECT_EQ(program.strong_count(), 2u);
        ModularProgramHandle second = first;
        EXPECT_EQ(program.strong_count(), 3u);
        EXPECT_TRUE(second.get<OtherProgram>().same_block(program));
        EXPECT_EQ(second.get<OtherProgram>()->value, 7);

        // A move takes the reference over; the moved-from handle holds nothing.
        ModularProgramHandle third = std::move(first);
        EXPECT_EQ(program.strong_count(), 3u);
        EXPECT_TRUE(first.is_null()); // NOLINT: the moved-from state is what is shown
        EXPECT_FALSE(first.holds<OtherProgram>());

        // Assignments, self-assignment included, keep the count exact.
        first = third;
        EXPECT_EQ(program.strong_count(), 4u);
        first = first;
        EXPECT_EQ(program.strong_count(), 4u);
        second = ModularProgramHandle{};
        EXPECT_EQ(program.strong_count(), 3u);
        third = std::move(first);
        EXPECT_EQ(program.strong_count(), 2u);
    }
    EXPECT_EQ(program.strong_count(), 1u);
}

TEST(ModularProgramHandle, EmptyAndNullHandlesHoldNoProgram) {
    const ModularProgramHandle empty;
    EXPECT_TRUE(empty.is_null());
    EXPECT_FALSE(empty.holds<OtherProgram>());

    const ModularProgramHandle null_program = Shared<OtherProgram>{};
    EXPECT_TRUE(null_program.is_null());
    EXPECT_TRUE(null_program.holds<OtherProgram>());
    EXPECT_FALSE(null_program.holds<ModularProgram>());
}

TEST(ModularProgramHandle, ADescriptorGivesItsCompiledProgramBack) {
    const Shared<ModularProgram> program =
        synth_core::testing::share_program(synth_core::testing::small_program());
    const synth_core::instrument::spec::Modular descriptor{program, 4};
    EXPECT_TRUE(synth_core::modular::host::program_of(descriptor).same_block(program));
    // A descriptor without a program reads as a null handle.
    EXPECT_TRUE(synth_core::modular::host::program_of({}).is_null());
}

TEST(ModularProgramHandleDeathTest, ReadingAProgramAsAnotherTypeStops) {
    const ModularProgramHandle handle = Shared<OtherProgram>::create(std::nullopt, {1});
    EXPECT_DEATH((void)handle.get<ModularProgram>(), "a modular program read as its own type");
}

} // namespace

} // namespace modular_program_handle_test
