/*
 * Implements the scripted device layer, streams and engine that run the audio output in tests
 * without hardware. FakeLayer and its devices answer from one shared script, record the calls and
 * build FakeStreams; each stream has a thread that runs the data handler when a test pumps its
 * FakeStreamControl. FakeEngine builds a FakeOutput and sends the matching handoff, so commands
 * sent through the handle reach render and show up in RenderObservations. Controls and
 * observations are held by shared pointers, so a test can read them after teardown, and
 * destructors write to the EventLog to make the order of teardown testable.
 */
#include "audio_device_core/testing/fakes.hpp"

#include "audio_device_core/device/facts.hpp"

#include "pcm_core/waveform/capture.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"
#include "synth_core/engine/engine/state/telemetry.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <variant>

namespace audio_device_core::testing {

using sync_core::channel::EngineCommand;
using sync_core::channel::spsc::ReturnRing;
using sync_core::channel::spsc::RingConsumer;
using sync_core::channel::spsc::SpscRing;

void EventLog::add(std::string event) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(event));
}

// Hands out a copy made under the lock, so the caller can walk it while other threads add events.
std::vector<std::string> EventLog::events() const {
    std::lock_guard lock(mutex);
    return entries;
}

// Compares whole entries: "stream" does not find "stream started".
bool EventLog::contains(std::string_view event) const {
    std::lock_guard lock(mutex);
    return std::find(entries.begin(), entries.end(), event) != entries.end();
}

void Gate::open() {
    {
        // The flag changes under the mutex so that a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex);
        opened = true;
    }
    opened_changed.notify_all();
}

// Nothing closes a gate again, so one open releases all waiters and a later wait returns at once.
void Gate::wait() {
    std::unique_lock lock(mutex);
    opened_changed.wait(lock, [&] { return opened; });
}

// ---------------------------------------------------------------- the device layer

struct FakeLayer::Shared {
    // The script and the log are set in the FakeLayer constructor and read without the lock from
    // then on, so they must not change afterwards.
    FakeLayerScript script;
    std::shared_ptr<EventLog> log;
    // Guards the calls and the streams; the event log has a lock of its own.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<FakeStreamControl>> streams;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    void event(std::string text) const {
        if (log != nullptr) {
            log->add(std::move(text));
        }
    }
};

namespace {

// Reuses one buffer for all callbacks without clearing it, so a callback finds the samples the
// previous one left. The result holds the final content as doubles; with a count of 0 these are
// the zeros the vector starts with.
template <typename Sample>
PumpResult run_buffers(layer::DataHandler& data, uint32_t count, uint32_t frames, uint16_t channels,
                       uint32_t rate) {
    std::vector<Sample> buffer(static_cast<std::size_t>(frames) *
                               std::max<std::size_t>(channels, 1));
    // The time a buffer lasts: 480 frames at 48000 give 10,000,000 ns, or 10 ms. The product is
    // taken in 64 bits, as 2048 frames times 1,000,000,000 does not fit in 32. A rate of 0 gives
    // no lead instead of a division by zero.
    const auto ahead = std::chrono::nanoseconds(
        rate == 0 ? 0 : static_cast<int64_t>(frames) * 1000000000 / static_cast<int64_t>(rate));
    for (uint32_t i = 0; i < count; ++i) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        data.on_buffer(std::span<Sample>(buffer), layer::CallbackTimes{now, now + ahead});
    }
    PumpResult result{true, {}};
    // Doubles represent integers exactly up to 2^53, so larger 64-bit samples may come out
    // rounded.
    result.last.assign(buffer.begin(), buffer.end());
    return result;
}

