// The live effects handoff (whole effect sets swapped in at the start of a render call,
// carrying the sounding state over) and authored effect controls riding on replacement
// groups.
#include "synth_core/engine/effects/control/batch.hpp"
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/render/recorder.hpp"

#include "replacement_support.hpp"

#include "base_core/testing/alloc_counter.hpp"

#include "fx_core/graph/buses.hpp"
#include "fx_core/graph/runtime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace effects_handoff_test {

using namespace synth_core;
using namespace synth_core::engine;
using namespace synth_core::engine::effects;
using namespace fx_core::graph;
using namespace replacement_test;
using replacement::post_replacement;

namespace {

// Input 0 into an echo node 1 (capacity 500 ms) with a fixed delay, feedback and mix.
EffectGraphDocument echo_graph(double mix) {
    // Graphs from this helper differ in their mix alone. The node layout stays the same, so a
    // running echo can hand its history to a new one whatever the two mixes are.
    EffectGraphDocument graph;
    graph.nodes.push_back(input_node());
    graph.nodes.push_back(
        EffectNodeDocument::create(1, EffectNodeKind{EffectNodeKind::Echo{500.0f}})
            .with_input(0, 1.0)
            .with_parameter(EffectParameterKey::DelayMs, 40.0)
            .with_parameter(EffectParameterKey::Feedback, 0.6)
            .with_parameter(EffectParameterKey::Mix, mix));
    graph.output = 1;
    return graph;
}

// Only the master bus is named, so a batch built from this carries no track insert.
EffectBusesDocument master(EffectGraphDocument graph) {
    return EffectBusesDocument{{{EffectBusTarget::master(), std::move(graph)}}};
}

// One track striking a short note, through the bus set, with the handoff enabled.
EngineState live_engine(const EffectBusesDocument& buses, bool handoff = true) {
    EngineSetup setup;
    setup.tracks.push_back(track({{0, 1500, 0.0f, 0.8f, 64}}));
    // The second track has no notes. It is there to make the session's track count 2.
    setup.tracks.push_back(track());
    setup.start_transport = TransportCommand::start();
    // The effects go in first and the handoff is enabled on the result. Both calls consume the
    // engine and give it back on success, so the returned value has to be carried on.
    auto installed = EffectsChain::install(build(std::move(setup)), buses);
    if (!installed.has_value()) {
        // The fatal gtest assertions need a function returning void, so a helper that returns a
        // value stops the process instead.
        std::abort();
    }
    // Without the handoff the engine has effects but offers no session, which the tests on
    // enabling rely on.
    if (!handoff) {
        return std::move(*installed);
    }
    auto enabled = enable_handoff(std::move(*installed));
    if (!enabled.has_value()) {
        std::abort();
    }
    return std::move(*enabled);
}

// Builds a batch without posting it. The engine does not see it until session.post, so a test can
// keep its address or change its contents first.
std::unique_ptr<EffectsBatch> submitted(const EffectsSession& session, uint64_t identity,
                                        const EffectBusesDocument& buses) {
    auto batch = session.submit_graph(identity, buses);
    if (!batch.has_value()) {
        std::abort();
    }
    return std::move(*batch);
}

// A batch for the session whose graphs were compiled for another sample rate: they cannot
// take over the state of the engine's running graphs.
std::unique_ptr<EffectsBatch> foreign_rate(const EffectsSession& session,
                                           const EffectBusesDocument& buses) {
    // Starting from a regular batch keeps everything but the graphs valid for this session. A
    // refusal then comes from the graphs and not from a wrong owner or track count.
    auto batch = submitted(session, 5, buses);
    auto plan = EffectBusPlan::compile(buses, 44100.0f, session.shared->track_count);
    if (!plan.has_value()) {
        std::abort();
    }
    BuiltEffects built = build_effects(std::move(*plan), session.shared->track_count);
    // Inserts and master chain are exchanged together, so both come from the 44100 plan.
    batch->track_inserts = std::move(built.track_inserts);
    batch->chain = std::move(built.chain);
    return batch;
}

// Collects the batches the engine has finished with and takes over their ownership. The callback
// is noexcept, so a failing push_back would end the process.
std::vector<std::unique_ptr<EffectsBatch>> batches_home(EffectsSession& session) {
    std::vector<std::unique_ptr<EffectsBatch>> home;
    session.mailbox.reclaim(
        [&](std::unique_ptr<EffectsBatch> batch) noexcept { home.push_back(std::move(batch)); });
    return home;
}

} // namespace

