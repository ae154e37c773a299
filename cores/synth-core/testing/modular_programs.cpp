/*
 * Builds a two-node patch, an oscillator wired to both inputs of the output, and carries it
 * through the steps a modular instrument needs. small_program compiles the document, share_program
 * places a program in shared storage, modular_spec_of wraps it with a voice count, and
 * modular_instrument_storage works out the storage the instrument takes. Failures stop at
 * base_core::check.
 */
#include "synth_core/testing/modular_programs.hpp"

#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/storage/plan/storage_plan.hpp"

#include "base_core/check.hpp"

#include <utility>

namespace synth_core::testing {

namespace patch = modular::patch;

patch::PatchDocument small_patch_document(SmallPatch options) {
    patch::PatchDocument d;
    d.schema_version = 27;
    d.name = "small";
    patch::PatchNode oscillator;
    oscillator.id = patch::NodeId{1};
    oscillator.kind = patch::NodeKind::oscillator(patch::Waveform::Sine);
    patch::PatchNode output;
    output.id = patch::NodeId{2};
    output.kind = patch::NodeKind::output();
    d.nodes = {oscillator, output};
    d.output = patch::NodeId{2};
    d.cables = {patch::Cable{{patch::NodeId{1}, 0}, {patch::NodeId{2}, 0}},
                patch::Cable{{patch::NodeId{1}, 0}, {patch::NodeId{2}, 1}}};
    d.voice.envelope = {5.0f, 50.0f, 0.7f, 50.0f};
    d.voice.velocity_amount = 1.0f;
    d.voice.gain = 0.5f;
    if (options.monophonic) {
        d.play_mode.value = patch::VoiceMode::Monophonic{};
    }
    // A plain cast with no range check; small_program checks the value before it calls this
    // function, and direct callers must do so themselves.
    d.quality = static_cast<patch::RenderQuality>(options.quality);
    return d;
}

modular::storage::ModularProgram small_program(SmallPatch options) {
    base_core::check(options.quality <= 2, "a small patch renders at x1, x2 or x4");
    auto compiled = modular::compile::compile_patch(small_patch_document(options));
    base_core::check(compiled.has_value(), "the small patch compiles");
    // The first star unwraps the compile result and the second the program it holds; the return
    // then copies that program, so callers may change theirs freely.
    return **compiled;
}

dsp_core::memory::Shared<modular::storage::ModularProgram>
share_program(modular::storage::ModularProgram program,
              const dsp_core::memory::ResourcePool& pool) {
    using Program = dsp_core::memory::Shared<modular::storage::ModularProgram>;
    // A null pool means the program block is created without a backing reservation.
    if (pool.is_null()) {
        return Program::create(std::nullopt, std::move(program));
    }
    auto backing = pool.reserve(Program::block_size());
    base_core::check(backing.has_value(), "the pool holds the program block");
    return Program::create(std::move(*backing), std::move(program));
}

instrument::InstrumentSpec
modular_spec_of(dsp_core::memory::Shared<modular::storage::ModularProgram> program,
                uint64_t voices) {
    return instrument::InstrumentSpec{instrument::spec::Modular{std::move(program), voices}};
}

dsp_core::memory::StorageSize
modular_instrument_storage(const modular::storage::ModularProgram& program, uint64_t voices,
                           float rate) {
    // The program is copied into a temporary spec only so that voice_count_of can give the voice
    // count for it; the recipe itself is built from the caller's program.
    const instrument::InstrumentSpec probe = modular_spec_of(share_program(program), voices);
    const auto recipe = modular::storage::StorageRecipe::build(
        program, instrument::engine_sample_rate(rate), instrument::voice_count_of(probe), false);
    base_core::check(recipe.has_value(), "the program has a storage recipe");
    return recipe->total;
}

} // namespace synth_core::testing