// Turns the run-time format into the sample type that run_buffers needs at compile time. F64
// leaves the switch and shares the final return, which also gives a value outside the enumeration
// a defined path.
PumpResult run_format(layer::SampleFormat format, layer::DataHandler& data, uint32_t count,
                      uint32_t frames, uint16_t channels, uint32_t rate) {
    using layer::SampleFormat;
    switch (format) {
    case SampleFormat::I8:
        return run_buffers<int8_t>(data, count, frames, channels, rate);
    case SampleFormat::I16:
        return run_buffers<int16_t>(data, count, frames, channels, rate);
    case SampleFormat::I32:
        return run_buffers<int32_t>(data, count, frames, channels, rate);
    case SampleFormat::I64:
        return run_buffers<int64_t>(data, count, frames, channels, rate);
    case SampleFormat::U8:
        return run_buffers<uint8_t>(data, count, frames, channels, rate);
    case SampleFormat::U16:
        return run_buffers<uint16_t>(data, count, frames, channels, rate);
    case SampleFormat::U32:
        return run_buffers<uint32_t>(data, count, frames, channels, rate);
    case SampleFormat::U64:
        return run_buffers<uint64_t>(data, count, frames, channels, rate);
    case SampleFormat::F32:
        return run_buffers<float>(data, count, frames, channels, rate);
    case SampleFormat::F64:
        break;
    }
    return run_buffers<double>(data, count, frames, channels, rate);
}

} // namespace

// The stream's thread runs every pump request and, when the stream is dropped, releases the
// handlers before it ends.
class FakeStream final : public layer::Stream {
public:
    FakeStream(std::shared_ptr<FakeLayer::Shared> layer_state,
               std::shared_ptr<FakeStreamControl> control, std::optional<std::string> refuse_start,
               std::unique_ptr<layer::DataHandler> data, std::unique_ptr<layer::ErrorHandler> error)
        : layer_state(std::move(layer_state)), control(std::move(control)),
          refuse_start(std::move(refuse_start)) {
        // The thread owns both handlers and has its own share of the control, so it does not touch
        // the FakeStream object. `this->control` is spelled out because the parameter of the same
        // name has already been moved from, and the lambda is mutable so that it can move the
        // handlers out of its captures.
        thread = std::thread(
            [control = this->control, data = std::move(data), error = std::move(error)]() mutable {
                run(*control, std::move(data), std::move(error));
            });
    }

    ~FakeStream() override {
        {
            // Set under the mutex so that the stream thread cannot miss it before it sleeps. The
            // notification also wakes a test thread waiting in pump or report_error.
            std::lock_guard lock(control->mutex);
            control->ended = true;
            control->playing = false;
        }
        control->changed.notify_all();
        // The join waits for a callback in progress and for the handlers to be released, so
        // "stream dropped" is logged after the render state's share held by the data handler has
        // gone.
        thread.join();
        layer_state->event("stream dropped");
    }

    std::expected<void, layer::LayerError> play() override {
        layer_state->record("play");
        // A refused start is still recorded as a call, but the stream stays not playing, and
        // pumping it returns with `ran` false.
        if (refuse_start.has_value()) {
            return std::unexpected(layer::LayerError{*refuse_start});
        }
        {
            std::lock_guard lock(control->mutex);
            control->playing = true;
        }
        layer_state->event("stream started");
        return {};
    }

private:
    // The stream thread's loop: take a request, serve it without the lock, then store the result
    // and clear the request. The cleared request is what tells the waiting test thread that the
    // work is done.
    static void run(FakeStreamControl& control, std::unique_ptr<layer::DataHandler> data,
                    std::unique_ptr<layer::ErrorHandler> error) {
        std::unique_lock lock(control.mutex);
        while (true) {
            control.changed.wait(lock,
                                 [&] { return control.request.has_value() || control.ended; });
            // The end is tested before the request, so a request still waiting when the stream is
            // dropped is not run.
            if (control.ended) {
                break;
            }
            const FakeStreamControl::Request request = *control.request;
            // Handlers run without the mutex, so play and the destructor can change the state
            // while a callback is busy.
            lock.unlock();
            PumpResult result{true, {}};
            if (request.error.has_value()) {
                error->on_error(*request.error);
            } else {
                result =
                    run_format(control.sample_format, *data, request.count, request.frames,
                               control.stream_config.channels, control.stream_config.sample_rate);
            }
            lock.lock();
            // Stored under the same lock that clears the request, so a pump that sees the request
            // gone finds its own result.
            control.result = std::move(result);
            control.request.reset();
            control.changed.notify_all();
        }
        // Unlocked first, so the handlers' destructors do not run with the mutex held.
        lock.unlock();
        // The handlers (and with the data handler the render state) go on this thread.
        data.reset();
        error.reset();
    }