TEST(EffectsHandoff, EnablingOnlyOnceOnAnEngineThatHasNotRendered) {
    const std::string late =
        "invalid effect graph: effect handoff must be enabled before rendering";
    // live_engine has already enabled the handoff, so this is the second attempt. It gets the same
    // message as an engine that has rendered.
    auto twice = enable_handoff(live_engine(master(echo_graph(0.5))));
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message(), late);
    EngineState rendered = live_engine(master(echo_graph(0.5)), false);
    render_blocks(rendered, 1);
    auto after = enable_handoff(std::move(rendered));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message(), late);
    // An engine that never enabled the handoff has no session to give.
    EXPECT_FALSE(EffectsSession::of(live_engine(master(echo_graph(0.5)), false)).has_value());

    const EngineState engine = live_engine(master(echo_graph(0.5)));
    EXPECT_EQ(engine.effects_handoff.state, 0);
    const auto session = EffectsSession::of(engine);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->mailbox.slot_count(), 8u);
    EXPECT_EQ(session->shared->track_count, 2u);
    // The generation starts at 0 and goes up by one with each batch that is applied; refused and
    // displaced batches leave it alone.
    EXPECT_EQ(session->current_generation(), 0u);
}

TEST(EffectsHandoff, AfterTheEngineHasGoneSubmitsAndPostsAreRefused) {
    EngineState engine = live_engine(master(echo_graph(0.5)));
    EffectsSession session = *EffectsSession::of(engine);
    // Built while the engine is alive, so the refusal of its post below can only come from the
    // engine having gone.
    auto batch = submitted(session, 1, master(echo_graph(0.2)));
    // Assigning an empty engine ends the old one and closes its session, while the session object
    // held here stays usable.
    engine = EngineState();
    auto refused = session.submit_graph(2, master(echo_graph(0.2)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid effect graph: audio effects session has closed");
    // The move below empties the pointer. The address is kept to show that a refused post gives
    // back the very same batch.
    EffectsBatch* posted = batch.get();
    auto post = session.post(std::move(batch));
    EXPECT_TRUE(post.refused);
    EXPECT_EQ(post.batch.get(), posted);
    // The first two numbers tell refusal and reason, the last the generation reached. A batch that
    // was never taken up reads 1, 1, 0; one refused while rendering reads 1, 3, 0; an applied one
    // reads 0, 0 and its generation.
    EXPECT_EQ(post.batch->outcome, (EffectsBatch::Outcome{1, 1, 0}));
}

// Runs a callback when it is destroyed; otherwise a silent instrument.
class DropWitness final : public instrument::Instrument {
public:
    explicit DropWitness(std::function<void()> on_drop) : on_drop_(std::move(on_drop)) {}
    // The callback runs in the destructor's body, before the member holding it is destroyed, so it
    // can still be called.
    ~DropWitness() override { on_drop_(); }

    void note_on(uint8_t, float, float) override {}
    void note_off(uint8_t) override {}
    void release_all() override {}
    void stop_all() override {}
    void set_parameters(const instrument::InstrumentParameters&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    uint64_t active_voice_count() const override { return 0; }
    bool is_key_active(uint8_t) const override { return false; }
    void reset() override {}

private:
    std::function<void()> on_drop_;
};

// A dropped engine lets go of its master effects and closes the effects session before its
// tracks' instruments go.
TEST(EffectsHandoff, DroppingTheEngineEndsTheEffectsBeforeTheTracks) {
    // Held in an optional so that the test chooses the moment of destruction. The witness refers
    // to locals declared after the engine, which would be gone if the engine lasted to the end of
    // the scope.
    std::optional<EngineState> engine(live_engine(master(echo_graph(0.5))));
    EffectsSession session = *EffectsSession::of(*engine);
    ASSERT_NE(engine->effects, nullptr);
    bool dropped = false;
    bool master_gone = false;
    bool session_closed = false;
    // Lets the witness look into the engine while it is being destroyed; effects has to be null by
    // then.
    EngineState* state = &*engine;
    engine->tracks[0].instrument = std::make_unique<DropWitness>([&] {
        dropped = true;
        master_gone = state->effects == nullptr;
        // A refused submit serves as the sign that the session is closed.
        session_closed = !session.submit_graph(2, master(echo_graph(0.2))).has_value();
    });
    engine.reset();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(master_gone);
    EXPECT_TRUE(session_closed);
}

// An engine replaced by another through assignment goes in the same order.
TEST(EffectsHandoff, AssigningOverTheEngineEndsItsEffectsBeforeItsTracks) {
    EngineState engine = live_engine(master(echo_graph(0.5)));
    EffectsSession session = *EffectsSession::of(engine);
    bool dropped = false;
    bool master_gone = false;
    bool session_closed = false;
    // Points at the target of the assignment. If the new effects were moved in before the old
    // tracks were dropped, the witness would find a chain here and the test would fail.
    EngineState* state = &engine;
    engine.tracks[0].instrument = std::make_unique<DropWitness>([&] {
        dropped = true;
        master_gone = state->effects == nullptr;
        session_closed = !session.submit_graph(2, master(echo_graph(0.2))).has_value();
    });
    // The witness fires inside this assignment, while the flags and the session it refers to still
    // exist. The new engine carries no witness, so nothing fires at the end of the scope.
    engine = live_engine(master(echo_graph(0.2)));
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(master_gone);
    EXPECT_TRUE(session_closed);
    EXPECT_NE(engine.effects, nullptr); // the new engine is whole
    EXPECT_EQ(engine.tracks.size(), 2u);
}

TEST(EffectsHandoff, ANewerPostDisplacesThePendingBatch) {
    EngineState engine = live_engine(master(echo_graph(0.5)));
    EffectsSession session = *EffectsSession::of(engine);
    auto first = submitted(session, 1, master(echo_graph(0.3)));
    EffectsBatch* first_address = first.get();
    // A null batch means that the post pushed nothing out; later tests check their posts the same
    // way.
    EXPECT_EQ(session.post(std::move(first)).batch, nullptr);
    auto displaced = session.post(submitted(session, 2, master(echo_graph(0.4))));
    EXPECT_FALSE(displaced.refused);
    // The displaced batch returns to the poster at once and does not pass through the mailbox's
    // reclaim, which is why a single batch comes home below.
    ASSERT_EQ(displaced.batch.get(), first_address);
    EXPECT_EQ(displaced.batch->outcome, (EffectsBatch::Outcome{1, 1, 0}));

    render_blocks(engine, 1);
    auto home = batches_home(session);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]->request_identity, 2u);
    EXPECT_EQ(home[0]->outcome, (EffectsBatch::Outcome{0, 0, 1}));
    EXPECT_NE(home[0]->chain, nullptr); // the displaced chain
    // Two batches were posted but one was applied, so the generation is 1.
    EXPECT_EQ(session.current_generation(), 1u);
}

TEST(EffectsHandoff, ACompatibleGraphCarriesTheEchoTailAnIncompatibleOneIsRefused) {
    // The control keeps its own echo throughout.
    EngineState control = live_engine(master(echo_graph(0.5)));
    // Forty blocks without any swap. The loop below renders 5 and then 35, so the swap falls
    // inside the compared stretch.
    const auto expected = render_blocks(control, 40);
    // Leaves out the first 30 blocks, or 7680 samples, where the note was struck. Without a
    // ringing echo the comparison below would prove little.
    EXPECT_GT(peak(std::span(expected).subspan(30 * 256)), 0.01f); // the echo rings on

    for (const bool compatible : {true, false}) {
        SCOPED_TRACE(compatible ? "compatible" : "incompatible");
        EngineState engine = live_engine(master(echo_graph(0.5)));
        EffectsSession session = *EffectsSession::of(engine);
        auto out = render_blocks(engine, 5);
        // Same node layout and values: the new echo continues the running one's history.
        auto batch = compatible ? submitted(session, 3, master(echo_graph(0.5)))
                                : foreign_rate(session, master(echo_graph(0.5)));
        // Posting succeeds even for the incompatible batch, since the graphs are judged when the
        // engine takes the batch up at the next render call.
        EXPECT_EQ(session.post(std::move(batch)).batch, nullptr);
        const auto rest = render_blocks(engine, 35);
        out.insert(out.end(), rest.begin(), rest.end());
        // Holds for both cases for different reasons: the compatible echo inherits the history,
        // and the refused one never replaces the running echo.
        EXPECT_EQ(out, expected); // bit for bit
        auto home = batches_home(session);
        ASSERT_EQ(home.size(), 1u);
        EXPECT_EQ(home[0]->outcome,
                  compatible ? (EffectsBatch::Outcome{0, 0, 1}) : (EffectsBatch::Outcome{1, 3, 0}));
        // A refusal leaves the generation at 0, so controls authored for the running graphs do not
        // become stale.
        EXPECT_EQ(session.current_generation(), compatible ? 1u : 0u);
    }
}

TEST(EffectsHandoff, AnEmptyBatchRemovesEveryEffectAndANewInsertNeedsNoPartner) {
    const EffectBusesDocument wet{{{EffectBusTarget::master(), echo_graph(0.5)},
                                   {EffectBusTarget::track_bus(0), gain_graph(0.5)}}};
    EngineState engine = live_engine(wet);
    EngineState dry = live_engine(EffectBusesDocument{});
    EffectsSession session = *EffectsSession::of(engine);
    // Both engines advance by the same three blocks, so their notes stand at the same position
    // when the outputs are compared.
    render_blocks(engine, 3);
    render_blocks(dry, 3);
    EXPECT_EQ(session.post(submitted(session, 1, EffectBusesDocument{})).batch, nullptr);
    // Equality from the first block after the post means that the echo's tail is cut off with its
    // graph and does not fade out.
    EXPECT_EQ(render_blocks(engine, 6), render_blocks(dry, 6));
    EXPECT_EQ(engine.effects, nullptr);
    EXPECT_EQ(engine.tracks[0].effects, nullptr);
    auto home = batches_home(session);
    ASSERT_EQ(home.size(), 1u);
    // What the engine gave up travels home inside the batch that displaced it. The render call
    // then has nothing to free, and the owner of the session decides when it goes.
    EXPECT_NE(home[0]->chain, nullptr);
    EXPECT_NE(home[0]->track_inserts[0], nullptr);

    // Adding inserts where none run is always allowed.
    EXPECT_EQ(session.post(submitted(session, 2, wet)).batch, nullptr);
    render_blocks(engine, 1);
    home = batches_home(session);
    ASSERT_EQ(home.size(), 1u);
    // The empty batch counted as generation 1, so this one is the second.
    EXPECT_EQ(home[0]->outcome, (EffectsBatch::Outcome{0, 0, 2}));
    EXPECT_NE(engine.tracks[0].effects, nullptr);
    EXPECT_NE(engine.effects->master, nullptr);
}

TEST(EffectsHandoff, BatchesAreAdmittedToTheEnginesPool) {
    const auto pool = dsp_core::memory::ResourcePool::create({1 << 26, 100000});
    EngineSetup setup;
    setup.tracks.push_back(track({}, 1.0f, modular_spec(0)));
    // The engine is built on the pool, so the batches of its session are charged to the same pool.
    auto built = build_engine_state(48000.0f, std::move(setup), pool);
    ASSERT_TRUE(built.has_value());
    auto installed = EffectsChain::install(std::move(*built), master(gain_graph(1.0)));
    ASSERT_TRUE(installed.has_value());
    EngineState engine = std::move(*enable_handoff(std::move(*installed)));
    EffectsSession session = *EffectsSession::of(engine);
    const auto before = pool.used();
    // Compiled a second time, just to learn how many bytes the batch is expected to reserve.
    auto plan = EffectBusPlan::compile(master(echo_graph(0.5)), 48000.0f, 1);
    ASSERT_TRUE(plan.has_value());
    auto batch = submitted(session, 1, master(echo_graph(0.5)));
    // The reservation is made on submit, before anything is posted, and both chains are charged
    // while the batch waits.
    EXPECT_EQ(pool.used().bytes, before.bytes + plan->planned.bytes);
    // Applied, the batch carries the displaced chain's reservation home.
    EXPECT_EQ(session.post(std::move(batch)).batch, nullptr);
    render_blocks(engine, 1);
    auto home = batches_home(session);
    ASSERT_EQ(home.size(), 1u);
    // Read before home.clear(), because the reservation belongs to the batch and is released with
    // it.
    const auto displaced = home[0]->reservation.size();
    home.clear();
    // The echo's bytes stay and the old gain's are returned. If the gain had held 100 and the echo
    // needed 900, the use would rise by 900 on submit and settle at 800 above the start.
    EXPECT_EQ(pool.used().bytes, before.bytes + plan->planned.bytes - displaced.bytes);
}

namespace {

// Track 0 adds 0.1 into every frame through a gain insert at 0.5; the master is a gain at
// 1.0. Replacement and the handoff are both enabled.
struct ControlledEngine {
    // The engine must stay the first member: handles and session are initialised from it, and
    // members are initialised in the order of their declaration.
    EngineState engine;
    ReplacementHandles handles;
    EffectsSession session;

    ControlledEngine()
        : engine(make()), handles(handles_of(engine)), session(*EffectsSession::of(engine)) {}

    static EngineState make() {
        EngineSetup setup = silent_tracks(2);
        EngineState built = build(std::move(setup));
        built.tracks[0].instrument = std::make_unique<ConstantInstrument>(0.1f, true);
        auto installed = EffectsChain::install(
            std::move(built), EffectBusesDocument{{{EffectBusTarget::track_bus(0), gain_graph(0.5)},
                                                   {EffectBusTarget::master(), gain_graph(1.0)}}});
        // Replacement is enabled after the effects are installed, and the handoff comes last,
        // before any block is rendered, as it requires.
        EngineState engine = enabled(std::move(*installed));
        // The source starts to sound only once replacement is enabled. The cast depends on the
        // instrument put into track 0 above.
        static_cast<ConstantInstrument&>(*engine.tracks[0].instrument).silent = false;
        return std::move(*enable_handoff(std::move(engine)));
    }

    // Describes the routing the controls were authored for, which must match the running inserts
    // completely. The track's bus comes first and the master's last; a refusal case below relies
    // on that order.
    std::vector<ControlBusLayout> layouts(bool with_track = true) const {
        std::vector<ControlBusLayout> buses;
        if (with_track) {
            buses.push_back({EffectControlLayout::of(gain_graph(0.5)), CONTROL_TARGET_TRACK, 0});
        }
        buses.push_back({EffectControlLayout::of(gain_graph(1.0)), 0, 0});
        return buses;
    }

    std::unique_ptr<EffectControlBatch> controls(std::vector<ControlUpdate> updates,
                                                 bool with_track = true,
                                                 uint64_t generation = 0) const {
        // Generation 0 fits an engine whose effects have not been swapped. Create checks the
        // updates' count and duplicates; addresses and values are left to the moment of applying.
        auto batch = EffectControlBatch::create(session.shared, layouts(with_track),
                                                std::move(updates), generation);
        if (!batch.has_value()) {
            std::abort();
        }
        return std::make_unique<EffectControlBatch>(std::move(*batch));
    }

    // A group replacing silent track 1, carrying the controls.
    std::unique_ptr<ReplacementGroup> carrying(std::unique_ptr<EffectControlBatch> controls) const {
        // Track 1 is silent, so replacing it adds nothing to the output and the samples show the
        // effect of the controls alone.
        auto group = group_of(*handles.shared, {1});
        group->controls = std::move(controls);
        return group;
    }

    // Posts a group, renders one block so that the engine takes it up, and collects it again. The
    // samples are kept in last. Null comes back if nothing returned, so callers check before they
    // read the entries.
    std::unique_ptr<ReplacementGroup> run(std::unique_ptr<ReplacementGroup> group) {
        EXPECT_EQ(post_replacement(handles.mailbox, std::move(group)).batch, nullptr);
        last = render_blocks(engine, 1);
        auto home = take_home(handles.mailbox);
        EXPECT_EQ(home.size(), 1u);
        return home.empty() ? nullptr : std::move(home[0]);
    }

    std::vector<float> last;
};

// Moves the gain insert of track 0 from 0.5 to 0.25. With the source at 0.1 and the master at 1.0,
// the output goes from 0.05 to 0.025.
const ControlUpdate TRACK_LEVEL{1, EffectParameterKey::Level, 0.25, CONTROL_TARGET_TRACK, 0};

} // namespace

TEST(EffectControls, TheBuilderRefusesCountsAndDuplicates) {
    ControlledEngine c;
    const auto refusal = [&](std::vector<ControlUpdate> updates) {
        auto batch =
            EffectControlBatch::create(c.session.shared, c.layouts(), std::move(updates), 0);
        // An empty string stands for an accepted batch.
        return batch.has_value() ? std::string() : batch.error().message();
    };
    EXPECT_EQ(refusal({}), "effect control batch must contain 1..=256 updates");
    std::vector<ControlUpdate> many;
    // The node numbers all differ, so the count alone can cause the refusal. Dropping one leaves
    // 256, which is accepted although the gain graph has no such nodes.
    for (uint32_t i = 0; i < 257; ++i) {
        many.push_back({i, EffectParameterKey::Level, 0.5, 0, 0});
    }
    EXPECT_EQ(refusal(many), "effect control batch must contain 1..=256 updates");
    many.pop_back();
    EXPECT_EQ(refusal(many), "");
    // The master's address ignores the track byte; a track's does not.
    EXPECT_EQ(refusal({{1, EffectParameterKey::Level, 0.5, 0, 0},
                       {1, EffectParameterKey::Level, 0.7, 0, 3}}),
              "effect control batch contains a duplicate target");
    // The same node and parameter on tracks 0 and 1 are two targets.
    EXPECT_EQ(refusal({TRACK_LEVEL, {1, EffectParameterKey::Level, 0.7, CONTROL_TARGET_TRACK, 1}}),
              "");
}

TEST(EffectControls, AppliedWithAGroupAtOnceAndOnlyOnce) {
    ControlledEngine c;
    render_blocks(c.engine, 2);
    auto group = c.carrying(c.controls({TRACK_LEVEL}));
    auto home = c.run(std::move(group));
    ASSERT_NE(home, nullptr);
    // Status 20 marks an entry that was committed.
    EXPECT_EQ(home->entry_list[0].status(), 20u);
    EXPECT_EQ(home->controls->committed, 1);
    // The new level holds from the block's first frame: no glide.
    for (const float sample : c.last) {
        // 0.1 * 0.25 = 0.025 from the first sample on; a glide from 0.5 would start near 0.05.
        EXPECT_FLOAT_EQ(sample, 0.1f * 0.25f);
    }
    // A returned value is a refusal. The committed mark stops a batch that has come home from
    // being applied a second time.
    const auto again = home->controls->apply(c.engine);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code(), 12);
    EXPECT_EQ(again->message(), "effect controls were already committed");
}

