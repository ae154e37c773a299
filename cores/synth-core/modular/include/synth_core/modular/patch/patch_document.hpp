#pragma once

#include "synth_core/modular/patch/identifiers.hpp"
#include "synth_core/modular/patch/node_kind.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/patch/patch_error.hpp"
#include "synth_core/modular/patch/patch_node.hpp"
#include "synth_core/modular/patch/tuning_document.hpp"
#include "synth_core/voices/modular/patch/json_writer.hpp"
#include "synth_core/voices/modular/patch/voice_settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A patch document: one modular instrument complete, with its nodes, the cables and
// modulation routes between them, macros, voice settings and play mode, render quality,
// tuning, control memory and the sample, wavetable and spectrum data its nodes read. The
// program writes it (as the exact JSON a scene's identity is taken over) and never reads it.
namespace synth_core::modular::patch {

enum class ControlPrecision : uint8_t { LegacyF32 = 0, Precise = 1 };
enum class RenderQuality : uint8_t { X1 = 0, X2 = 1, X4 = 2 };
enum class SampleEdge : uint8_t { Clamp = 0, Periodic = 1 };
enum class SampleReduction : uint8_t { OrderedF64 = 0, BalancedF64 = 1 };

// "precise", "x4", "periodic", "balanced_f64"; empty for a value outside the enumeration.
std::string_view json_name(ControlPrecision value) noexcept;
std::string_view json_name(RenderQuality value) noexcept;
std::string_view json_name(SampleEdge value) noexcept;
std::string_view json_name(SampleReduction value) noexcept;

// One end of a cable or modulation route: a node's port.
struct PortRef {
    NodeId node;
    uint8_t port = 0;

    bool operator==(const PortRef&) const = default;
};

// A signal connection: the signal is scaled by `scale`, then `offset` is added.
struct Cable {
    PortRef from;
    PortRef to;
    ParameterValue scale = ParameterValue::binary32(1.0f);
    ParameterValue offset = ParameterValue::binary32(0.0f);

    bool operator==(const Cable&) const = default;
};

// A route from an output port to a node parameter.
struct Modulation {
    PortRef from;
    ParameterKey target;
    ParameterValue scale = ParameterValue::binary32(1.0f);
    ParameterValue offset = ParameterValue::binary32(0.0f);

    bool operator==(const Modulation&) const = default;
};

struct MacroRoute {
    ParameterKey target;
    ParameterValue depth = ParameterValue::binary32(1.0f);

    bool operator==(const MacroRoute&) const = default;
};

struct Macro {
    uint32_t id = 0;
    std::string name;
    ParameterValue value = ParameterValue::binary32(0.0f);
    std::vector<MacroRoute> routes;

    bool operator==(const Macro&) const = default;
};

struct WavetableAsset {
    WavetableId id;
    std::vector<std::vector<float>> frames; // each frame its binary32 samples

    bool operator==(const WavetableAsset&) const = default;
};

struct SpectralPartial {
    float ratio = 1.0f;
    float level = 0.0f;
    float phase = 0.0f;

    bool operator==(const SpectralPartial&) const = default;
};

struct SpectrumAsset {
    SpectrumId id;
    std::vector<std::vector<SpectralPartial>> frames;

    bool operator==(const SpectrumAsset&) const = default;
};

struct SampleAsset {
    SampleId id;
    uint32_t sample_rate = 48000;  // Hz
    float root_frequency = 440.0f; // Hz
    uint8_t channels = 1;
    std::vector<float> pcm; // in stored order
    SampleEdge edge = SampleEdge::Clamp;
    SampleReduction reduction = SampleReduction::OrderedF64;

    bool operator==(const SampleAsset&) const = default;
};

struct PatchDocument {
    uint32_t schema_version = 1;
    ControlPrecision control_precision = ControlPrecision::LegacyF32;
    NumericPrecision signal_precision = NumericPrecision::LegacyF32;
    NumericPrecision parameter_precision = NumericPrecision::LegacyF32;
    NumericPrecision target_precision = NumericPrecision::LegacyF32;
    NumericPrecision mapping_precision = NumericPrecision::LegacyF32;
    std::string name;
    std::vector<PatchNode> nodes;
    std::vector<Cable> cables;
    std::vector<Modulation> modulations;
    NodeId output;
    VoiceSettings voice;
    LawAccuracy voice_envelope_law = LawAccuracy::LegacyF32;
    VoiceMode play_mode;
    std::vector<Macro> macros;
    RenderQuality quality = RenderQuality::X1;
    std::vector<WavetableAsset> wavetables;
    TuningDocument tuning;
    TuningControls tuning_controls;
    std::optional<ControlMemory> control_memory;
    std::vector<SpectrumAsset> spectra;
    std::vector<SampleAsset> samples;

    // Appends the document's JSON text (pretty layout) to `buffer`. Fails with an indexed
    // parameter key beyond its bound or a text that is not UTF-8; the buffer is then left as
    // it was.
    JsonWriteResult write_json(std::string& buffer) const;

    bool uses_contour_features() const noexcept { return patch::uses_contour_features(nodes); }

    // Whether the document is admissible under its schema version: the binary64 target,
    // parameter-map, mapping and node-numerics rules, then the feature table, then the
    // schema's normalisation. Gives the normalised copy (versions 1 to 26 become 27) or an
    // invalid-patch error carrying the first rule's message.
    std::expected<PatchDocument, SourceTransportError> validate() const;
    // The mapping rule alone: the message of the first mapping scalar (macro values, route
    // depths, cable then modulation scales and offsets) that breaks the mapping law.
    std::optional<std::string> check_mappings() const;
    // The feature table alone: the newest feature the document uses that its schema
    // predates.
    std::optional<std::string> check_schema_features() const;

    bool operator==(const PatchDocument&) const = default;
};

// Each record at the writer's current depth. A parameter key is written through its bound
// check; a binary32 `ParameterValue` is a bare number, a binary64 one {"binary64": x}.
JsonWriteResult write_json(const ParameterKey& key, JsonWriter& writer);
JsonWriteResult write_json(const ParameterValue& value, JsonWriter& writer);
JsonWriteResult write_json(const NodeKind& kind, JsonWriter& writer);
JsonWriteResult write_json(const NodeParameters& parameters, JsonWriter& writer);
JsonWriteResult write_json(const PatchNode& node, JsonWriter& writer);
JsonWriteResult write_json(const PortRef& port, JsonWriter& writer);
JsonWriteResult write_json(const Cable& cable, JsonWriter& writer);
JsonWriteResult write_json(const Modulation& modulation, JsonWriter& writer);
JsonWriteResult write_json(const MacroRoute& route, JsonWriter& writer);
JsonWriteResult write_json(const Macro& macro, JsonWriter& writer);
JsonWriteResult write_json(const WavetableAsset& asset, JsonWriter& writer);
JsonWriteResult write_json(const SpectralPartial& partial, JsonWriter& writer);
JsonWriteResult write_json(const SpectrumAsset& asset, JsonWriter& writer);
JsonWriteResult write_json(const SampleAsset& asset, JsonWriter& writer);
JsonWriteResult write_json(const PatchDocument& document, JsonWriter& writer);

} // namespace synth_core::modular::patch