    std::shared_ptr<FakeLayer::Shared> layer_state;
    std::shared_ptr<FakeStreamControl> control;
    std::optional<std::string> refuse_start;
    std::thread thread;
};

// Hands a request to the stream thread and blocks until it has been served. There is one request
// slot and no queue, so pump and report_error are to be called by one thread at a time.
PumpResult FakeStreamControl::pump(uint32_t count, uint32_t frames) {
    std::unique_lock lock(mutex);
    if (!playing || ended) {
        return {};
    }
    request = Request{count, frames, std::nullopt};
    // The test thread and the stream thread wait on the same condition variable with different
    // predicates, hence notify_all.
    changed.notify_all();
    changed.wait(lock, [&] { return !request.has_value() || ended; });
    // A request still present means the stream ended before finishing it. It is withdrawn, and the
    // empty result says `ran` false.
    if (request.has_value()) {
        request.reset();
        return {};
    }
    return result;
}

// Unlike pump, this also works on a stream that is not playing; only an ended one refuses at once.
// True means that the error handler has returned.
bool FakeStreamControl::report_error(layer::StreamErrorKind kind) {
    std::unique_lock lock(mutex);
    if (ended) {
        return false;
    }
    request = Request{0, 0, kind};
    changed.notify_all();
    changed.wait(lock, [&] { return !request.has_value() || ended; });
    return !request.has_value();
}

namespace {

class FakeDevice final : public layer::Device {
public:
    FakeDevice(std::shared_ptr<FakeLayer::Shared> layer_state, std::size_t index)
        : layer_state(std::move(layer_state)), index(index) {}
    ~FakeDevice() override { layer_state->event("device dropped"); }

    std::expected<std::string, layer::LayerError> name() const override {
        layer_state->record("name");
        const auto& name = script().name;
        // With name_reads 1 the first read passes (0 >= 1 is false) and the second fails (1 >= 1).
        // The counter belongs to the device object, so a newly made device for the same script
        // starts again at 0. A script without a name fails before counting.
        if (!name.has_value() || name_reads_done++ >= script().name_reads) {
            return std::unexpected(layer::LayerError{"the device name cannot be read"});
        }
        return *name;
    }

    std::expected<layer::DeviceConfig, layer::LayerError> default_output_config() const override {
        layer_state->record("default config");
        // The call is recorded before the wait, so a test can see in calls() that the reader has
        // arrived and then open the gate.
        if (script().hold_config != nullptr) {
            script().hold_config->wait();
        }
        if (!script().default_config.has_value()) {
            return std::unexpected(layer::LayerError{script().default_config.error()});
        }
        return *script().default_config;
    }

    std::expected<std::vector<layer::ConfigRange>, layer::LayerError>
    supported_output_configs() const override {
        layer_state->record("ranges");
        if (!script().ranges.has_value()) {
            return std::unexpected(layer::LayerError{script().ranges.error()});
        }
        return *script().ranges;
    }

    std::expected<std::unique_ptr<layer::Stream>, layer::LayerError>
    build_output_stream(const layer::StreamConfig& config, layer::SampleFormat format,
                        std::unique_ptr<layer::DataHandler> data,
                        std::unique_ptr<layer::ErrorHandler> error) override {
        const bool fixed = config.buffer_frames.has_value();
        layer_state->record(fixed ? "build fixed " + std::to_string(*config.buffer_frames)
                                  : std::string("build default"));
        // Fixed and default sizes have separate refusals, so a test can fail the first attempt and
        // let the retry succeed, or fail both. A refused build adds no control to the streams.
        const auto& refusal = fixed ? script().refuse_fixed : script().refuse_default;
        if (refusal.has_value()) {
            return std::unexpected(layer::LayerError{*refusal});
        }
        auto control = std::make_shared<FakeStreamControl>(config, format);
        {
            // The control is listed before the stream object exists and stays listed after the
            // stream is dropped, when pumping it returns with `ran` false.
            std::lock_guard lock(layer_state->mutex);
            layer_state->streams.push_back(control);
        }
        return std::make_unique<FakeStream>(layer_state, std::move(control), script().refuse_start,
                                            std::move(data), std::move(error));
    }

private:
    // at() throws on a bad index, but FakeLayer creates devices only with indexes it has compared
    // with the size of the list.
    const FakeDeviceScript& script() const { return layer_state->script.devices.at(index); }

