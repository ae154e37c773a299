// One thread prepares, posts and takes home replacement groups and effects batches while
// another renders: every record comes back exactly once. Run under ThreadSanitizer in CI.
#include "synth_core/engine/engine/effects/handoff/replacement.hpp"
#include "synth_core/engine/engine/effects/insert_chain.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"

#include "replacement_support.hpp"

#include "fx_core/graph/buses.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace replacement_cross_thread_test {

using namespace synth_core;
using namespace synth_core::engine;
using namespace synth_core::engine::effects;
using namespace replacement_test;
using fx_core::graph::EffectBusesDocument;
using fx_core::graph::EffectBusTarget;

// The main thread posts 300 replacement groups and 300 effects batches while a second thread
// renders without pause. Afterwards the books must balance: each record was either handed back by
// a post or reclaimed, and the engine's generation counts match the committed ones.
TEST(ReplacementCrossThread, GroupsAndBatchesGoHomeExactlyOnceWhileTheEngineRenders) {
    constexpr uint64_t TRACKS = 4;
    EngineSetup setup;
    for (uint64_t t = 0; t < TRACKS; ++t) {
        std::vector<SequencedNote> notes;
        for (uint64_t n = 0; n < 16; ++n) {
            // Sixteen notes 600 frames apart fill exactly the 9600 frames of the loop, so the
            // tracks have notes to play however long the posting takes.
            notes.push_back({n * 600, 400, 0.0f, 0.7f, static_cast<uint8_t>(48 + 3 * t + n % 5)});
        }
        setup.tracks.push_back(track(std::move(notes)));
    }
    setup.start_transport = TransportCommand::set_loop(0, 9600);
    auto installed =
        EffectsChain::install(build(std::move(setup)),
                              EffectBusesDocument{{{EffectBusTarget::master(), gain_graph(0.8)}}});
    ASSERT_TRUE(installed.has_value());
    auto with_handoff = enable_handoff(enabled(std::move(*installed), 4));
    ASSERT_TRUE(with_handoff.has_value());
    EngineState engine = std::move(*with_handoff);
    engine.apply_command(transport_command(TransportCommand::start()));
    // Handles and session are taken before the audio thread starts. From then until the join, this
    // thread reaches the engine only through them.
    ReplacementHandles handles = handles_of(engine);
    EffectsSession session = *EffectsSession::of(engine);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        while (!done.load(std::memory_order_acquire)) {
            (void)engine.render_block(left, right, {});
        }
    });

    uint64_t groups_posted = 0, groups_displaced = 0, batches_posted = 0, batches_displaced = 0;
    std::vector<std::unique_ptr<ReplacementGroup>> groups_home;
    std::vector<std::unique_ptr<EffectsBatch>> batches_home;
    // Ownership passes back through the unique pointers, and the vectors keep every record for the
    // count at the end.
    const auto reclaim = [&] {
        handles.mailbox.reclaim([&](std::unique_ptr<ReplacementGroup> group) noexcept {
            groups_home.push_back(std::move(group));
        });
        session.mailbox.reclaim([&](std::unique_ptr<EffectsBatch> batch) noexcept {
            batches_home.push_back(std::move(batch));
        });
    };
    for (uint64_t i = 0; i < 300; ++i) {
        // Neighbouring groups share a track: i = 3 names tracks 3 and 0, i = 4 names 0 and 1.
        auto post = replacement::post_replacement(
            handles.mailbox, group_of(*handles.shared, {i % TRACKS, (i + 1) % TRACKS}));
        ++groups_posted;
        // A group handed back by the post itself does not come home through the mailbox, so it is
        // counted apart.
        if (post.batch != nullptr) {
            EXPECT_EQ(post.batch->entry_list[0].status(), 16u);
            ++groups_displaced;
        }
        // The level changes with every batch and always differs from the installed 0.8.
        const double level = i % 2 == 0 ? 0.5 : 0.7;
        auto batch = session.submit_graph(
            i, EffectBusesDocument{{{EffectBusTarget::master(), gain_graph(level)}}});
        ASSERT_TRUE(batch.has_value());
        auto posted = session.post(std::move(*batch));
        ++batches_posted;
        batches_displaced += posted.batch != nullptr ? 1 : 0;
        (void)handles.telemetry->generations[i % TRACKS].load(std::memory_order_relaxed);
        reclaim();
    }
    done.store(true, std::memory_order_release);
    // After the join, this thread may use the engine directly again, including its plain,
    // non-atomic fields.
    audio.join();

    // Let the last pending records apply and every tail end, then take all of them home.
    engine.apply_command(transport_command(TransportCommand::stop()));
    render_blocks(engine, 400);
    reclaim();
    // A lost group would make the sum too small, and one returned twice would make it too large.
    EXPECT_EQ(groups_home.size() + groups_displaced, groups_posted);
    EXPECT_EQ(batches_home.size() + batches_displaced, batches_posted);
    uint64_t committed = 0;
    for (const auto& group : groups_home) {
        for (const ReplacementEntry& entry : group->entry_list) {
            // Each entry is judged by itself, and those with status 20 are counted as committed.
            EXPECT_TRUE(entry.status() == 20u || entry.status() == 15u) << entry.status();
            committed += entry.status() == 20u ? 1 : 0;
        }
    }
    // Without this, the comparison of generations would also hold if nothing had been committed,
    // as 0 = 0.
    EXPECT_GT(committed, 0u);
    uint64_t generations = 0;
    for (uint64_t t = 0; t < TRACKS; ++t) {
        generations += engine.tracks[t].generation;
    }
    // Each committed entry raises the generation of its track by one, so the sum over the tracks
    // equals the entries counted.
    EXPECT_EQ(generations, committed);
    // For the effects, each reclaimed batch with outcome status 0 accounts for one generation of
    // the session.
    EXPECT_EQ(session.current_generation(),
              static_cast<uint64_t>(
                  std::count_if(batches_home.begin(), batches_home.end(),
                                [](const auto& batch) { return batch->outcome.status == 0; })));
}

} // namespace replacement_cross_thread_test
