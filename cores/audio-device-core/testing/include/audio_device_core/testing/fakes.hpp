#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"
#include "audio_device_core/device/layer/device_layer.hpp"

#include "base_core/testing/threads.hpp"
#include "pcm_core/waveform/capture.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Scripted stand-ins for the device layer and the synthesizer's prepared output, for tests
// that run the audio output without a sound card.
namespace audio_device_core::testing {

namespace layer = device::layer;
namespace engine = device::engine;

// What the fakes saw, in order, from any thread.
class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    bool contains(std::string_view event) const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

// Holds a fake step until the test opens it.
class Gate {
public:
    void open();
    void wait();

private:
    std::mutex mutex;
    std::condition_variable opened_changed;
    bool opened = false;
};

using base_core::testing::baseline_thread_count;
using base_core::testing::current_thread_id;
using base_core::testing::thread_count;
using base_core::testing::thread_exists;
using base_core::testing::wait_for_thread_count;

struct FakeDeviceScript {
    std::optional<std::string> name = "Fake Speakers"; // none: the name cannot be read
    uint32_t name_reads = UINT32_MAX; // a device object answers its name this often, then fails
    std::expected<layer::DeviceConfig, std::string> default_config =
        layer::DeviceConfig{48000, 2, layer::SampleFormat::F32, std::nullopt};
    std::expected<std::vector<layer::ConfigRange>, std::string> ranges =
        std::vector<layer::ConfigRange>{};
    std::optional<std::string> refuse_fixed;   // a fixed-buffer build fails with this text
    std::optional<std::string> refuse_default; // a default-buffer build fails with this text
    std::optional<std::string> refuse_start;
    std::shared_ptr<Gate> hold_config; // reading the default configuration waits on it
};

struct FakeLayerScript {
    std::vector<FakeDeviceScript> devices{FakeDeviceScript{}};
    std::optional<std::size_t> default_device = 0; // none: the system has no default device
    std::optional<std::string> listing_error;
    std::shared_ptr<Gate> hold_default_device; // choosing the default device waits on it
};

// One stream the fake layer built. Its own thread (the layer's stream thread) runs the
// data handler whenever the test pumps buffers through it.
class FakeStream;

struct PumpResult {
    bool ran = false;         // false: the stream is not playing or has been dropped
    std::vector<double> last; // the last buffer's samples, as numbers
};

class FakeStreamControl {
public:
    FakeStreamControl(layer::StreamConfig config, layer::SampleFormat format)
        : stream_config(config), sample_format(format) {}

    // Runs `count` callbacks of `frames` frames on the stream thread; the times are the
    // monotonic clock now and now + frames / rate.
    PumpResult pump(uint32_t count, uint32_t frames);
    // Calls the error handler on the stream thread.
    bool report_error(layer::StreamErrorKind kind);

    layer::StreamConfig config() const { return stream_config; }
    layer::SampleFormat format() const { return sample_format; }

private:
    friend class FakeStream;
    struct Request {
        uint32_t count = 0;
        uint32_t frames = 0;
        std::optional<layer::StreamErrorKind> error;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Request> request;
    PumpResult result;
    bool playing = false;
    bool ended = false;
    layer::StreamConfig stream_config;
    layer::SampleFormat sample_format = layer::SampleFormat::F32;
};

class FakeLayer final : public layer::DeviceLayer {
public:
    explicit FakeLayer(FakeLayerScript script, std::shared_ptr<EventLog> log = nullptr);
    ~FakeLayer() override;

    std::unique_ptr<layer::Device> default_output_device() override;
    std::expected<std::vector<std::unique_ptr<layer::Device>>, layer::LayerError>
    output_devices() override;

    // Every call the layer or its devices answered, in order ("default device", "list
    // devices", "name", "default config", "ranges", "build fixed 2048", "build default",
    // "play").
    std::vector<std::string> calls() const;
    // The streams built so far.
    std::vector<std::shared_ptr<FakeStreamControl>> streams() const;
    // The newest stream that was built; null when none.
    std::shared_ptr<FakeStreamControl> last_stream() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

struct RenderRecord {
    uint64_t frames = 0;
    std::optional<engine::Instant> anchor;
};

// What a fake prepared output saw on the render side; readable from any thread.
struct RenderObservations {
    static constexpr std::size_t RECORDS = 64;