    std::shared_ptr<FakeLayer::Shared> layer_state;
    std::size_t index;
    mutable uint32_t name_reads_done = 0;
};

} // namespace

// Devices and streams hold their own share of this state, so they can still record calls and
// events after the layer object is gone.
FakeLayer::FakeLayer(FakeLayerScript script, std::shared_ptr<EventLog> log)
    : shared(std::make_shared<Shared>()) {
    shared->script = std::move(script);
    shared->log = std::move(log);
}

FakeLayer::~FakeLayer() = default;

std::unique_ptr<layer::Device> FakeLayer::default_output_device() {
    shared->record("default device");
    if (shared->script.hold_default_device != nullptr) {
        shared->script.hold_default_device->wait();
    }
    const auto index = shared->script.default_device;
    // A missing default and an index past the end of the list both give null, the answer for a
    // system without a default device.
    if (!index.has_value() || *index >= shared->script.devices.size()) {
        return nullptr;
    }
    return std::make_unique<FakeDevice>(shared, *index);
}

std::expected<std::vector<std::unique_ptr<layer::Device>>, layer::LayerError>
FakeLayer::output_devices() {
    shared->record("list devices");
    if (shared->script.listing_error.has_value()) {
        return std::unexpected(layer::LayerError{*shared->script.listing_error});
    }
    std::vector<std::unique_ptr<layer::Device>> devices;
    for (std::size_t i = 0; i < shared->script.devices.size(); ++i) {
        // Every listing makes new device objects, and each one the caller lets go logs its own
        // "device dropped".
        devices.push_back(std::make_unique<FakeDevice>(shared, i));
    }
    return devices;
}

std::vector<std::string> FakeLayer::calls() const {
    std::lock_guard lock(shared->mutex);
    return shared->calls;
}

std::vector<std::shared_ptr<FakeStreamControl>> FakeLayer::streams() const {
    std::lock_guard lock(shared->mutex);
    return shared->streams;
}

std::shared_ptr<FakeStreamControl> FakeLayer::last_stream() const {
    std::lock_guard lock(shared->mutex);
    return shared->streams.empty() ? nullptr : shared->streams.back();
}

// ---------------------------------------------------------------- the prepared output

namespace {

class LoggedEnds final : public engine::ApplicationEnds {
public:
    LoggedEnds(std::shared_ptr<EventLog> log, std::shared_ptr<WorkerThreadRecord> worker)
        : log(std::move(log)), worker(std::move(worker)) {}
    // Logs whether the build thread had ended when the application ends were released, then the
    // release itself. An id of 0 means no build thread was recorded, so only the release is
    // logged; without a log nothing is.
    ~LoggedEnds() override {
        if (log == nullptr) {
            return;
        }
        if (worker != nullptr && worker->id.load() != 0) {
            log->add(worker->ended.load() ? "worker gone" : "worker running");
        }
        log->add("handoff released");
    }

private:
    std::shared_ptr<EventLog> log;
    std::shared_ptr<WorkerThreadRecord> worker;
};

// Marks the records of the builds a thread ran as ended when that thread ends: thread-local
// objects are destroyed on the ending thread itself, before a join of it returns.
struct ThreadEndMarks {
    // Shared ownership keeps the records valid until the thread ends, even if the engine has gone
    // by then.
    std::vector<std::shared_ptr<WorkerThreadRecord>> records;
    ~ThreadEndMarks() {
        for (const auto& record : records) {
            record->ended.store(true);
        }
    }
};

void mark_on_thread_end(std::shared_ptr<WorkerThreadRecord> record) {
    // There is one instance for each thread, made on its first build, so a thread that runs two
    // builds marks both records when it ends.
    thread_local ThreadEndMarks marks;
    marks.records.push_back(std::move(record));
}

class FakeOutput final : public engine::PreparedOutput {
public:
    FakeOutput(const FakePreparedScript& script, uint32_t rate,
               std::shared_ptr<synth_core::engine::TelemetryBlock> telemetry,
               RingConsumer<EngineCommand> commands,
               ReturnRing<engine::SourceProgram>::Realtime programs,
               std::optional<pcm_core::waveform::WaveformWriter> writer,
               std::shared_ptr<RenderObservations> observations, std::shared_ptr<EventLog> log)
        : left_value(script.left), right_value(script.right), rate(rate),
          telemetry(std::move(telemetry)), commands(std::move(commands)),
          programs(std::move(programs)), writer(std::move(writer)),
          observations(std::move(observations)), log(std::move(log)) {}

