/*
 * Tests how a running effect graph is steered and replaced while it plays. Documents are compiled
 * into runtimes, fed seeded noise or fixed frames, and then examined through their nodes,
 * parameter slots and processor states. The first tests cover parameter requests and the layout
 * comparison, the next ones the handoff of states from an old runtime to its replacement, and the
 * last ones reset, silence and allocations. In the handoff tests the old runtime is played first,
 * so that its states differ visibly from the fresh ones it receives in exchange.
 */
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/control.hpp"
#include "fx_core/graph/processing.hpp"
#include "fx_core/graph/runtime.hpp"
#include "fx_core/graph/storage_plan.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "fx_core/testing/studio_chain.hpp"
#include "graph_documents.hpp"
#include "random_documents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace control_test {

using namespace fx_core::graph;
using K = EffectParameterKey;
using Kind = EffectNodeKind;
using fx_core_test::input;
using fx_core_test::node;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

EffectGraphRuntime build(const EffectGraphDocument& document, float rate = 48000.0f) {
    // value() throws when compilation fails, so a bad test document ends the test here and not in
    // a later comparison.
    return EffectGraphRuntime::create(compile::compile_with_storage_plan(document, rate).value());
}

// input 0 -> gain 1 -> echo 2 -> chorus 3 (the output).
EffectGraphDocument control_graph() {
    EffectGraphDocument graph;
    graph.nodes.push_back(node(0, input()));
    graph.nodes.push_back(node(1, Kind{Kind::Gain{}}).with_input(0, 1.0));
    graph.nodes.push_back(node(2, Kind{Kind::Echo{500.0f}}).with_input(1, 1.0));
    graph.nodes.push_back(node(3, Kind{Kind::Chorus{}}).with_input(2, 0.75));
    graph.output = 3;
    return graph;
}

// Looks a slot up by node position, which is not the node id in general. The result refers into
// the runtime, so a caller that keeps the reference sees the smoother move with later frames,
// while one that copies the smoother keeps a snapshot.
const ParameterSlot& slot_of(const EffectGraphRuntime& runtime, size_t index, K key) {
    for (const ParameterSlot& slot : runtime.nodes()[index].slots) {
        if (slot.plan.spec.key == key) {
            return slot;
        }
    }
    throw std::logic_error("no such slot");
}

// Feeds `frames` frames of uniform noise (seeded) through the runtime.
void feed_noise(EffectGraphRuntime& runtime, size_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(256), right(256);
    // Whole blocks of 256 are processed, so the count is rounded up: 4800 frames become 19 blocks,
    // or 4864 frames. The same seed and count give two runtimes identical input.
    for (size_t done = 0; done < frames; done += 256) {
        for (size_t i = 0; i < 256; ++i) {
            left[i] = noise(random);
            right[i] = noise(random);
        }
        // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(runtime.process_block(left, right).has_value());
    }
}

} // namespace

// Live control

