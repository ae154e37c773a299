#pragma once

#include "synth_core/engine/engine/synth_engine.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

// What the scene probes share: an engine rendered in offline blocks, and bytes written to a file.
namespace scene_probe {

// `frames` frames of the engine in blocks of `block`, interleaved stereo.
inline std::vector<float> render(synth_core::engine::EngineState& engine, std::size_t frames,
                                 std::size_t block) {
    std::vector<float> interleaved(frames * 2);
    std::vector<float> left(block), right(block);
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t count = std::min(block, frames - start);
        engine.render_offline_block(std::span(left).first(count), std::span(right).first(count));
        for (std::size_t i = 0; i < count; ++i) {
            interleaved[2 * (start + i)] = left[i];
            interleaved[2 * (start + i) + 1] = right[i];
        }
    }
    return interleaved;
}

// Whether the bytes were written to `path`, replacing what it held.
inline bool write_file(const std::filesystem::path& path, const void* data, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(out);
}

} // namespace scene_probe