    ~FakeOutput() override {
        if (log != nullptr) {
            log->add("prepared output dropped");
        }
    }

    void set_block_anchor(std::optional<engine::Instant> instant) noexcept override {
        anchor = instant;
    }

    void render(std::span<float> left, std::span<float> right) noexcept override {
        // With spans of unequal length the shorter one sets the frame count, though each span is
        // filled completely.
        const uint64_t frames = std::min(left.size(), right.size());
        const uint64_t index = observations->renders.load(std::memory_order_relaxed);
        // Renders beyond RECORDS are still counted but leave no record, which keeps the write
        // inside the array.
        if (index < RenderObservations::RECORDS) {
            observations->records[index] = RenderRecord{frames, anchor};
        }
        // An anchor applies to one render: unless set_block_anchor runs again, the next record has
        // none.
        anchor.reset();
        std::fill(left.begin(), left.end(), left_value);
        std::fill(right.begin(), right.end(), right_value);
        // Drains the ring, so after several commands in one block the stored tag is that of the
        // last one popped.
        while (const std::optional<EngineCommand> command = commands.pop()) {
            observations->commands.fetch_add(1);
            observations->last_command_tag.store(command->tag);
        }
        programs.exchange_block([&](engine::SourceProgram& program) {
            observations->programs.fetch_add(1);
            observations->last_program_seek.store(program.seek_frame);
        });
        telemetry->frames_played.fetch_add(frames, std::memory_order_relaxed);
        observations->frames.fetch_add(frames);
        // Raised last, so a test that waits for this count to reach n also finds the record, the
        // command counts and the frames of those n renders.
        observations->renders.fetch_add(1);
    }

    pcm_core::waveform::WaveformWriter* waveform_writer() noexcept override {
        return writer.has_value() ? &*writer : nullptr;
    }

    uint32_t sample_rate() const noexcept override { return rate; }

private:
    float left_value;
    float right_value;
    uint32_t rate;
    std::optional<engine::Instant> anchor;
    std::shared_ptr<synth_core::engine::TelemetryBlock> telemetry;
    RingConsumer<EngineCommand> commands;
    ReturnRing<engine::SourceProgram>::Realtime programs;
    std::optional<pcm_core::waveform::WaveformWriter> writer;
    std::shared_ptr<RenderObservations> observations;
    std::shared_ptr<EventLog> log;
};

// Carries nothing, because the fake build ignores the set-up it is given.
class FakeSetup final : public engine::ValidatedSetup {};

} // namespace

// Makes both sides of an output at once: the FakeOutput gets the consuming ends of the command and
// program rings, the handoff the sending ends. Both share the telemetry block, so frames counted
// in render are visible through the handoff.
FakePrepared make_fake_prepared(const FakePreparedScript& script, uint32_t sample_rate,
                                std::shared_ptr<EventLog> log,
                                std::shared_ptr<WorkerThreadRecord> worker_thread,
                                bool log_handoff) {
    auto telemetry = std::make_shared<synth_core::engine::TelemetryBlock>(0);
    auto [command_producer, command_consumer] =
        SpscRing<EngineCommand>::with_capacity(script.command_capacity);
    auto [program_owner, program_realtime] = ReturnRing<engine::SourceProgram>::with_capacity(8);
    std::optional<pcm_core::waveform::WaveformWriter> writer;
    std::optional<pcm_core::waveform::WaveformReader> reader;
    if (script.waveform_capture) {
        // If no scope can be created, writer and reader both stay empty and the output works
        // without capture.
        if (auto scope = pcm_core::waveform::WaveformWriter::create(sample_rate)) {
            writer.emplace(std::move(scope->first));
            reader.emplace(std::move(scope->second));
        }
    }
    auto observations = std::make_shared<RenderObservations>();
    FakePrepared prepared{
        std::make_unique<FakeOutput>(script, sample_rate, telemetry, std::move(command_consumer),
                                     std::move(program_realtime), std::move(writer), observations,
                                     log),
        engine::TelemetryHandoff{
            engine::EngineHandle(sync_core::channel::spsc::EngineCommandRing<engine::SourceProgram>(
                std::move(command_producer), std::move(program_owner))),
            telemetry,
            std::make_unique<LoggedEnds>(log_handoff ? log : nullptr, std::move(worker_thread))},
        observations, std::move(reader)};
    return prepared;
}

