#include "synth_core/modular/patch/patch_document.hpp"

#include "synth_core/voices/modular/patch/enum_names.hpp"

namespace synth_core::modular::patch {
namespace {

constexpr std::array<std::string_view, 2> CONTROL_PRECISIONS = {"legacy_f32", "precise"};
constexpr std::array<std::string_view, 3> RENDER_QUALITIES = {"x1", "x2", "x4"};
constexpr std::array<std::string_view, 2> SAMPLE_EDGES = {"clamp", "periodic"};
constexpr std::array<std::string_view, 2> SAMPLE_REDUCTIONS = {"ordered_f64", "balanced_f64"};

// The key's document name, or none (with the writer stopped) for a key beyond its bound.
std::optional<ParameterJsonName> checked_name(ParameterId key, JsonWriter& writer) {
    const auto name = key.checked_json_name();
    if (!name) {
        writer.fail({JsonWriteError::Kind::ParameterBound});
        return std::nullopt;
    }
    return *name;
}

// A law or precision member is written only when its byte is not 0.
template <typename E> void law_member(JsonWriter& writer, std::string_view name, E law) {
    if (static_cast<uint8_t>(law) != 0) {
        writer.member(name, json_name(law));
    }
}

// List elements: a binary32 value, a nested list, or a record.
void write_item(float value, JsonWriter& writer);
template <typename T> void write_item(const std::vector<T>& items, JsonWriter& writer);
template <typename T> void write_item(const T& item, JsonWriter& writer);

void write_item(float value, JsonWriter& writer) {
    writer.value(value);
}

template <typename T> void write_item(const std::vector<T>& items, JsonWriter& writer) {
    writer.begin_list();
    for (const T& item : items) {
        writer.element();
        write_item(item, writer);
        if (!writer.ok()) {
            break;
        }
    }
    writer.end_list();
}

template <typename T> void write_item(const T& item, JsonWriter& writer) {
    write_json(item, writer);
}

template <typename T>
void list_member(JsonWriter& writer, std::string_view name, const std::vector<T>& items) {
    writer.key(name);
    write_item(items, writer);
}

template <typename Pairs> void write_parameter_map(const Pairs& pairs, JsonWriter& writer) {
    writer.begin_object();
    for (const auto& [key, value] : pairs) {
        const auto name = checked_name(key, writer);
        if (!name) {
            break;
        }
        writer.key(name->view());
        writer.value(value);
    }
    writer.end_object();
}

} // namespace

std::string_view json_name(ControlPrecision value) noexcept {
    return enum_name(CONTROL_PRECISIONS, value);
}
std::string_view json_name(RenderQuality value) noexcept {
    return enum_name(RENDER_QUALITIES, value);
}
std::string_view json_name(SampleEdge value) noexcept {
    return enum_name(SAMPLE_EDGES, value);
}
std::string_view json_name(SampleReduction value) noexcept {
    return enum_name(SAMPLE_REDUCTIONS, value);
}

std::expected<void, JsonWriteError> ParameterId::serialize_checked(JsonWriter& writer) const {
    if (const auto name = checked_name(*this, writer)) {
        writer.value(name->view());
    }
    return writer.status();
}

JsonWriteResult write_json(const ParameterKey& key, JsonWriter& writer) {
    writer.begin_object();
    writer.member("node", key.node.value);
    writer.key("parameter");
    key.parameter.serialize_checked(writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const ParameterValue& value, JsonWriter& writer) {
    if (const auto* binary64 = std::get_if<double>(&value.value)) {
        writer.begin_object();
        writer.member("binary64", *binary64);
        writer.end_object();
    } else {
        writer.value(std::get<float>(value.value));
    }
    return writer.status();
}

JsonWriteResult write_json(const NodeKind& kind, JsonWriter& writer) {
    writer.begin_object();
    writer.member("type", type_name(kind.tag()));
    switch (kind.tag()) {
    case NodeKindTag::Oscillator:
    case NodeKindTag::SyncOscillator:
        writer.member("waveform", json_name(kind.waveform()));
        break;
    case NodeKindTag::CombResonator:
        writer.member("minimum_frequency_hz", kind.minimum_frequency_hz());
        writer.member("mode", json_name(kind.comb_mode()));
        break;
    case NodeKindTag::Unison:
        writer.member("waveform", json_name(kind.waveform()));
        writer.member("oscillators", kind.oscillators());
        break;
    case NodeKindTag::Additive:
        writer.member("partials", kind.partials());
        break;
    case NodeKindTag::Wavetable:
        writer.member("bank", kind.wavetable_bank().value);
        break;
    case NodeKindTag::Lfo:
        writer.member("shape", json_name(kind.lfo_shape()));
        break;
    case NodeKindTag::Filter:
        writer.member("mode", json_name(kind.filter_mode()));
        break;
    case NodeKindTag::LadderFilter:
        writer.member("mode", json_name(kind.ladder_mode()));
        break;
    case NodeKindTag::Math:
        writer.member("operation", json_name(kind.operation()));
        break;
    case NodeKindTag::ColoredNoise:
    case NodeKindTag::PhysicalNoise:
        writer.member("sections", kind.sections());
        break;
    case NodeKindTag::SampleHoldBank:
    case NodeKindTag::TriggerDelay:
    case NodeKindTag::SequentialSwitch:
        writer.member("channels", kind.channels());
        break;
    case NodeKindTag::Slew:
        writer.member("mode", json_name(kind.slew_mode()));
        break;
    case NodeKindTag::ControlSequencer:
        writer.member("steps", kind.steps());
        break;
    case NodeKindTag::FunctionGenerator:
        writer.member("segments", kind.segments());
        writer.member("mode", json_name(kind.function_mode()));
        break;
    case NodeKindTag::SpectralMorph:
        writer.member("partials", kind.partials());
        writer.member("bank", kind.spectrum_bank().value);
        writer.member("interpolation", json_name(kind.interpolation()));
        break;
    case NodeKindTag::SamplePlayer:
        writer.member("sample", kind.sample().value);
        break;
    case NodeKindTag::Granular:
        writer.member("sample", kind.sample().value);
        writer.member("grains", kind.grains());
        break;
    default: // the kinds without members
        break;
    }
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const NodeParameters& parameters, JsonWriter& writer) {
    if (const auto* binary64 = std::get_if<Binary64Parameters>(&parameters)) {
        writer.begin_object();
        writer.key("binary64");
        write_parameter_map(*binary64, writer);
        writer.end_object();
    } else {
        write_parameter_map(std::get<Binary32Parameters>(parameters), writer);
    }
    return writer.status();
}

JsonWriteResult write_json(const PatchNode& node, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", node.id.value);
    writer.key("kind");
    write_json(node.kind, writer);
    if (node.stochastic_identity) {
        writer.member("stochastic_identity", *node.stochastic_identity);
    }
    if (node.sync_filter) {
        writer.member("sync_filter", json_name(*node.sync_filter));
    }
    law_member(writer, "phase_source_law", node.phase_source_law);
    law_member(writer, "lfo_phase_law", node.lfo_phase_law);
    law_member(writer, "oscillator_phase_law", node.oscillator_phase_law);
    law_member(writer, "oscillator_tuning_law", node.oscillator_tuning_law);
    law_member(writer, "oscillator_precision", node.oscillator_precision);
    law_member(writer, "envelope_law", node.envelope_law);
    law_member(writer, "filter_numerics", node.filter_numerics);
    law_member(writer, "function_numerics", node.function_numerics);
    law_member(writer, "fm_numerics", node.fm_numerics);
    writer.key("parameters");
    write_json(node.parameters, writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const PortRef& port, JsonWriter& writer) {
    writer.begin_object();
    writer.member("node", port.node.value);
    writer.member("port", port.port);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const Cable& cable, JsonWriter& writer) {
    writer.begin_object();
    writer.key("from");
    write_json(cable.from, writer);
    writer.key("to");
    write_json(cable.to, writer);
    writer.key("scale");
    write_json(cable.scale, writer);
    writer.key("offset");
    write_json(cable.offset, writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const Modulation& modulation, JsonWriter& writer) {
    writer.begin_object();
    writer.key("from");
    write_json(modulation.from, writer);
    writer.key("target");
    write_json(modulation.target, writer);
    writer.key("scale");
    write_json(modulation.scale, writer);
    writer.key("offset");
    write_json(modulation.offset, writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const MacroRoute& route, JsonWriter& writer) {
    writer.begin_object();
    writer.key("target");
    write_json(route.target, writer);
    writer.key("depth");
    write_json(route.depth, writer);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const Macro& macro, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", macro.id);
    writer.member("name", macro.name);
    writer.key("value");
    write_json(macro.value, writer);
    list_member(writer, "routes", macro.routes);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const WavetableAsset& asset, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", asset.id.value);
    list_member(writer, "frames", asset.frames);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const SpectralPartial& partial, JsonWriter& writer) {
    writer.begin_object();
    writer.member("ratio", partial.ratio);
    writer.member("level", partial.level);
    writer.member("phase", partial.phase);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const SpectrumAsset& asset, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", asset.id.value);
    list_member(writer, "frames", asset.frames);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const SampleAsset& asset, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", asset.id.value);
    writer.member("sample_rate", asset.sample_rate);
    writer.member("root_frequency", asset.root_frequency);
    writer.member("channels", asset.channels);
    list_member(writer, "pcm", asset.pcm);
    writer.member("edge", json_name(asset.edge));
    law_member(writer, "reduction", asset.reduction);
    writer.end_object();
    return writer.status();
}

JsonWriteResult write_json(const PatchDocument& document, JsonWriter& writer) {
    writer.begin_object();
    writer.member("schema_version", document.schema_version);
    law_member(writer, "control_precision", document.control_precision);
    law_member(writer, "signal_precision", document.signal_precision);
    law_member(writer, "parameter_precision", document.parameter_precision);
    law_member(writer, "target_precision", document.target_precision);
    law_member(writer, "mapping_precision", document.mapping_precision);
    writer.member("name", document.name);
    list_member(writer, "nodes", document.nodes);
    list_member(writer, "cables", document.cables);
    if (!document.modulations.empty()) {
        list_member(writer, "modulations", document.modulations);
    }
    writer.member("output", document.output.value);
    writer.key("voice");
    write_json(document.voice, writer);
    law_member(writer, "voice_envelope_law", document.voice_envelope_law);
    if (!document.play_mode.is_polyphonic()) {
        writer.key("play_mode");
        write_json(document.play_mode, writer);
    }
    list_member(writer, "macros", document.macros);
    writer.member("quality", json_name(document.quality));
    list_member(writer, "wavetables", document.wavetables);
    if (!document.tuning.is_equal_temperament()) {
        writer.key("tuning");
        write_json(document.tuning, writer);
    }
    if (!document.tuning_controls.is_neutral()) {
        writer.key("tuning_controls");
        write_json(document.tuning_controls, writer);
    }
    if (document.control_memory) {
        writer.key("control_memory");
        write_json(*document.control_memory, writer);
    }
    if (!document.spectra.empty()) {
        list_member(writer, "spectra", document.spectra);
    }
    if (!document.samples.empty()) {
        list_member(writer, "samples", document.samples);
    }
    writer.end_object();
    return writer.status();
}

JsonWriteResult PatchDocument::write_json(std::string& buffer) const {
    // Large assets are written one number per line, about 20 bytes each: room for them up
    // front spares the buffer's repeated doubling.
    std::size_t values = 0;
    for (const WavetableAsset& asset : wavetables) {
        for (const auto& frame : asset.frames) {
            values += frame.size();
        }
    }
    for (const SpectrumAsset& asset : spectra) {
        for (const auto& frame : asset.frames) {
            values += 3 * frame.size();
        }
    }
    for (const SampleAsset& asset : samples) {
        values += asset.pcm.size();
    }
    buffer.reserve(buffer.size() + 4096 + 24 * values);
    return append_json_document(buffer, JsonLayout::Pretty,
                                [this](JsonWriter& writer) { patch::write_json(*this, writer); });
}

} // namespace synth_core::modular::patch
