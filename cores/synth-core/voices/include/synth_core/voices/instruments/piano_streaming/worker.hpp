#pragma once

#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// The decoding side of a streamed piano: takes start and stop commands, keeps one open
// sample-file decoder per voice slot that streams, and keeps each slot's tail ring filled
// with the frames that follow the sample's resident prefix. Its thread repeats passes until
// the runtime's stop flag is set; tests run passes themselves.
namespace synth_core::instruments::piano_streaming {

// Why a stream failed (the counters keep the latest as last_failure).
enum class PianoStreamFailure : uint8_t {
    Open = 1,      // the file cannot be opened
    Probe = 2,     // the container probe failed
    Decode = 3,    // a packet failed to decode
    Mismatch = 4,  // rate or channels differ from the asset, or no such asset
    Read = 5,      // reading failed other than by the end of the file
    Truncated = 6, // the file ended before the declared total frames
};

// What the worker is started with.
struct PianoStreamStart {
    std::shared_ptr<PianoStreamRuntime> runtime;
    std::shared_ptr<const std::vector<piano::PianoAsset>> assets;
    uint64_t asset_count = 0;
    // The bytes of decoded tail frames the worker keeps for later notes of the same samples
    // (none under one block of the cache's): later notes read them instead of decoding them.
    uint64_t tail_cache_bytes = 0;
};

// The tail cache of an offline render's worker (one a piano part). Each kept 16-bit stereo
// frame takes 4 bytes: 8 MiB holds about 44 seconds of tails at 48 kHz. The 84-second piano
// export keeps at most 4.5 MiB in a part with nothing dropped, and four parts' caches full stay
// within the 32 MiB an export may hold beyond its audio. A live worker keeps none: its tails
// are decoded ahead while notes sound, and the program's memory does not grow with what it
// played.
inline constexpr uint64_t OFFLINE_TAIL_CACHE_BYTES = uint64_t{8} << 20;

class PianoStreamWorker {
public:
    static constexpr uint64_t FRAMES_PER_PASS = 256; // per slot

    // Allocates the slot list and the staging buffers once.
    explicit PianoStreamWorker(PianoStreamStart start);
    PianoStreamWorker(PianoStreamWorker&&) noexcept;
    PianoStreamWorker& operator=(PianoStreamWorker&&) noexcept;
    // Drops every decoder and the references to the runtime and the assets.
    ~PianoStreamWorker();

    // One pass: command intake, then every slot served in order, then open_streams
    // published. True when it found something to do.
    bool pass();
    // Passes until one finds nothing to do, at most as many as fill an offline render's
    // tail ring from empty, on a thread that counts as the worker's meanwhile (a render's
    // own, for a render that waits for its tails). True when any found something to do.
    bool fill();

    // The bytes of decoded tail frames it keeps (at most its start's tail_cache_bytes).
    uint64_t tail_cache_bytes() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The worker thread's body: names the thread, repeats passes (a 1 ms pause after a pass
// with nothing to do) until the stop flag reads 1, then publishes open_streams 0 and
// releases everything.
void piano_stream_worker_loop(PianoStreamStart start) noexcept;

} // namespace synth_core::instruments::piano_streaming