FakeEngine::FakeEngine(FakeEngineScript script, std::shared_ptr<EventLog> log)
    : script(std::move(script)), log(std::move(log)) {}

std::expected<std::unique_ptr<engine::ValidatedSetup>, engine::OutputSetupError>
FakeEngine::validate_setup(synth_core::engine::EngineSetup, const engine::OutputConfig&,
                           uint64_t value) const {
    // The count and the value are noted before the refusal, so a test sees them for refused
    // set-ups too.
    validation_count.fetch_add(1);
    {
        std::lock_guard lock(mutex);
        setup_value = value;
    }
    if (script.refuse_setup.has_value()) {
        return std::unexpected(*script.refuse_setup);
    }
    return std::make_unique<FakeSetup>();
}

std::expected<std::unique_ptr<engine::PreparedOutput>, engine::OutputSetupError>
FakeEngine::build(std::unique_ptr<engine::ValidatedSetup>, const device::StreamFacts& facts,
                  bool waveform_capture, engine::HandoffSender& handoff) const {
    auto worker = std::make_shared<WorkerThreadRecord>();
    worker->id.store(current_thread_id());
    // Registered ahead of the steps that can throw or fail, so the thread's end is marked whatever
    // becomes of the build.
    mark_on_thread_end(worker);
    {
        std::lock_guard lock(mutex);
        newest_worker = worker;
    }
    build_count.fetch_add(1);
    capture_flag.store(waveform_capture);
    if (log != nullptr) {
        log->add("engine build");
    }
    if (script.build_time.count() > 0) {
        std::this_thread::sleep_for(script.build_time);
    }
    // The build time passes before any outcome, and a scripted throw takes precedence over a
    // scripted failure.
    if (script.throw_in_build) {
        throw std::runtime_error("the engine build threw");
    }
    if (script.fail_build.has_value()) {
        return std::unexpected(*script.fail_build);
    }
    FakePreparedScript prepared_script = script.prepared;
    // The flag passed by the caller replaces the one in the script.
    prepared_script.waveform_capture = waveform_capture;
    // With send_handoff off, the handoff is destroyed when this function returns; turning its
    // logging off as well keeps "handoff released" out of the log.
    FakePrepared prepared =
        make_fake_prepared(prepared_script, facts.sample_rate, log, worker, script.send_handoff);
    {
        std::lock_guard lock(mutex);
        // Published before the handoff is sent, so whoever receives the handoff already finds the
        // observations of this build.
        newest = prepared.observations;
    }
    if (script.send_handoff) {
        (void)handoff.send(std::move(prepared.handoff));
    }
    // A member of a local object is not moved implicitly on return, and a unique_ptr cannot be
    // copied, so the move is spelled out.
    return std::move(prepared.output);
}

std::shared_ptr<RenderObservations> FakeEngine::observations() const {
    std::lock_guard lock(mutex);
    return newest;
}

int FakeEngine::worker_thread() const {
    std::lock_guard lock(mutex);
    // Zero means that no build has run yet.
    return newest_worker == nullptr ? 0 : newest_worker->id.load();
}

std::optional<uint64_t> FakeEngine::last_setup_value() const {
    std::lock_guard lock(mutex);
    return setup_value;
}

} // namespace audio_device_core::testing
