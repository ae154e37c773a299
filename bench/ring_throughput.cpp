// Items per second through the SPSC ring with one producer thread and one consumer
// thread: single pushes and pops, slices and batches, for small items and for whole
// engine commands; and records through the return ring.
#include "sync_core/channel/engine_command.hpp"
#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <thread>

using namespace sync_core::channel;
using namespace sync_core::channel::spsc;

namespace {

// Runs each ring between two threads for a fixed number of items, which is what ends the loops on
// both sides; there is no closing signal. A side that finds its ring full or empty simply tries
// again. Each round makes new rings, starts the other thread and joins it before the rings go out
// of scope, so that set-up is part of the measured time. In the second benchmark ownership travels
// in a circle: a raw pointer out through one ring, and a unique_ptr back through the other.
constexpr uint64_t ITEMS_PER_ROUND = 1 << 20;

template <typename T> T item(uint64_t sequence) {
    // The branch has to be if constexpr, since the plain cast in the other one would not compile
    // for a command. Sequences stay below 2^20, so they fit the 32-bit tag.
    if constexpr (std::is_same_v<T, EngineCommand>) {
        EngineCommand command;
        command.tag = static_cast<uint32_t>(sequence);
        return command;
    } else {
        return static_cast<T>(sequence);
    }
}

template <typename T> uint64_t sequence_of(const T& element) {
    if constexpr (std::is_same_v<T, EngineCommand>) {
        return element.tag;
    } else {
        return static_cast<uint64_t>(element);
    }
}

// One round: the consumer thread takes ITEMS_PER_ROUND items in batches of `batch`
// while this thread pushes them in slices of `batch`.
template <typename T> void ring_round(benchmark::State& state, uint64_t capacity, uint64_t batch) {
    auto [producer, consumer] = SpscRing<T>::with_capacity(capacity);
    uint64_t checksum = 0;
    std::thread reader([&checksum, &consumer, batch] {
        // This buffer and the producer's slice hold 256 items, so batch must not exceed 256; the
        // registered runs use 1 and 64.
        std::array<T, 256> buffer{};
        uint64_t taken = 0;
        while (taken < ITEMS_PER_ROUND) {
            const uint64_t n = consumer.pop_batch(buffer, batch);
            for (uint64_t i = 0; i < n; ++i) {
                checksum += sequence_of(buffer[i]);
            }
            taken += n;
        }
    });
    std::array<T, 256> slice{};
    uint64_t sent = 0;
    while (sent < ITEMS_PER_ROUND) {
        // The cap keeps the total at exactly ITEMS_PER_ROUND, the count at which the reader stops.
        const uint64_t want = std::min<uint64_t>(batch, ITEMS_PER_ROUND - sent);
        for (uint64_t i = 0; i < want; ++i) {
            slice[i] = item<T>(sent + i);
        }
        if (want == 1) {
            sent += producer.push(slice[0]) ? 1 : 0;
        } else {
            // A slice may be accepted only in part. Counting what was taken and rebuilding the
            // next slice from sent onwards means no item is lost or sent twice.
            sent += producer.push_slice(std::span<const T>(slice.data(), want));
        }
    }
    // The checksum is a plain integer written by the reader, so it may be read only after the
    // join.
    reader.join();
    benchmark::DoNotOptimize(checksum);
    (void)state;
}

template <typename T> void BM_RingThroughput(benchmark::State& state) {
    const auto capacity = static_cast<uint64_t>(state.range(0));
    const auto batch = static_cast<uint64_t>(state.range(1));
    for (auto _ : state) {
        ring_round<T>(state, capacity, batch);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ITEMS_PER_ROUND));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ITEMS_PER_ROUND * sizeof(T)));
}

BENCHMARK(BM_RingThroughput<uint64_t>)
    ->ArgNames({"capacity", "batch"})
    ->Args({1024, 1})
    ->Args({1024, 64})
    ->Args({16384, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingThroughput<EngineCommand>)
    ->ArgNames({"capacity", "batch"})
    ->Args({1024, 1})
    ->Args({1024, 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Records handed back by a real-time thread and freed by the owner's drain.
void BM_ReturnRingRecords(benchmark::State& state) {
    struct Record {
        uint64_t sequence = 0;
    };
    constexpr uint64_t RECORDS = 1 << 18;
    for (auto _ : state) {
        auto [owner, realtime] = ReturnRing<Record>::with_capacity(1024);
        auto [to_audio, from_app] = SpscRing<Record*>::with_capacity(1024);
        std::thread audio([&from_app, &realtime] {
            uint64_t returned = 0;
            while (returned < RECORDS) {
                // A new record is popped only once return_held answers true, and the loop after
                // the count repeats the call, so the thread does not end with a record still held.
                if (!realtime.return_held()) {
                    continue;
                }
                if (const auto p = from_app.pop()) {
                    realtime.give_back(std::unique_ptr<Record>(*p));
                    ++returned;
                }
            }
            while (!realtime.return_held()) {
            }
        });
        uint64_t sent = 0;
        uint64_t freed = 0;
        std::unique_ptr<Record> next;
        while (freed < RECORDS) {
            if (sent < RECORDS) {
                if (next == nullptr) {
                    next = std::make_unique<Record>(Record{sent});
                }
                // A failed push leaves the record in next for another try. Ownership is released
                // only after success: releasing earlier would leak the record on a full ring, and
                // not releasing would free it twice.
                if (to_audio.push(next.get())) {
                    next.release();
                    ++sent;
                }
            }
            // Draining has to alternate with sending. The rings hold far fewer than the 2^18
            // records, so sending them all first would fill both and stop both threads.
            freed += owner.drain();
        }
        audio.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * RECORDS));
}
BENCHMARK(BM_ReturnRingRecords)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
