// The bank, sound and wake threads with injected spawning, output start and sleep.
#include "app/sound_threads/sound_threads.hpp"

#include "tavrin_app/testing/fake_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sound_threads_test {

using namespace tavrin::app;
using namespace tavrin::app_testing;
using namespace std::chrono_literals;
using sync_core::channel::ReceiveError;

namespace {

// The body parameter is never run: it is destroyed when the call returns, along with whatever it
// captured. A channel end held only by that body goes with it, which is how a receiver can learn
// that no thread will ever send.
ThreadSpawner failing_spawner(std::errc error) {
    return [error](std::function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(error));
    };
}

// A spawner that fails only for the n-th spawn (0-based) and spawns the rest for real.
ThreadSpawner failing_at(int failing, std::shared_ptr<std::atomic<int>> count) {
    // Copies of the spawner share one counter, because the lambda holds the shared_ptr rather than
    // a number. A spawn made from inside a running thread therefore continues the same numbering
    // as the test's own spawns.
    return [failing,
            count](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
        // fetch_add returns the count before the increment. With failing = 1 the first call reads
        // 0 and starts a thread, and the second reads 1 and fails. With -1 nothing matches, so the
        // spawner only counts.
        if (count->fetch_add(1) == failing) {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
}

// An output starter that hands out fake outputs sharing one record.
OutputStarter fake_starter(std::shared_ptr<FakeOutputRecord> record) {
    // Voice and bank are ignored. The record is held by value, so the test can still read it after
    // the output is gone.
    return [record](PlaybackVoice, const PianoBank&) -> std::unique_ptr<PlaybackOutput> {
        return std::make_unique<FakePlaybackOutput>(record);
    };
}

// A repaint handle counting its repaints.
RepaintHandle counting_repaint(std::shared_ptr<std::atomic<int>> count) {
    RepaintHandle handle;
    // The callable owns a share of the counter, so a repaint from a thread that outlives the test
    // body still has a live counter to increment.
    handle.install_callable([count] { count->fetch_add(1); });
    return handle;
}

// Waits (bounded) for `done`.
template <typename Done> bool eventually(Done done) {
    // Gives up after 2000 sleeps of 1 ms, so at least two seconds. The condition is evaluated once
    // more on return, even when the loop ended because it held, so it has to stay true once
    // reached.
    for (int i = 0; i < 2000 && !done(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// The time limit makes a thread that never sends fail the test instead of hanging it.
template <typename T> std::expected<T, ReceiveError> await(sync_core::channel::Receiver<T>& rx) {
    return rx.receive_for(5s);
}

} // namespace

TEST(SoundThreads, AFailedSoundSpawnPrintsTheCauseAndDisconnects) {
    SoundThreadBindings bindings;
    bindings.spawner = failing_spawner(std::errc::resource_unavailable_try_again);
    ::testing::internal::CaptureStderr();
    auto rx = spawn_sound_thread(tavrin_engine::domain::PlaybackVoice::Piano, PianoBank{},
                                 RepaintHandle{}, bindings);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The text of the error code depends on the platform, so the expected line is built from the
    // same code that the spawner returned.
    EXPECT_EQ(printed,
              "tavrin: audio start failed: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\n");
    // Polled without waiting: by the time spawn_sound_thread returns, the sending end must already
    // be gone.
    EXPECT_EQ(rx.try_receive().error(), ReceiveError::Disconnected);
}

TEST(SoundThreads, AStartedOutputArrivesAsASessionAtItsRate) {
    auto record = std::make_shared<FakeOutputRecord>();
    record->sample_rate = 0; // a device reporting no rate counts as 1
    auto repaints = std::make_shared<std::atomic<int>>(0);
    SoundThreadBindings bindings;
    bindings.start_output = fake_starter(record);
    auto rx = spawn_sound_thread(tavrin_engine::domain::PlaybackVoice::Guitar, PianoBank{},
                                 counting_repaint(repaints), bindings);
    auto message = await(rx);
    ASSERT_TRUE(message.has_value());
    ASSERT_NE(*message, nullptr);
    EXPECT_EQ((*message)->sample_rate(), 1u);
    EXPECT_FALSE((*message)->active());
    // The repaint may come after the message has been received, so it is waited for rather than
    // read at once.
    EXPECT_TRUE(eventually([&] { return repaints->load() >= 1; }));
    // This resets the session pointer inside the received value. The next line checks the record
    // without waiting, so the output has to be gone when reset() returns, whatever the wake thread
    // is still doing.
    message->reset(); // the wake thread ends after its interval
    EXPECT_TRUE(record->dropped);
}

TEST(SoundThreads, WithoutAnOutputOrAWakeThreadThereIsNoSession) {
    {
        SoundThreadBindings bindings;
        bindings.start_output = [](PlaybackVoice, const PianoBank&) { return nullptr; };
        auto spawns = std::make_shared<std::atomic<int>>(0);
        // -1 never matches a spawn number, so each thread starts for real and the counter only
        // shows how many were asked for.
        bindings.spawner = failing_at(-1, spawns);
        auto rx = spawn_sound_thread(tavrin_engine::domain::PlaybackVoice::Piano, PianoBank{},
                                     RepaintHandle{}, bindings);
        auto message = await(rx);
        ASSERT_TRUE(message.has_value());
        // A null session still arrives as a message. The receiver can thus tell "no sound
        // available" from a channel that closed without an answer.
        EXPECT_EQ(*message, nullptr);
        EXPECT_EQ(spawns->load(), 1); // no wake thread
    }
    {
        auto record = std::make_shared<FakeOutputRecord>();
        SoundThreadBindings bindings;
        bindings.start_output = fake_starter(record);
        // Spawn 0 is the sound thread itself and must succeed. Spawn 1 fails after the output has
        // started, so there is something to clean up.
        bindings.spawner = failing_at(1, std::make_shared<std::atomic<int>>(0)); // the wake spawn
        auto rx = spawn_sound_thread(tavrin_engine::domain::PlaybackVoice::Piano, PianoBank{},
                                     RepaintHandle{}, bindings);
        auto message = await(rx);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, nullptr);
        // Read straight after the receive, so the output must be destroyed before the null message
        // is sent.
        EXPECT_TRUE(record->dropped); // the output was shut down
    }
}

TEST(SoundThreads, ASessionNobodyTakesIsDroppedAndItsOutputShutDown) {
    auto record = std::make_shared<FakeOutputRecord>();
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    SoundThreadBindings bindings;
    // The gate is captured by reference and used on the sound thread, so this test may not return
    // while the starter is still running. The final wait for dropped ensures that, as the output
    // exists only after the gate was passed.
    bindings.start_output = [&, record](PlaybackVoice,
                                        const PianoBank&) -> std::unique_ptr<PlaybackOutput> {
        std::unique_lock guard(lock);
        // The predicate covers a release set before this thread starts waiting, as well as
        // spurious wakeups.
        changed.wait(guard, [&] { return release; });
        return std::make_unique<FakePlaybackOutput>(record);
    };
    {
        // Destroying the receiver at the end of this scope must not wait for the sound thread.
        // That thread is still blocked in the starter, and release is set only afterwards, so
        // joining here would deadlock.
        auto rx = spawn_sound_thread(tavrin_engine::domain::PlaybackVoice::Piano, PianoBank{},
                                     RepaintHandle{}, bindings);
    } // the window closed while the output was starting
    {
        const std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(eventually([&] { return record->dropped.load(); }));
}

TEST(SoundThreads, TheBankThreadSendsTheBankAndRepaintsOnce) {
    auto repaints = std::make_shared<std::atomic<int>>(0);
    SoundThreadBindings bindings;
    bindings.load_bank = [] { return PianoBank{}; }; // an environment without a bank
    auto rx = spawn_bank_thread(counting_repaint(repaints), bindings);
    auto bank = await(rx);
    ASSERT_TRUE(bank.has_value());
    ASSERT_NE(*bank, nullptr);
    EXPECT_TRUE(eventually([&] { return repaints->load() == 1; }));
    // A second receive finds the channel closed: one bank is sent and then the sender is let go.
    EXPECT_EQ(await(rx).error(), ReceiveError::Disconnected);
    EXPECT_EQ(repaints->load(), 1);

    bindings.spawner = failing_spawner(std::errc::resource_unavailable_try_again);
    ::testing::internal::CaptureStderr();
    auto silent = spawn_bank_thread(RepaintHandle{}, bindings);
    // Unlike the sound thread, a bank thread that cannot be spawned prints nothing, and its
    // receiver yields no bank.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(silent.try_receive().has_value());
}

TEST(SoundThreads, TheWakeLoopRepaintsWhileActiveAndEndsOnceTheSessionLetsGo) {
    auto activity = std::make_shared<PlaybackActivity>();
    // A raw pointer lets the sleep callback flip the flag without counting as an owner. It is
    // valid only until held is reset.
    PlaybackActivity* const flag = activity.get();
    auto held = std::make_shared<std::shared_ptr<PlaybackActivity>>(activity); // the session's
    auto repaints = std::make_shared<std::atomic<int>>(0);
    auto repaint = std::make_shared<const RepaintHandle>(counting_repaint(repaints));
    std::vector<std::pair<std::chrono::milliseconds, int>> slept;
    const WakeSleep sleep = [&](std::chrono::milliseconds interval) {
        // Recorded before the flag changes, so each entry shows what the loop decided from the
        // previous state: the interval it chose and the repaints made so far.
        slept.emplace_back(interval, repaints->load());
        switch (slept.size()) {
        case 1:
            flag->active = true; // playing from the next interval
            break;
        case 2:
            flag->active = false;
            break;
        default:
            held->reset(); // the session is dropped during this interval
        }
    };
    // The loop runs on the test's own thread and the sleep callback drives it, so the sequence is
    // exact and needs no real waiting.
    wake_thread_main(std::move(activity), repaint, sleep);
    // Idle at first: idle interval, 0 repaints. The flag is then on: one repaint and the active
    // interval. Then off: idle interval, still 1. The owner goes during that third sleep, so there
    // is no fourth.
    const std::vector<std::pair<std::chrono::milliseconds, int>> expected = {
        {WAKE_IDLE_INTERVAL, 0}, {WAKE_ACTIVE_INTERVAL, 1}, {WAKE_IDLE_INTERVAL, 1}};
    EXPECT_EQ(slept, expected);
}

TEST(SoundThreads, AnIdleWakeRepaintsOnceEachTimeThePositionMoves) {
    struct Case {
        const char* name;
        std::vector<uint64_t> positions; // what each look reads
        std::vector<bool> playing;       // the activity during each interval
        int repaints;                    // requested over the whole run
    };
    // In the last case the looks at 0 and 1600 repaint because it is playing, 3200 because the
    // position moved after the pause, the second 3200 not at all, and the jump back to 0 once
    // more: 4. A backward move counts like a forward one.
    const Case cases[] = {
        {"paused, unmoved", {0, 0, 0, 0}, {false, false, false, false}, 0},
        {"a paused seek lands on the audio thread",
         {0, 0, 48000, 48000},
         {false, false, false, false},
         1},
        {"two seeks, then rest",
         {0, 9600, 9600, 19200, 19200},
         {false, false, false, false, false},
         2},
        {"playing repaints every interval; paused, each move once",
         {0, 1600, 3200, 3200, 0},
         {true, true, false, false, false},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto activity = std::make_shared<PlaybackActivity>();
        PlaybackActivity* const flag = activity.get();
        auto held = std::make_shared<std::shared_ptr<PlaybackActivity>>(activity);
        auto repaints = std::make_shared<std::atomic<int>>(0);
        auto repaint = std::make_shared<const RepaintHandle>(counting_repaint(repaints));
        std::size_t look = 0;
        const PositionReader position = [&] {
            // Reading does not advance the look; only a sleep does. The index is clamped so that a
            // read after the last sleep repeats the final position and cannot look like a move.
            return c.positions[std::min(look, c.positions.size() - 1)];
        };
        // Set before the loop starts, because the first look comes before any sleep callback could
        // set it.
        flag->active = c.playing.front();
        std::size_t interval = 0;
        const WakeSleep sleep = [&](std::chrono::milliseconds) {
            ++interval;
            ++look;
            // With four positions the fourth sleep drops the owner, so each position is looked at
            // once and the sleeps equal the positions.
            if (interval >= c.positions.size()) {
                held->reset(); // the session goes
            } else {
                flag->active = c.playing[interval];
            }
        };
        wake_thread_main(std::move(activity), repaint, sleep, position);
        EXPECT_EQ(interval, c.positions.size());
        EXPECT_EQ(repaints->load(), c.repaints);
    }
}

TEST(SoundThreads, TheWakeThreadOfASessionSeesAPausedSeekLand) {
    auto record = std::make_shared<FakeOutputRecord>();
    auto repaints = std::make_shared<std::atomic<int>>(0);
    SoundThreadBindings bindings;
    bindings.start_output = fake_starter(record);
    // Ignores the requested interval, so the wake thread looks about every millisecond and the 20
    // ms pauses below cover many looks.
    bindings.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
    SessionMessage session = start_playback_output(
        tavrin_engine::domain::PlaybackVoice::Piano, PianoBank{},
        std::make_shared<const RepaintHandle>(counting_repaint(repaints)), bindings);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->active());
    // Paused: nothing moves, nothing is repainted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(repaints->load(), 0);
    // The audio thread applies a seek: the wake thread asks for the frame that shows it.
    record->frames_played = 96000;
    EXPECT_TRUE(eventually([&] { return repaints->load() == 1; }));
    // Leaves time for many more looks at the unchanged 96000; a repaint for each look instead of
    // each move would raise the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(repaints->load(), 1);
    session.reset();
}

} // namespace sound_threads_test