TEST(LiveControl, RequestsAreCheckedAndApplied) {
    // One request and its expected outcome. An empty resolved value means that the request must be
    // refused; otherwise it is the value after clamping or rounding, such as 10.0 becoming 4.0 for
    // the level.
    struct Case {
        const char* name;
        uint32_t id;
        K key;
        double value;
        std::optional<double> resolved;
        size_t index; // the node whose slot changes
    };
    const Case cases[] = {
        {"level clamped", 1, K::Level, 10.0, 4.0, 1},
        {"level NaN", 1, K::Level, NaN, std::nullopt, 1},
        {"level infinite", 1, K::Level, INFINITY, std::nullopt, 1},
        {"a key the gain lacks", 1, K::DelayMs, 100.0, std::nullopt, 1},
        {"an unknown node", 99, K::Level, 1.0, std::nullopt, 1},
        {"ping pong rounded", 2, K::PingPong, 0.7, 1.0, 2},
        {"voices half away from zero", 3, K::Voices, 2.5, 3.0, 3},
        {"pan within range", 1, K::Pan, -0.25, -0.25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectGraphRuntime runtime = build(control_graph());
        // A refused request may name a node or key that has no slot, for which slot_of would
        // throw. Those cases watch the level of the gain node instead, to show that the refusal
        // left it alone.
        const K watched = c.resolved ? c.key : K::Level;
        const size_t index = c.resolved ? c.index : 1;
        const auto before = slot_of(runtime, index, watched).smoother;
        EXPECT_EQ(runtime.check_parameter(c.id, c.key, c.value), c.resolved);
        EXPECT_EQ(slot_of(runtime, index, watched).smoother, before); // a check writes nothing
        EXPECT_EQ(runtime.set_parameter_target(c.id, c.key, c.value), c.resolved.has_value());
        const auto& after = slot_of(runtime, index, watched).smoother;
        // An accepted request moves the target to the resolved value, and a refused one must leave
        // the earlier target in place.
        EXPECT_EQ(after.target, c.resolved.value_or(before.target));
        EXPECT_EQ(after.current, before.current); // the value glides from where it was
    }
}

TEST(LiveControl, TargetGlidesWhileNowArrivesInTheNextFrame) {
    EffectGraphRuntime gliding = build(fx_core_test::single(node(1, Kind{Kind::Gain{}})));
    const ParameterSlot& level = slot_of(gliding, 1, K::Level);
    const double k = level.smoother.coefficient;
    EXPECT_GT(k, 0.0);
    EXPECT_LT(k, 1.0);
    ASSERT_TRUE(gliding.set_parameter_target(1, K::Level, 10.0));
    gliding.process_frame(0.5f, 0.5f);
    // The level starts at 1 and the request of 10 is clamped to 4, so the first frame covers the
    // fraction k of a distance of 3. The next frame covers the same fraction of what remains. The
    // comparison is exact, so the order of operations in the smoother matters.
    EXPECT_EQ(level.smoother.current, 1.0 + k * 3.0);
    gliding.process_frame(0.5f, 0.5f);
    EXPECT_EQ(level.smoother.current, (1.0 + k * 3.0) + k * (4.0 - (1.0 + k * 3.0)));

    EffectGraphRuntime now = build(fx_core_test::single(node(1, Kind{Kind::Gain{}})));
    ASSERT_TRUE(now.set_parameter_now(1, K::Level, 10.0));
    // Setting a value now moves the current value before a frame has run, so the next frame
    // already uses the full gain of 4. The two refused calls below must leave that 4 untouched.
    EXPECT_EQ(slot_of(now, 1, K::Level).smoother.current, 4.0);
    EXPECT_EQ(now.process_frame(0.3f, -0.2f), (StereoFrame{0.3f * 4.0f, -0.2f * 4.0f}));
    EXPECT_FALSE(now.set_parameter_now(1, K::Level, NaN));
    EXPECT_FALSE(now.set_parameter_now(7, K::Level, 1.0));
    EXPECT_EQ(slot_of(now, 1, K::Level).smoother.current, 4.0);
}

TEST(LiveControl, ANodeAtRestHearsEveryNewValue) {
    // Once its parameters rest, a node no longer refreshes its processor every frame; a
    // target or a value set now must still reach the processor at the next frame. The
    // stereo width keeps its own copy of the width, so a stale one would be heard.
    EffectGraphRuntime runtime = build(fx_core_test::single(node(1, Kind{Kind::StereoWidth{}}), 2));
    // Runs one second of constant input at 48 kHz, long enough for the width to settle, and
    // confirms that the node has marked its parameters as resting. Without that check the test
    // could pass without reaching the state it is about.
    const auto run_to_rest = [&runtime] {
        for (int i = 0; i < 48000; ++i) {
            runtime.process_frame(0.5f, -0.25f);
        }
        ASSERT_EQ(runtime.nodes()[1].parameters_at_rest, 1);
    };
    run_to_rest();
    EXPECT_EQ(runtime.process_frame(0.5f, -0.25f), (StereoFrame{0.5f, -0.25f})); // width 1
    ASSERT_TRUE(runtime.set_parameter_now(1, K::Width, 0.0));
    // The input has a mid of (0.5 - 0.25) / 2 = 0.125 and a side of 0.375. Width 0 removes the
    // side, leaving 0.125 in both channels.
    EXPECT_EQ(runtime.process_frame(0.5f, -0.25f), (StereoFrame{0.125f, 0.125f})); // mono
    run_to_rest();
    ASSERT_TRUE(runtime.set_parameter_target(1, K::Width, 2.0));
    const StereoFrame gliding = runtime.process_frame(0.5f, -0.25f);
    // A single frame must already be wider than mono, which shows that the new target woke the
    // node at once.
    EXPECT_GT(gliding.left, 0.125f);
    EXPECT_EQ(runtime.nodes()[1].parameters_at_rest, 0);
    StereoFrame wide = gliding;
    for (int i = 0; i < 48000; ++i) {
        wide = runtime.process_frame(0.5f, -0.25f);
    }
    // At width 2 the side doubles to 0.75, giving 0.125 + 0.75 = 0.875 on the left and 0.125 -
    // 0.75 = -0.625 on the right. The tolerance allows for the glide approaching its target
    // gradually.
    EXPECT_NEAR(wide.left, 0.875f, 1e-6f);
    EXPECT_NEAR(wide.right, -0.625f, 1e-6f);
}

TEST(LiveControlDeathTest, SlotRangeUpsideDownStops) {
    EffectGraphRuntime runtime = build(control_graph());
    ParameterSlot& level = runtime.nodes()[1].slots[0];
    // The level's maximum is 4, as the clamping case above shows, so a minimum of 5 turns the
    // range upside down. The check must stop the process with the message below and not clamp
    // against such a range.
    level.plan.spec.minimum = 5.0;
    EXPECT_DEATH((void)runtime.check_parameter(1, K::Level, 1.0),
                 "parameter slot range minimum <= maximum");
}

TEST(ControlLayout, StructureNotValuesMustMatch) {
    // Ids and positions differ on purpose: nodes 4, 5 and 6 sit at indices 1, 2 and 3. The cases
    // below index by position but name sources and the output by id.
    const EffectGraphDocument base = [] {
        EffectGraphDocument graph;
        graph.schema_version = 2;
        graph.nodes.push_back(node(0, input()));
        graph.nodes.push_back(node(4, Kind{Kind::Equalizer{EqBandType::Peak}}).with_input(0, 1.0));
        graph.nodes.push_back(node(5, Kind{Kind::Echo{800.0f}}).with_input(4, 0.5));
        graph.nodes.push_back(node(6, Kind{Kind::Mixer{}}).with_input(4, 1.0).with_input(5, -0.3));
        graph.output = 6;
        return graph;
    }();
    const EffectGraphRuntime runtime = build(base);
    struct Case {
        const char* name;
        void (*change)(EffectGraphDocument&);
        bool matches;
    };
    const Case cases[] = {
        {"unchanged", [](EffectGraphDocument&) {}, true},
        {"parameter values",
         [](EffectGraphDocument& d) {
             d.nodes[1] = std::move(d.nodes[1]).with_parameter(K::Frequency, 2500.0);
             d.nodes[3] = std::move(d.nodes[3]).with_parameter(K::Level, 0.1);
         },
         true},
        {"a connection gain by one bit",
         [](EffectGraphDocument& d) { d.nodes[3].inputs[1].gain = std::nextafter(-0.3, 0.0); },
         false},
        {"an equalizer mode",
         [](EffectGraphDocument& d) {
             d.nodes[1].kind = Kind{Kind::Equalizer{EqBandType::LowShelf}};
         },
         false},
        {"an echo capacity",
         [](EffectGraphDocument& d) { d.nodes[2].kind = Kind{Kind::Echo{800.5f}}; }, false},
        {"a node id",
         [](EffectGraphDocument& d) {
             // The mixer's connection is renamed together with the node, so the document stays
             // consistent and the id is what differs.
             d.nodes[2].id = 9;
             d.nodes[3].inputs[1].source = 9;
         },
         false},
        {"a connection source", [](EffectGraphDocument& d) { d.nodes[3].inputs[1].source = 0; },
         false},
        {"the output", [](EffectGraphDocument& d) { d.output = 5; }, false},
        {"the schema version", [](EffectGraphDocument& d) { d.schema_version = 3; }, false},
        {"the node count",
         [](EffectGraphDocument& d) {
             d.nodes.push_back(node(7, Kind{Kind::Gain{}}).with_input(6, 1.0));
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so changes do not add up. The document and the
        // layout extracted from it must give the same answer.
        EffectGraphDocument changed = base;
        c.change(changed);
        EXPECT_EQ(runtime.matches_control_layout(changed), c.matches) << c.name;
        EXPECT_EQ(runtime.matches_control_layout(EffectControlLayout::of(changed)), c.matches)
            << c.name;
    }
}

// Handoff

TEST(Handoff, SameDocumentContinuesBitForBit) {
    const EffectGraphDocument chain = fx_core::testing::studio_chain(0);
    EffectGraphRuntime uninterrupted = build(chain);
    EffectGraphRuntime running = build(chain);
    // Equal seeds and frame counts bring both runtimes to the same state before the handoff, so
    // that the uninterrupted one can serve as the reference.
    feed_noise(uninterrupted, 48000, 3);
    feed_noise(running, 48000, 3);

    EffectGraphRuntime replacement = build(chain);
    ASSERT_TRUE(replacement.is_compatible_with(running));
    ASSERT_TRUE(replacement.inherit_state(running));
    EXPECT_TRUE(running.is_silent()); // every node was paired: the old graph holds fresh states
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < 24000; ++i) {
        // Noise for the first 4800 frames is followed by 19200 frames of silence, so the
        // comparison covers the decaying tail as well as the driven signal.
        const float l = i < 4800 ? noise(random) : 0.0f;
        const float r = i < 4800 ? noise(random) : 0.0f;
        ASSERT_EQ(replacement.process_frame(l, r), uninterrupted.process_frame(l, r)) << i;
    }
}

TEST(Handoff, AddedNodeStartsFreshWhileTheTailContinues) {
    const EffectGraphDocument chain = fx_core::testing::studio_chain(0);
    EffectGraphRuntime running = build(chain);
    feed_noise(running, 48000, 4);
    // The address of the reverb state is remembered to show later that the handoff passes the
    // state object itself to the replacement and does not copy its contents.
    const auto* old_reverb = std::get<ReverbProcessor>(running.nodes()[3].processor).state.get();

    EffectGraphDocument next = chain;
    next.nodes[3] = std::move(next.nodes[3]).with_parameter(K::Decay, 0.8);
    next.nodes.push_back(node(6, Kind{Kind::Echo{250.0f}}).with_input(5, 1.0));
    next.output = 6;
    EffectGraphRuntime replacement = build(next);
    ASSERT_TRUE(replacement.is_compatible_with(running));
    ASSERT_TRUE(replacement.inherit_state(running));

    EXPECT_EQ(std::get<ReverbProcessor>(replacement.nodes()[3].processor).state.get(), old_reverb);
    EXPECT_FALSE(replacement.nodes()[3].is_silent());
    EXPECT_TRUE(replacement.nodes()[6].is_silent()); // the added echo
    EXPECT_TRUE(running.is_silent());
    const ParameterSlot& decay = slot_of(replacement, 3, K::Decay);
    EXPECT_EQ(decay.smoother.current, 0.58); // where the old graph was
    EXPECT_EQ(decay.smoother.target, 0.8);   // gliding to the new document's value
    // Ten milliseconds are 480 frames at 48 kHz, so the coefficient is 1 - exp(-1/480), about
    // 0.0021 per frame.
    EXPECT_DOUBLE_EQ(decay.smoother.coefficient, -std::expm1(-1.0 / 480.0)); // 10 ms

    double tail = 0.0;
    for (int i = 0; i < 4800; ++i) {
        tail += std::fabs(replacement.process_frame(0.0f, 0.0f).left);
    }
    EXPECT_GT(tail, 1.0);
    // After 4800 frames, ten time constants, the remaining distance is 0.22 * exp(-10), about
    // 0.00001, so the decay is well past 0.79.
    EXPECT_GT(decay.smoother.current, 0.79);
    EXPECT_FALSE(replacement.nodes()[6].is_silent()); // the echo has heard the tail
}

TEST(Handoff, EchoOfAnotherCapacityPairsWithNothing) {
    const auto echo_graph = [](float capacity) {
        return fx_core_test::single(node(1, Kind{Kind::Echo{capacity}}));
    };
    EffectGraphRuntime running = build(echo_graph(500.0f));
    feed_noise(running, 4800, 5);
    EXPECT_FALSE(running.is_silent());
    EffectGraphRuntime replacement = build(echo_graph(600.0f));
    // Compatibility only concerns nodes that pair. Echoes with different capacities do not, so the
    // graphs count as compatible and inherit_state succeeds although no state changes hands.
    ASSERT_TRUE(replacement.is_compatible_with(running));
    ASSERT_TRUE(replacement.inherit_state(running));
    EXPECT_TRUE(replacement.is_silent());
    EXPECT_FALSE(running.is_silent()); // its echo had no partner and keeps ringing
}

TEST(Handoff, AnotherSampleRateChangesNothing) {
    const EffectGraphDocument chain = fx_core::testing::studio_chain(3);
    EffectGraphRuntime running = build(chain, 48000.0f);
    feed_noise(running, 4800, 6);
    EffectGraphRuntime replacement = build(chain, 44100.0f);
    const auto* running_reverb =
        std::get<ReverbProcessor>(running.nodes()[4].processor).state.get();
    const auto* fresh_reverb =
        std::get<ReverbProcessor>(replacement.nodes()[4].processor).state.get();
    // This is a copy, not a reference, so the comparison after the refused handoff can detect a
    // change.
    const auto running_decay = slot_of(running, 4, K::Decay).smoother;
    EXPECT_FALSE(replacement.is_compatible_with(running));
    EXPECT_FALSE(replacement.inherit_state(running));
    EXPECT_EQ(std::get<ReverbProcessor>(running.nodes()[4].processor).state.get(), running_reverb);
    EXPECT_EQ(std::get<ReverbProcessor>(replacement.nodes()[4].processor).state.get(),
              fresh_reverb);
    EXPECT_EQ(slot_of(running, 4, K::Decay).smoother, running_decay);
    EXPECT_FALSE(running.is_silent());
    EXPECT_TRUE(replacement.is_silent());
}

// Paired nodes whose layouts or parameter specs differ make the graphs incompatible (not
// reachable from plans at one rate, so the records are altered here).
TEST(Handoff, PairsMustAgreeOnLayoutAndSpecs) {
    const EffectGraphDocument chain = fx_core::testing::studio_chain(3);
    EffectGraphRuntime running = build(chain);
    // Builds a fresh replacement for each alteration and reports whether it was refused.
    // inherit_state must agree with is_compatible_with. The unaltered first call succeeds and
    // exchanges states, so the running graph holds fresh ones in the later calls.
    const auto incompatible_after = [&](auto&& alter) {
        EffectGraphRuntime replacement = build(chain);
        alter(replacement);
        const bool compatible = replacement.is_compatible_with(running);
        EXPECT_EQ(replacement.inherit_state(running), compatible);
        return !compatible;
    };
    EXPECT_FALSE(incompatible_after([](EffectGraphRuntime&) {}));
    EXPECT_TRUE(incompatible_after(
        [](EffectGraphRuntime& r) { r.nodes()[3].layout.ring_lengths[1] += 1; }));
    EXPECT_TRUE(incompatible_after(
        [](EffectGraphRuntime& r) { r.nodes()[4].layout.reverb_excursion = 5; }));
    EXPECT_TRUE(incompatible_after(
        [](EffectGraphRuntime& r) { r.nodes()[1].slots[1].plan.spec.label = "Width"; }));
    EXPECT_TRUE(incompatible_after(
        [](EffectGraphRuntime& r) { r.nodes()[5].slots[0].plan.smoothing_ms = 0.0; }));
    EXPECT_TRUE(incompatible_after([](EffectGraphRuntime& r) {
        // Here the processor state is altered and the node's recorded kind is not, so the pair
        // must be refused because state and layout disagree.
        std::get<std::unique_ptr<SoftClipper>>(r.nodes()[6].processor)->left.curve =
            SoftClipperMode::Hard;
    }));
    EXPECT_TRUE(running.nodes()[6].state_matches_layout());
}

// At one sample rate any two compiled documents are compatible (paired nodes have equal
// layouts and specs); at two rates never. Each document also meets a sibling with the same
// nodes and other parameter values, so that many nodes pair.
TEST(Handoff, RandomDocumentPairs) {
    fx_core_test::RandomDocuments documents(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Keeps the nodes and connections but draws each parameter anew between its minimum and
    // maximum; integer parameters are cut to whole numbers.
    const auto sibling_of = [&](EffectGraphDocument document) {
        for (EffectNodeDocument& n : document.nodes) {
            for (const EffectParameterSpec& spec : n.kind.parameter_specs()) {
                const double value =
                    spec.minimum + unit(documents.engine()) * (spec.maximum - spec.minimum);
                n = std::move(n).with_parameter(spec.key, spec.integer ? std::trunc(value) : value);
            }
        }
        return document;
    };
    std::vector<EffectGraphRuntime> at_8000, at_11025;
    while (at_8000.size() < 120) {
        const EffectGraphDocument first = documents.next();
        const EffectGraphDocument second = sibling_of(first);
        auto a = compile::compile_with_storage_plan(first, 8000.0f);
        auto b = compile::compile_with_storage_plan(second, 8000.0f);
        auto c = compile::compile_with_storage_plan(second, 11025.0f);
        // A pair is kept only if these three compilations succeed, so the two lists grow together
        // by two runtimes each, up to 120 from 60 pairs of documents.
        if (a && b && c) {
            at_8000.push_back(EffectGraphRuntime::create(std::move(*a)));
            at_8000.push_back(EffectGraphRuntime::create(std::move(*b)));
            at_11025.push_back(EffectGraphRuntime::create(std::move(*c)));
            at_11025.push_back(EffectGraphRuntime::create(
                compile::compile_with_storage_plan(first, 11025.0f).value()));
        }
    }
    size_t paired = 0;
    for (size_t i = 0; i < at_8000.size(); ++i) {
        for (size_t j = 0; j < at_8000.size(); ++j) {
            // Compatibility is checked for 120 * 120 ordered pairs, each runtime with itself
            // included. The partners from the other list were compiled at 11025 Hz and must be
            // refused without exception.
            ASSERT_TRUE(at_8000[i].is_compatible_with(at_8000[j])) << i << " " << j;
            ASSERT_FALSE(at_8000[i].is_compatible_with(at_11025[j])) << i << " " << j;
            if (i == j) {
                continue;
            }
            for (const EffectNodeRuntime& n : at_8000[i].nodes()) {
                for (const EffectNodeRuntime& m : at_8000[j].nodes()) {
                    // Counts the node pairs with parameters that share id and kind. A graph paired
                    // with itself is skipped above, since its nodes would match trivially and
                    // inflate the count.
                    paired += n.id == m.id && n.kind_data == m.kind_data && !n.slots.empty();
                }
            }
        }
    }
    EXPECT_GT(paired, 300u); // the property is not vacuous
}

// Reset and silence

TEST(ResetAndSilence, ResetClearsStatesButNotSlots) {
    // The control graph is extended with reverb, phaser, compressor, bus dynamics and a highpass,
    // so that reset has to clear many kinds of processor state in one run.
    EffectGraphDocument graph = control_graph();
    graph.nodes.push_back(node(4, Kind{Kind::Reverb{}}).with_input(3, 1.0));
    graph.nodes.push_back(node(5, Kind{Kind::Phaser{6}}).with_input(4, 1.0));
    graph.nodes.push_back(node(6, Kind{Kind::Compressor{}}).with_input(5, 1.0));
    graph.nodes.push_back(node(7, Kind{Kind::LinkedBusDynamics{}}).with_input(6, 1.0));
    graph.nodes.push_back(node(8, Kind{Kind::Equalizer{EqBandType::Highpass}}).with_input(7, 1.0));
    graph.output = 8;
    EffectGraphRuntime runtime = build(graph);
    feed_noise(runtime, 9600, 9);
    EXPECT_FALSE(runtime.is_silent());
    // The glide towards 3 is started before the reset and advanced by one frame, so the test can
    // tell a kept smoother from one that was restarted or jumped to its target.
    ASSERT_TRUE(runtime.set_parameter_target(1, K::Level, 3.0));
    runtime.process_frame(0.0f, 0.0f);
    const double level = slot_of(runtime, 1, K::Level).smoother.current;

    runtime.reset();
    EXPECT_TRUE(runtime.is_silent());
    for (const EffectNodeRuntime& n : runtime.nodes()) {
        EXPECT_TRUE(n.is_silent()) << n.id;
    }
    for (const StereoFrame& out : runtime.node_outputs()) {
        EXPECT_EQ(out, StereoFrame{});
    }
    EXPECT_EQ(slot_of(runtime, 1, K::Level).smoother.current, level);
    runtime.process_frame(0.0f, 0.0f);
    EXPECT_GT(slot_of(runtime, 1, K::Level).smoother.current, level); // still gliding to 3
    // Feeding zeros into a cleared graph must not make it sound, even while a parameter is still
    // moving.
    EXPECT_TRUE(runtime.is_silent());
}

TEST(ResetAndSilence, RingingEchoIsNotSilent) {
    EffectGraphRuntime runtime = build(control_graph());
    runtime.process_frame(0.5f, 0.5f);
    for (int i = 0; i < 48000; ++i) {
        runtime.process_frame(0.0f, 0.0f);
    }
    // One second of zeros does not empty the echo. Silence is judged by what the nodes still hold,
    // not by the input they currently receive.
    EXPECT_FALSE(runtime.nodes()[2].is_silent());
    EXPECT_FALSE(runtime.is_silent());
}

// A soft clipper is silent while its gains are finite.
TEST(ResetAndSilence, SoftClipperWithANonFiniteGain) {
    EffectGraphRuntime runtime =
        build(fx_core_test::single(node(1, Kind{Kind::SoftClipper{SoftClipperMode::Cubic}})));
    EXPECT_TRUE(runtime.is_silent());
    // Only the right channel is altered, so the test fails if the silence check looks at the left
    // one alone.
    std::get<std::unique_ptr<SoftClipper>>(runtime.nodes()[1].processor)->right.level = NAN;
    EXPECT_FALSE(runtime.is_silent());
}

TEST(ResetAndSilence, StudioChainFallsSilentAfterNoise) {
    EffectGraphRuntime runtime = build(fx_core::testing::studio_chain(3));
    feed_noise(runtime, 48000, 10);
    EXPECT_FALSE(runtime.is_silent());
    std::vector<float> left(256), right(256);
    size_t frames = 0;
    // The limit of 60 seconds ends the loop if the chain never settles, and the expectation after
    // it then fails. Silence is tested between blocks, so the printed count is a multiple of 256.
    while (!runtime.is_silent() && frames < 60 * 48000) {
        // The buffers are cleared before each block so that nothing left in them by the previous
        // one can enter the chain as input.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        ASSERT_TRUE(runtime.process_block(left, right).has_value());
        frames += 256;
    }
    EXPECT_TRUE(runtime.is_silent()) << "still sounding after 60 s";
    std::printf("[          ] studio chain 3 falls silent within %zu frames (%.2f s)\n", frames,
                static_cast<double>(frames) / 48000.0);
}

// Control, handoff, reset and the silence test allocate and free nothing.
TEST(ControlAllocations, NoneOnTheAudioThreadPath) {
    using base_core::testing::CountAllocations;
    const EffectGraphDocument chain = fx_core::testing::studio_chain(3);
    EffectGraphRuntime running = build(chain);
    EffectGraphRuntime replacement = build(chain);
    // The layout and both runtimes are prepared before counting starts, because building them is
    // not part of the path under test.
    const EffectControlLayout layout = EffectControlLayout::of(chain);
    feed_noise(running, 4800, 11);

    CountAllocations counter;
    // Results are gathered in one flag and checked after the counts are read, which keeps the
    // test's own assertions out of the measured stretch. Unlike &&, the &= operator still makes
    // each call after an earlier one has failed.
    bool answers = true;
    answers &= running.matches_control_layout(layout);
    answers &= running.check_parameter(4, K::Decay, 0.7).has_value();
    answers &= running.set_parameter_target(4, K::Decay, 0.7);
    answers &= running.set_parameter_now(5, K::Width, 1.5);
    answers &= replacement.is_compatible_with(running);
    answers &= replacement.inherit_state(running);
    // The running graph is silent only because the handoff just gave it the replacement's fresh
    // states, so this call must follow inherit_state. The replacement now holds the played states
    // and needs the reset before its own check.
    answers &= running.is_silent();
    replacement.reset();
    answers &= replacement.is_silent();
    const auto counts = counter.counts();
    EXPECT_TRUE(answers);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

} // namespace control_test