TEST(EffectControls, RefusalsTravelHomeInEveryEntry) {
    // Each group is built by a function because its controls must belong to the engine made for
    // that case.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ReplacementGroup>(ControlledEngine&)> group;
        uint32_t status;
        std::string text;
    };
    // Status 0 goes with refused controls, 1 with parts that do not belong together, and 19 with
    // effects that cannot take over the running state.
    const Case cases[] = {
        {"a stale generation",
         [](ControlledEngine& c) {
             // A batch raises the generation to 1 first.
             EXPECT_EQ(c.session
                           .post(submitted(c.session, 1,
                                           EffectBusesDocument{
                                               {{EffectBusTarget::track_bus(0), gain_graph(0.5)},
                                                {EffectBusTarget::master(), gain_graph(1.0)}}}))
                           .batch,
                       nullptr);
             // The graphs are the same as before, so the output stays at 0.05, but the generation
             // is now 1 while the controls default to 0.
             render_blocks(c.engine, 1);
             return c.carrying(c.controls({TRACK_LEVEL}));
         },
         0, "effect control source generation 0 is stale; current is 1"},
        {"an omitted insert",
         [](ControlledEngine& c) {
             // The update itself is fine. The layout leaves out the track insert that the engine
             // is running, and that is enough to refuse the batch.
             return c.carrying(c.controls({{1, EffectParameterKey::Level, 0.3, 0, 0}}, false));
         },
         0, "effect controls require the same complete routing topology"},
        {"one insert named twice, another left out",
         [](ControlledEngine& c) {
             std::vector<ControlBusLayout> buses = c.layouts();
             // The list still has two buses, so comparing the number of buses would not notice
             // that the master is missing.
             buses[1] = buses[0];
             auto batch =
                 EffectControlBatch::create(c.session.shared, std::move(buses), {TRACK_LEVEL}, 0);
             return c.carrying(std::make_unique<EffectControlBatch>(std::move(*batch)));
         },
         0, "effect controls require the same complete routing topology"},
        {"a value that is not finite",
         [](ControlledEngine& c) {
             // The builder accepts NaN; the value is judged when the engine applies the controls.
             return c.carrying(
                 c.controls({{1, EffectParameterKey::Level, NAN, CONTROL_TARGET_TRACK, 0}}));
         },
         0, "effect control value is outside its portable physical domain"},
        {"a missing node",
         [](ControlledEngine& c) {
             return c.carrying(
                 c.controls({{9, EffectParameterKey::Level, 0.3, CONTROL_TARGET_TRACK, 0}}));
         },
         0, "effect control address is unavailable"},
        {"another engine's controls",
         [](ControlledEngine& c) {
             // Layouts and updates would fit here as well. The difference lies in the session the
             // batch was made for.
             const ControlledEngine other;
             auto batch =
                 EffectControlBatch::create(other.session.shared, c.layouts(), {TRACK_LEVEL}, 0);
             return c.carrying(std::make_unique<EffectControlBatch>(std::move(*batch)));
         },
         0, "effect controls belong to a different engine"},
        {"controls beside an effects part",
         [](ControlledEngine& c) {
             auto group = c.carrying(c.controls({TRACK_LEVEL}));
             // New graphs and new values for the old graphs cannot travel in one group.
             group->effects = submitted(c.session, 1, master(gain_graph(1.0)));
             return group;
         },
         1, "source publication has incompatible effects or recording owners"},
        {"controls without their recording part's identity",
         [](ControlledEngine& c) {
             auto group = c.carrying(c.controls({TRACK_LEVEL}));
             // The recording part names 4, 5, but the controls keep their default identity. The
             // passing case below sets the same pair on both.
             group->recording = replacement::RecordingPart{5, 0, {4, 5}};
             return group;
         },
         1, "source publication has incompatible effects or recording owners"},
        {"an effects part that cannot continue the running graphs",
         [](ControlledEngine& c) {
             auto group = group_of(*c.handles.shared, {1});
             group->effects = foreign_rate(c.session, master(gain_graph(1.0)));
             return group;
         },
         19, "source publication has incompatible retained effect state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so no refusal can influence the next one.
        ControlledEngine engine;
        render_blocks(engine.engine, 1);
        auto group = c.group(engine);
        auto home = engine.run(std::move(group));
        ASSERT_NE(home, nullptr);
        const auto& entry = home->entry_list[0];
        EXPECT_EQ(entry.status(), c.status);
        ASSERT_TRUE(entry.refusal.has_value());
        EXPECT_EQ(entry.refusal->message(), c.text);
        // The replacement of track 1 is refused along with its companions: the group goes through
        // whole or not at all.
        EXPECT_EQ(engine.engine.tracks[1].generation, 0u);
        for (const float sample : engine.last) {
            // The insert is still at 0.5, giving 0.05.
            EXPECT_FLOAT_EQ(sample, 0.1f * 0.5f); // nothing changed
        }
    }

    // With the identity its recording part names, the controls and the effects part go
    // through with the group.
    ControlledEngine engine;
    auto group = engine.carrying(engine.controls({TRACK_LEVEL}));
    group->controls->identity = {4, 5};
    group->recording = replacement::RecordingPart{5, 0, {4, 5}};
    auto home = engine.run(std::move(group));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->entry_list[0].status(), 20u);
    EXPECT_EQ(home->recording->applied, 1);
    // The same engine goes on. Committed controls do not raise the effects generation, so this set
    // is still the first and its outcome reads generation 1.
    auto with_effects = group_of(*engine.handles.shared, {1});
    with_effects->effects = submitted(
        engine.session, 9, EffectBusesDocument{{{EffectBusTarget::master(), gain_graph(2.0)}}});
    home = engine.run(std::move(with_effects));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->entry_list[0].status(), 20u);
    EXPECT_EQ(home->effects->outcome, (EffectsBatch::Outcome{0, 0, 1}));
    EXPECT_EQ(engine.engine.tracks[0].effects, nullptr); // the group's set has no track insert
}

