// The compiled program's graph work model: per dimension what one voice adds per output
// frame, checked against what the counting form of the voice render does over real frames.
#include "synth_core/modular/compile/compile.hpp"
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/patch/patch_document.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/modular/storage/work_model.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace modular_work_model_test {

namespace {

namespace patch = synth_core::modular::patch;
using patch::NodeId;
using patch::NodeKind;
using patch::ParameterId;
using patch::ParameterTag;
using synth_core::engine::budget::GraphWork;
using synth_core::engine::budget::GraphWorkDimension;
using synth_core::modular::compile::compile_patch;
using synth_core::modular::host::ModularInstrument;
using D = GraphWorkDimension;

patch::PatchNode node(uint32_t id, NodeKind kind) {
    patch::PatchNode n;
    n.id = NodeId{id};
    n.kind = kind;
    return n;
}

// The endpoints are (node id, port) pairs, source first. Each cable carries the same two values,
// 1.0 and 0.0, so the test patches differ in shape and quality but not in cable settings.
patch::Cable cable(uint32_t from, uint8_t from_port, uint32_t to, uint8_t to_port) {
    return {{NodeId{from}, from_port},
            {NodeId{to}, to_port},
            patch::ParameterValue::binary32(1.0f),
            patch::ParameterValue::binary32(0.0f)};
}

// saw (10) -> lowpass (20) -> vca (30) <- envelope (40); vca -> output (50), both sides.
patch::PatchDocument small_patch(patch::RenderQuality quality) {
    patch::PatchDocument d;
    d.schema_version = 27;
    d.quality = quality;
    // The output comes first and the source third, so the list does not follow the signal order
    // drawn above. The hand count depends on there being five nodes here.
    d.nodes = {node(50, NodeKind::output()), node(30, NodeKind::vca()),
               node(10, NodeKind::oscillator(patch::Waveform::Saw)),
               node(20, NodeKind::filter(patch::FilterMode::Lowpass)),
               node(40, NodeKind::envelope())};
    d.output = NodeId{50};
    // The vca feeds both output ports through two separate cables. That makes five cables in all,
    // and the count by hand below relies on it.
    d.cables = {cable(10, 0, 20, 0), cable(20, 0, 30, 0), cable(40, 0, 30, 1), cable(30, 0, 50, 0),
                cable(30, 0, 50, 1)};
    return d;
}

// Many kinds: a unison and an FM operator into a mixer, through a state variable filter and
// a ladder, a slewed noise on the mixer, a feedback through a unit delay, an envelope-driven
// vca.
patch::PatchDocument wide_patch(patch::RenderQuality quality) {
    patch::PatchDocument d;
    d.schema_version = 27;
    d.quality = quality;
    // There are eleven nodes, and a later test recognises this patch by that number. The unison's
    // 3 reappears there as three unison steps per graph sample.
    d.nodes = {node(1, NodeKind::unison(patch::Waveform::Saw, 3)),
               node(2, NodeKind::fm_operator()),
               node(3, NodeKind::noise()),
               node(4, NodeKind::slew(patch::SlewMode::Linear)),
               node(5, NodeKind::mixer()),
               node(6, NodeKind::state_variable_filter()),
               node(7, NodeKind::ladder_filter(patch::LadderMode::Lowpass)),
               node(8, NodeKind::unit_delay()),
               node(9, NodeKind::contour_envelope()),
               node(10, NodeKind::vca()),
               node(11, NodeKind::output())};
    d.output = NodeId{11};
    // There are twelve cables. Nodes 5, 6, 7 and 8 form a loop, mixer to filter to ladder to unit
    // delay and back to mixer port 3, with the delay as the node that closes it.
    d.cables = {cable(1, 0, 5, 0),  cable(2, 0, 5, 1),  cable(3, 0, 4, 0),   cable(4, 0, 5, 2),
                cable(5, 0, 6, 0),  cable(6, 0, 7, 0),  cable(7, 0, 8, 0),   cable(8, 0, 5, 3),
                cable(7, 0, 10, 0), cable(9, 0, 10, 1), cable(10, 0, 11, 0), cable(10, 0, 11, 1)};
    return d;
}

// The voice that `note_on` started.
synth_core::modular::runtime::ModularVoice& started_voice(ModularInstrument& m) {
    // The lookup goes by the newest voice, so a note must have been started first. The returned
    // reference points into the instrument's own voice storage, so the instrument has to outlive
    // it.
    const auto view = m.voices().find_voice(synth_core::instrument::NewestVoice{});
    EXPECT_TRUE(view.has_value());
    return m.voices().polyphonic()->voices()[view->index].voice;
}

std::unique_ptr<ModularInstrument> playing(const patch::PatchDocument& d) {
    // The program is cloned into the instrument, which is then handed over with one note already
    // sounding. The error text is read only when the check fails, since gtest evaluates the
    // streamed message only then.
    const auto program = compile_patch(d);
    EXPECT_TRUE(program.has_value()) << program.error().message();
    auto built = ModularInstrument::build(program->clone(), 48000.0f, 2);
    EXPECT_TRUE(built.has_value());
    (*built)->note_on(60, 0.0f, 0.8f);
    return std::move(*built);
}

TEST(ModularWorkModel, TheSmallPatchsRecordByHand) {
    const auto compiled = compile_patch(small_patch(patch::RenderQuality::X2));
    ASSERT_TRUE(compiled.has_value());
    const auto& p = **compiled;
    ASSERT_TRUE(p.work.has_value());
    uint64_t slots = 0;
    // The slot count is summed from the catalog for the compiled node kinds instead of being
    // written as a number, so a parameter added to a kind does not break this test.
    for (const auto& n : p.nodes) {
        slots += synth_core::modular::nodes::parameter_catalog(n.compiled.kind).size();
    }
    // X2 runs two graph samples per frame, so five nodes and five cables give 10 evaluations each,
    // and the single filter and single envelope give 2 steps each. The whole record is compared,
    // so a dimension not set here must keep its default value in the model too.
    GraphWork expected;
    expected[D::GraphSamples] = 2;
    expected[D::NodeEvaluations] = 2 * 5;
    expected[D::CableEvaluations] = 2 * 5;
    expected[D::ParameterSlots] = 2 * slots;
    expected[D::SvfSteps] = 2;
    expected[D::EnvelopeSteps] = 2;
    EXPECT_EQ(*p.work, expected);
    // The program's 152-byte record holds the same counters, little-endian.
    static_assert(sizeof(GraphWork) == synth_core::modular::storage::PROGRAM_SNAPSHOT_BYTES);
    EXPECT_EQ(p.snapshot, synth_core::modular::storage::snapshot_bytes(expected));
    // Bytes 8 to 15 are the second 64-bit counter, which must read 2 * 5 = 10. This pins the
    // position of a counter in the record and not just the record's agreement with its own writer.
    uint64_t second = 0;
    std::memcpy(&second, p.snapshot.data() + 8, 8);
    EXPECT_EQ(second, 10u);

    // The built instrument must report the compiled model unchanged, before any note has been
    // played.
    auto m = ModularInstrument::build(compiled->clone(), 48000.0f, 2);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)->work_model(), p.work);
}