    std::atomic<uint64_t> renders{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> commands{0};
    std::atomic<uint32_t> last_command_tag{0};
    std::atomic<uint64_t> programs{0};
    std::atomic<uint64_t> last_program_seek{0};
    // The first RECORDS renders (only the render thread writes them; read after it stopped).
    std::array<RenderRecord, RECORDS> records{};
};

struct FakePreparedScript {
    float left = 0.25f; // every rendered left sample
    float right = -0.5f;
    uint64_t command_capacity = 1024;
    bool waveform_capture = false;
};

// The thread that ran an engine build: its kernel id, and whether it has ended. `ended` is set
// by the thread itself as it ends (after its last code, before a join of it returns), so a
// read after joining the worker always sees it, however slow the machine; the kernel may still
// list the thread in /proc for a moment after the join, so that listing cannot tell.
struct WorkerThreadRecord {
    std::atomic<int> id{0};
    std::atomic<bool> ended{false};
};

// A prepared output that renders constants, counts frames into its telemetry block's frames
// played, drains its command ring and takes posted programs. Its application ends log
// "handoff released" (after "worker gone" or "worker running" for `worker_thread`).
struct FakePrepared {
    std::unique_ptr<engine::PreparedOutput> output;
    engine::TelemetryHandoff handoff;
    std::shared_ptr<RenderObservations> observations;
    std::optional<pcm_core::waveform::WaveformReader> scope; // with waveform capture
};
FakePrepared make_fake_prepared(const FakePreparedScript& script, uint32_t sample_rate,
                                std::shared_ptr<EventLog> log = nullptr,
                                std::shared_ptr<WorkerThreadRecord> worker_thread = nullptr,
                                bool log_handoff = true);

struct FakeEngineScript {
    std::optional<engine::OutputSetupError> refuse_setup;
    std::optional<engine::OutputSetupError> fail_build;
    bool throw_in_build = false;
    bool send_handoff = true;
    std::chrono::milliseconds build_time{0}; // the build takes at least this long
    FakePreparedScript prepared;
};

class FakeEngine final : public engine::OutputEngine {
public:
    explicit FakeEngine(FakeEngineScript script, std::shared_ptr<EventLog> log = nullptr);

    std::expected<std::unique_ptr<engine::ValidatedSetup>, engine::OutputSetupError>
    validate_setup(synth_core::engine::EngineSetup setup, const engine::OutputConfig& config,
                   uint64_t setup_value) const override;
    std::expected<std::unique_ptr<engine::PreparedOutput>, engine::OutputSetupError>
    build(std::unique_ptr<engine::ValidatedSetup> setup, const device::StreamFacts& facts,
          bool waveform_capture, engine::HandoffSender& handoff) const override;

    // The render side of the newest build; null before one.
    std::shared_ptr<RenderObservations> observations() const;
    uint64_t validations() const { return validation_count.load(); }
    uint64_t builds() const { return build_count.load(); }
    std::optional<uint64_t> last_setup_value() const;
    bool last_capture_flag() const { return capture_flag.load(); }
    // The kernel id of the thread that ran the newest build (the worker).
    int worker_thread() const;

private:
    FakeEngineScript script;
    std::shared_ptr<EventLog> log;
    mutable std::mutex mutex;
    mutable std::shared_ptr<RenderObservations> newest;
    mutable std::optional<uint64_t> setup_value;
    mutable std::atomic<uint64_t> validation_count{0};
    mutable std::atomic<uint64_t> build_count{0};
    mutable std::atomic<bool> capture_flag{false};
    mutable std::shared_ptr<WorkerThreadRecord> newest_worker; // under `mutex`
};

} // namespace audio_device_core::testing