namespace {

// Keeps a copy of each event in the order of arrival. The vector needs room reserved beforehand,
// or push_back would allocate inside the render call.
class CapturingRecorder final : public render::EventRecorder {
public:
    std::vector<render::RecordEvent> events;
    void record_event(uint64_t, const render::RecordEvent& record) noexcept override {
        events.push_back(record);
    }
};

} // namespace

TEST(EffectControls, TheRecordedRenderLoopMarksWhatTookEffectWithoutAllocating) {
    ControlledEngine c;
    // Authored for the generation the effects batch below installs first.
    auto group = c.carrying(c.controls({TRACK_LEVEL}, true, 1));
    group->controls->identity = {4, 5};
    group->recording = replacement::RecordingPart{5, 0, {4, 5}};
    // Posted ahead of the effects batch, yet the engine installs the effects first. That is why
    // controls authored for generation 1 are not refused as stale or premature.
    EXPECT_EQ(post_replacement(c.handles.mailbox, std::move(group)).batch, nullptr);
    EXPECT_EQ(
        c.session
            .post(submitted(c.session, 8,
                            EffectBusesDocument{{{EffectBusTarget::track_bus(0), gain_graph(0.5)},
                                                 {EffectBusTarget::master(), gain_graph(1.0)}}}))
            .batch,
        nullptr);
    CapturingRecorder recorder;
    // Three events are expected, so eight places keep the recorder itself out of the allocation
    // count.
    recorder.events.reserve(8);
    std::vector<float> left(64), right(64);
    base_core::testing::AllocationCounts counts;
    {
        // The effects install and the group's commit with its controls allocate nothing.
        base_core::testing::CountAllocations counting;
        (void)c.engine.render_block(left, right, {}, &recorder, 1000);
        // Copied out while the counter exists; the expectations run after its scope has closed.
        counts = counting.counts();
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(c.session.current_generation(), 1u);
    // The block has 64 frames, so its last one lies beyond the alignment and shows the new level,
    // 0.025.
    EXPECT_FLOAT_EQ(left[63], 0.1f * 0.25f); // after the 32-frame alignment
    // The effects install, then the commit's summary and one end marker per entry.
    ASSERT_EQ(recorder.events.size(), 3u);
    // The 8 is the identity the effects batch was submitted with. The next marker carries 4 and 5,
    // the pair set on the controls and the recording part.
    EXPECT_EQ(std::get<render::TakeMarkerRecord>(recorder.events[0]),
              (render::TakeMarkerRecord{1, 8, 1}));
    EXPECT_EQ(std::get<render::TakeMarkerRecord>(recorder.events[1]),
              (render::TakeMarkerRecord{1, 4, 5}));
    EXPECT_EQ(std::get<render::EndMarkerRecord>(recorder.events[2]),
              (render::EndMarkerRecord{1, 1}));
}

TEST(EffectControls, AReplacedInstrumentKeepsItsTracksInsertAndLevel) {
    ControlledEngine c;
    c.engine.apply_command(track_gain_command(0.5f, 0));
    render_blocks(c.engine, 60); // the gain settles at 0.5
    // The address is kept to show later that the insert is the same object and not an equal copy.
    const EffectGraphRuntime* insert = c.engine.tracks[0].effects.get();
    // A hand-built group naming track 0 twice is refused whole.
    auto twice = group_of(*c.handles.shared, {0});
    // Takes the entry out of a second group for the same track, since the group is altered after
    // group_of has built it.
    twice->entry_list.push_back(std::move(group_of(*c.handles.shared, {0})->entry_list[0]));
    auto refused = c.run(std::move(twice));
    ASSERT_NE(refused, nullptr);
    // The second entry carries the refusal too, and the track is left as it was for the valid
    // group that follows.
    EXPECT_EQ(refused->entry_list[1].refusal->message(), "replacement group repeats track 0");

    EXPECT_EQ(post_replacement(c.handles.mailbox, group_of(*c.handles.shared, {0})).batch, nullptr);
    const auto out = render_blocks(c.engine, 2);
    // The outgoing constant source rings on through the track's own insert, at the track's
    // level: the output does not move.
    EXPECT_EQ(c.engine.tracks[0].effects.get(), insert);
    ASSERT_TRUE(c.engine.tracks[0].old_tails[0].occupied());
    // The outgoing instrument takes over the settled track gain. A tail starting at 1.0 would jump
    // to twice the level.
    EXPECT_NEAR(c.engine.tracks[0].old_tails[0].tail().gain.current, 0.5, 1e-5);
    for (const float sample : out) {
        // Source 0.1, insert 0.5 and track gain 0.5 give 0.025. A tail that went past the insert
        // would give 0.05, far outside the tolerance.
        EXPECT_NEAR(sample, 0.1f * 0.5f * 0.5f, 1e-5f);
    }
}

} // namespace effects_handoff_test