// For each patch and quality, the counting render of one frame adds exactly the model, and
// n frames add n times the model.
TEST(ModularWorkModel, EqualsOneRenderedFramesCounters) {
    for (const auto quality :
         {patch::RenderQuality::X1, patch::RenderQuality::X2, patch::RenderQuality::X4}) {
        for (const auto& d : {small_patch(quality), wide_patch(quality)}) {
            const auto m = playing(d);
            const GraphWork model = *m->work_model();
            auto& voice = started_voice(*m);
            std::vector<float> left(64, 0.0f);
            std::vector<float> right(64, 0.0f);
            // The voice first plays 64 ordinary frames, so the counts below come from a voice that
            // is already running and not from its very first frame.
            m->render(left, right);

            GraphWork counted;
            voice.render_counted(std::span(left).first(1), std::span(right).first(1), counted);
            EXPECT_EQ(counted, model) << d.nodes.size() << " " << static_cast<int>(quality);
            // The counting render adds to the record it is given, so a fresh one is needed here.
            // Reusing the earlier one would give 65 times the model instead of 64.
            GraphWork many;
            voice.render_counted(left, right, many);
            EXPECT_EQ(many, model.scaled(left.size()));
            // The quality's numeric value is the power of two of the oversampling: 0, 1 and 2 give
            // 1, 2 and 4 graph samples per frame.
            EXPECT_EQ(model[D::GraphSamples], uint64_t{1} << static_cast<int>(quality));
            // Only the wide patch has eleven nodes. At X4 it must show 4 graph samples, 40 node
            // evaluations, 48 cable evaluations and 12 unison steps.
            if (d.nodes.size() == 11) {
                // The unit delay's input is summed but the delay is not evaluated.
                EXPECT_EQ(model[D::NodeEvaluations], 10u * model[D::GraphSamples]);
                EXPECT_EQ(model[D::CableEvaluations], 12u * model[D::GraphSamples]);
                EXPECT_EQ(model[D::UnisonSteps], 3u * model[D::GraphSamples]);
                // The wide patch holds one node for each of these dimensions, so each advances
                // once per graph sample. Its contour envelope counts as envelope steps, like the
                // plain envelope of the small patch.
                for (const D each : {D::FmSteps, D::NoiseSteps, D::SlewSteps, D::SvfSteps,
                                     D::LadderSteps, D::EnvelopeSteps}) {
                    EXPECT_EQ(model[each], model[D::GraphSamples]) << static_cast<int>(each);
                }
            }
        }
    }
}

// The counting render plays the same samples as the ordinary one.
TEST(ModularWorkModel, CountingRendersTheSameSound) {
    const auto d = wide_patch(patch::RenderQuality::X2);
    const auto plain = playing(d);
    // Rendering advances a voice, so each path gets its own instrument, built from the same patch
    // and given the same note.
    const auto counting = playing(d);
    std::vector<float> left(512, 0.0f);
    std::vector<float> right(512, 0.0f);
    plain->render(left, right);
    std::vector<float> counted_left(512, 0.0f);
    std::vector<float> counted_right(512, 0.0f);
    GraphWork work;
    // This side calls the voice directly while the other goes through the instrument. The samples
    // are compared without a tolerance, so counting may not change the arithmetic at all.
    started_voice(*counting).render_counted(counted_left, counted_right, work);
    EXPECT_EQ(left, counted_left);
    EXPECT_EQ(right, counted_right);
    EXPECT_EQ(work, counting->work_model()->scaled(512));
}

} // namespace

} // namespace modular_work_model_test
