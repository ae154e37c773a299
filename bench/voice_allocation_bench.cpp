// Voice allocation with the bookkeeping as the instruments run it: key notes stealing in a
// full 64-voice pool, identified starts and ends, and monophonic presses and releases over a
// full 192-note held stack. Voices are the test fakes with their logs off, so the figures
// are the allocation's own cost. Items are operations (one note-on or one note-off each).
#include "synth_core/testing/fake_voice.hpp"
#include "synth_core/voices/voice/mono/state/mono_voice_state.hpp"
#include "synth_core/voices/voice/pool/voice_pool.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace synth_core;
using testing::FakeModularVoice;
using testing::FakeVoice;

namespace {

template <typename V> std::vector<V> quiet_voices(std::size_t count) {
    std::vector<V> voices(count);
    for (V& voice : voices) {
        voice.recording = false;
    }
    return voices;
}

// Every note-on finds all 64 voices gated or releasing and steals one.
void BM_PoolNoteOnOffStealing(benchmark::State& state) {
    voice::VoicePool<FakeVoice> pool(quiet_voices<FakeVoice>(64), false);
    for (uint8_t key = 0; key < 64; ++key) {
        pool.note_on(key, 0.0f, 0.5f);
    }
    uint8_t key = 64;
    for (auto _ : state) {
        pool.note_on(key, 0.0f, 0.5f);
        pool.note_off(static_cast<uint8_t>((key + 100) % 128));
        key = static_cast<uint8_t>((key + 1) % 128);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PoolNoteOnOffStealing);

void BM_PoolIdentifiedStartEnd(benchmark::State& state) {
    voice::VoicePool<FakeModularVoice> pool(quiet_voices<FakeModularVoice>(64), false);
    uint64_t identity = 1;
    for (; identity <= 64; ++identity) {
        pool.start_identified({{}, identity, 0.0f, 0.5f, static_cast<uint8_t>(identity)});
    }
    for (auto _ : state) {
        pool.start_identified(
            {{0.5f, 0.5f, 0.5f, 0.5f}, identity, 0.0f, 0.5f, static_cast<uint8_t>(identity % 128)});
        pool.end_identified(identity - 40, 0, 0);
        ++identity;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PoolIdentifiedStartEnd);

// 128 keys and 64 identities held; each press re-presses a held key (moving it to the end)
// and each release takes one out and resolves.
void BM_MonoPressReleaseFullStack(benchmark::State& state) {
    FakeModularVoice voice;
    voice.recording = false;
    voice::MonoVoiceState<FakeModularVoice> mono(voice, voice::MonophonicConfig::fallback());
    for (uint64_t identity = 1; identity <= 64; ++identity) {
        mono.start_identified({{}, identity, 0.0f, 0.5f, 60}, {});
    }
    for (unsigned key = 0; key < 128; ++key) {
        mono.note_on(static_cast<uint8_t>(key), 0.0f, 0.5f);
    }
    uint8_t key = 0;
    for (auto _ : state) {
        mono.note_off(voice::NoteRef::by_key(key), 0, 0);
        mono.note_on(key, 0.0f, 0.5f);
        key = static_cast<uint8_t>((key + 37) % 128);
    }
    benchmark::DoNotOptimize(mono.held().count());
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MonoPressReleaseFullStack);

} // namespace
