#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/voices/instruments/piano_bank/bank_records.hpp"

#include <cstdint>
#include <expected>
#include <string>

// The resident attack prefix of a sample file: its first quarter second plus one guard frame,
// decoded once when a bank loads so that a note starts at once while the rest streams. Runs
// on the bank loader's thread, never on the audio thread.
namespace synth_core::instruments::piano_streaming {

inline constexpr uint32_t MIN_SOURCE_RATE = 8000;
inline constexpr uint32_t MAX_SOURCE_RATE = 384000;

// The attack frames at a rate: a quarter second, rounded up. Rates outside 8000..=384000
// are refused.
std::expected<uint64_t, engine::OfflineRenderError> attack_prefix_frames(uint32_t sample_rate);

// The declared metadata's checks, in order: the rate, then zero channels, then zero frames.
std::expected<void, engine::OfflineRenderError> check_asset(const piano::AssetMetadata& metadata);

namespace prefix {

// Decodes requested + 1 frames from the start of the file after checking, in order, the
// metadata, the request against the rate's attack frames, the guard frame against the
// declared length and the frame and byte limits (all before the file is opened), then the
// file's rate and channels against the metadata. Non-finite samples become 0; a mono file
// gives equal channels. A file that ends early gives "piano prefix truncated at N of M
// frames".
std::expected<dsp_core::memory::Shared<instrument::SampleData>, engine::OfflineRenderError>
load_attack_prefix(const std::string& path, const piano::AssetMetadata& metadata,
                   uint64_t requested, uint64_t frame_limit, uint64_t byte_limit);

} // namespace prefix

} // namespace synth_core::instruments::piano_streaming
