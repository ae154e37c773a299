#pragma once

#include "synth_core/engine/engine/preparation.hpp"
#include "synth_core/engine/engine/synth_engine.hpp"
#include "synth_core/engine/scene/assets.hpp"
#include "synth_core/engine/scene/scene_error.hpp"
#include "synth_core/modular/storage/program.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A scene: one engine complete (tracks with their instruments and notes, transport, buses,
// MPE inputs, work limits and its sample data), written as one canonical little-endian byte
// string whose SHA-256 is the scene's identity. The string is written only, never read.
namespace synth_core::scene {

// The largest canonical encoding, patch JSON and effect-bus JSON.
inline constexpr std::size_t SCENE_BYTE_LIMIT = 0x10000000;
inline constexpr std::size_t PATCH_JSON_LIMIT = 0x4000000;
inline constexpr std::size_t BUS_JSON_LIMIT = 0x800000;
inline constexpr std::size_t MAX_SCENE_TRACKS = 256;
inline constexpr uint64_t MAX_SCENE_NOTES = 1000000;

// A growable little-endian byte buffer with a hard limit. An append that would pass the
// limit, or whose growth fails, is refused, leaves the buffer as it was and stops the
// writer: every later append is refused too.
class SceneWriter {
public:
    explicit SceneWriter(std::size_t limit = SCENE_BYTE_LIMIT);

    bool put_u8(uint8_t value);
    bool put_u16(uint16_t value);
    bool put_u32(uint32_t value);
    bool put_u64(uint64_t value);
    bool put_f32(float value);  // the bit pattern, unchanged
    bool put_f64(double value); // the bit pattern, unchanged
    bool put_bytes(std::span<const uint8_t> bytes);
    // A presence byte, then the value when present.
    bool put_optional_u64(const std::optional<uint64_t>& value);
    bool put_optional_f64(const std::optional<double>& value);

    bool ok() const noexcept { return ok_; }
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    std::vector<uint8_t> take() && { return std::move(bytes_); }

private:
    bool append(const uint8_t* data, std::size_t count);

    std::vector<uint8_t> bytes_;
    std::size_t limit_;
    bool ok_ = true;
};

// The work-budget share that the output settings may carry: a budget in 0..=65536 and a
// count in 1..=64.
struct GraphWorkShare {
    float budget = 0.0f;
    uint64_t count = 1;
    bool operator==(const GraphWorkShare&) const = default;
};

// How a scene is rendered: the engine options (work limits, effect buses, MPE inputs) and the
// optional work-budget share.
struct OutputSettings {
    engine::EngineOptions options;
    std::optional<GraphWorkShare> work_share;
};

// A file the scene depends on, with its content's digest and size at encoding.
struct ExternalAsset {
    Digest digest{};
    uint64_t size = 0;
    std::string path;
    bool operator==(const ExternalAsset&) const = default;
};

struct EncodedScene {
    std::vector<uint8_t> bytes;
    std::vector<ExternalAsset> assets; // in the order the encoder met them
};

// A prepared scene: the engine description and its output settings bound to one sample
// rate, the external files the encoding named, and the canonical bytes with their SHA-256
// identity. It never changes once prepared; any number of engines may be built from it.
struct Scene {
    engine::EngineSetup setup;
    OutputSettings settings;
    std::vector<ExternalAsset> assets; // in the order the encoder met them
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    Digest identity{};
    uint32_t sample_rate = 0;

    // Checks the rate (26), the set-up against its options, the effect buses at the rate,
    // derives the contract, encodes and names the scene. Consumes both descriptions.
    static std::expected<Scene, SceneError> prepare(uint32_t sample_rate, engine::EngineSetup setup,
                                                    OutputSettings settings);
    // The work-model contract a scene needs: from the newest modular patch schema (23 without
    // one or below 28), raised to 28 when a moment dimension is limited.
    static uint32_t required_contract(const engine::EngineSetup& setup,
                                      const OutputSettings& settings) noexcept;

    // Re-hashes the external files (35 unreadable, 31 changed), then builds the limited engine
    // from a copy of the description, without a pool or within `pool`; the pool form first
    // checks that every payload was admitted to it.
    std::expected<engine::EngineState, SceneError> prepare_engine() const;
    std::expected<engine::EngineState, SceneError>
    prepare_engine_in_pool(const dsp_core::memory::ResourcePool& pool) const;

    // Walks the tracks in order: a modular program (and its document) must be backed by this
    // pool (prepared payloads: UnadmittedAssets; the program: UnadmittedPreparation); sampler
    // data and a piano's sample layers must be too (UnadmittedAssets).
    static std::expected<void, instrument::AdmissionError>
    check_pool_admission(const engine::EngineSetup& setup,
                         const dsp_core::memory::ResourcePool& pool);

    // The patch schema that a work-model contract (10..=41) stands for; none outside.
    static std::optional<uint32_t> contract_schema(uint32_t contract) noexcept;

    // The contract must lie in 10..=41 and no modular track's patch may use a feature or a
    // node type newer than its schema; gives that schema, or 29.
    static std::expected<uint32_t, SceneError> check_contract(uint32_t contract,
                                                              const engine::EngineSetup& setup);

    // The canonical JSON (pretty, two-space indent) of a modular program's validated patch
    // under the contract: contracts 10..=23 read the patch as their own schema, 24..=41 refuse
    // a newer patch (29). An invalid patch gives 33 around the invalid-patch text; JSON above
    // PATCH_JSON_LIMIT bytes gives 27.
    static std::expected<std::string, SceneError>
    patch_json(const modular::storage::ModularProgram& program, uint32_t contract);

    // The canonical bytes of a scene and the external files it names.
    static std::expected<EncodedScene, SceneError> encode(uint32_t sample_rate,
                                                          const engine::EngineSetup& setup,
                                                          const OutputSettings& settings,
                                                          uint32_t contract);
};

} // namespace synth_core::scene
