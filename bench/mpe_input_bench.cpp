// MPE receiver throughput: packed channel messages per second with about 100 routed notes
// and dense per-note pitch bend and pressure, delivered to tracks that accept everything.
#include "synth_core/voices/mpe/receiver/controls.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace synth_core;

namespace {

class AcceptingTracks final : public mpe::MpeTrackSet {
public:
    uint64_t track_count() const noexcept override { return 2; }
    // The sum takes the variant's index plus 1, so even alternative 0 changes it. It gives the
    // optimiser a visible result to keep and is not a count of events: one event of index 2 adds
    // 3.
    bool route(uint8_t track, const instrument::VoiceEvent& event) noexcept override {
        events += event.index() + 1;
        return track < 2;
    }
    bool is_note_active(uint8_t track, instrument::NoteIdentity) const noexcept override {
        return track < 2;
    }
    bool set_global_expression(uint8_t, const instrument::Expression&) noexcept override {
        return true;
    }
    uint64_t events = 0;
};

// One byte per field, lowest first, so packed(1, 2, 60, 100) is 0x643C0201. Nothing is masked: a
// value above 255 would spill into the next field.
uint32_t packed(uint32_t kind, uint32_t channel, uint32_t first, uint32_t second = 0) {
    return kind | channel << 8 | first << 16 | second << 24;
}

// Per-note bend and pressure on 14 member channels (both zones), about 100 notes sounding.
void BM_PerNoteExpression(benchmark::State& state) {
    mpe::MpeInputState input = mpe::MpeInputState::new_boxed(mpe::MpeInputConfig{0, 0, 1, {7, 7}});
    AcceptingTracks tracks;
    const uint32_t channels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // 98 notes are seven on each of the 14 channels, with distinct numbers 20 to 117, inside the
    // 7-bit range.
    for (uint32_t i = 0; i < 98; ++i) {
        (void)input.receiver->handle(packed(1, channels[i % 14], 20 + i, 100), tracks);
    }
    uint32_t step = 0;
    for (auto _ : state) {
        // The bend is a 14-bit value across both data bytes, so it is shifted in whole instead of
        // using packed(). Since 97 is odd, the steps visit all 16384 values before repeating.
        const uint32_t channel = channels[step % 14];
        (void)input.receiver->handle(6 | channel << 8 | (step * 97 % 16384) << 16, tracks);
        (void)input.receiver->handle(packed(5, channel, step % 128), tracks);
        ++step;
    }
    benchmark::DoNotOptimize(tracks.events);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
    state.counters["routed"] = static_cast<double>(input.receiver->status().routed_notes);
}
BENCHMARK(BM_PerNoteExpression);

// Note-on / note-off pairs over a base of about 100 sounding notes.
void BM_NoteOnOff(benchmark::State& state) {
    mpe::MpeInputState input = mpe::MpeInputState::new_boxed(mpe::MpeInputConfig{0, 0, 1, {15, 0}});
    AcceptingTracks tracks;
    for (uint32_t i = 0; i < 100; ++i) {
        (void)input.receiver->handle(packed(1, 1 + i % 15, i, 100), tracks);
    }
    uint32_t step = 0;
    for (auto _ : state) {
        // Note 120 lies outside the base notes 0 to 99, and it is released in the same pass, so
        // the base stays unchanged while the channel rotates through 1 to 15.
        const uint32_t channel = 1 + step % 15;
        (void)input.receiver->handle(packed(1, channel, 120, 90), tracks);
        (void)input.receiver->handle(packed(0, channel, 120), tracks);
        ++step;
    }
    benchmark::DoNotOptimize(tracks.events);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_NoteOnOff);

} // namespace
