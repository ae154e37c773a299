#pragma once

// What the application's tests share: start options over a temporary home.
#include "app/app.hpp"
#include "app/jobs.hpp"

#include "base_core/testing/temporary_folder.hpp"
#include "platform_core/testing/fake_dialogs.hpp"
#include "tavrin_app/testing/fake_output.hpp"
#include "tavrin_engine/domain/jobs.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace app_test {

// Start options over a temporary home with its own XDG folders.
struct TestPlace {
    base_core::testing::TemporaryFolder folder{"tavrin-app"};
    std::map<std::string, std::string> variables{
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()},
        {"XDG_DATA_HOME", (folder / "data").string()},
    };

    tavrin::app::AppStartOptions options() const {
        tavrin::app::AppStartOptions options;
        const auto lookup = [variables =
                                 variables](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) {
                return std::nullopt;
            }
            return found->second;
        };
        options.environment = {lookup, [] { return std::optional<std::string>(); }};
        options.places = {folder / "bin", folder / "src" / "products" / "tavrin", lookup};
        options.sound.load_bank = [] { return tavrin::app::PianoBank{}; }; // no bank here
        // No sound device: a device-free output answers every start.
        options.sound.start_output =
            [](tavrin::app::PlaybackVoice,
               const tavrin::app::PianoBank&) -> std::unique_ptr<tavrin::app::PlaybackOutput> {
            return std::make_unique<tavrin::app_testing::FakePlaybackOutput>(
                std::make_shared<tavrin::app_testing::FakeOutputRecord>());
        };
        options.dialogs = std::make_shared<platform_core::testing::FakeNativeDialogs>();
        return options;
    }
};

// The test's ends of a work thread that is not there: the App's jobs arrive in `jobs`; the
// test answers through `outcomes` and reports progress through `progress`.
struct HeldWorkerEnds {
    sync_core::channel::Receiver<tavrin::app::EngineJob> jobs;
    sync_core::channel::Sender<tavrin::app::EngineJobOutcome> outcomes;
    sync_core::channel::Sender<tavrin::app::ReadProgress> progress;
};

// Gives `app` channels whose worker ends the test holds in place of its work thread.
inline HeldWorkerEnds
hold_worker_ends(tavrin::app::App& app, std::size_t job_capacity = tavrin::app::JOB_CAPACITY,
                 std::size_t progress_capacity = tavrin::app::PROGRESS_CAPACITY) {
    namespace channel = sync_core::channel;
    auto [progress_tx, progress_rx] =
        channel::make_bounded<tavrin::app::ReadProgress>(progress_capacity);
    auto [outcome_tx, outcome_rx] =
        channel::make_bounded<tavrin::app::EngineJobOutcome>(tavrin::app::OUTCOME_CAPACITY);
    auto [job_tx, job_rx] = channel::make_bounded<tavrin::app::EngineJob>(job_capacity);
    tavrin::app::WorkerChannels held;
    held.jobs.emplace(std::move(job_tx));
    held.outcomes = std::move(outcome_rx);
    held.progress = std::move(progress_rx);
    app.workers = std::move(held);
    return {std::move(job_rx), std::move(outcome_tx), std::move(progress_tx)};
}

// The engine's sample document, installed into `session` as a finished open.
inline void open_sample(tavrin_engine::domain::DocumentSession& session) {
    using tavrin_engine::domain::EngineJob;
    using tavrin_engine::domain::EngineJobOutcome;
    const uint64_t job = session.begin_open(tavrin::app::SAMPLE_TITLE);
    auto outcome = tavrin_engine::domain::dispatch_job(tavrin::app::make_job(
        EngineJob::OpenSample{std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano}, job));
    auto* opened = std::get_if<EngineJobOutcome::DocumentOpened>(&outcome.value);
    ASSERT_NE(opened, nullptr);
    session.install_document(job, std::move(opened->document));
    ASSERT_TRUE(session.document);
}

} // namespace app_test
