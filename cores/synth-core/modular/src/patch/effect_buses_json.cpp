/*
 * Serialises a document of effect buses into one compact JSON string, or returns the writer's
 * error. The public function opens the outer object and its list, then passes a single writer down
 * through bus, node and kind. Each helper writes exactly one complete value, so its caller must
 * already have written the key or announced the list element.
 */
#include "synth_core/modular/patch/effect_buses_json.hpp"

#include "base_core/overloaded.hpp"
#include "fx_core/graph/buses.hpp"

namespace synth_core::modular::patch {
namespace {

namespace graph = fx_core::graph;

void write_kind(const graph::EffectNodeKind& kind, JsonWriter& writer) {
    // A kind without members is its name; a kind with members an object holding one member
    // named after the kind, whose value holds the kind's members.
    const auto open = [&] {
        // Leaves two objects open, the outer one keyed by the kind's name, so members written next
        // land in the inner one. An echo with a maximum delay of 500 becomes an object whose only
        // member, named after the kind, holds `"maximum_delay_ms": 500`.
        writer.begin_object();
        writer.key(kind.name());
        writer.begin_object();
    };
    // Must follow every `open`, ending the inner object and then the outer one.
    const auto close = [&] {
        writer.end_object();
        writer.end_object();
    };
    // The typed lambdas win over the generic one at the end. A kind that gains members but no
    // lambda of its own would still compile and be written as its bare name, losing those members.
    std::visit(base_core::Overloaded{
                   [&](const graph::EffectNodeKind::Equalizer& equalizer) {
                       open();
                       writer.member("mode", graph::band_type_name(equalizer.mode));
                       close();
                   },
                   [&](const graph::EffectNodeKind::Echo& echo) {
                       open();
                       writer.member("maximum_delay_ms", echo.maximum_delay_ms);
                       close();
                   },
                   [&](const graph::EffectNodeKind::SoftClipper& clipper) {
                       open();
                       writer.member("mode", graph::soft_clipper_mode_name(clipper.mode));
                       close();
                   },
                   [&](const graph::EffectNodeKind::Phaser& phaser) {
                       open();
                       writer.member("stages", phaser.stages);
                       close();
                   },
                   [&](const auto&) { writer.value(kind.name()); },
               },
               kind.value);
}

void write_node(const graph::EffectNodeDocument& node, JsonWriter& writer) {
    writer.begin_object();
    writer.member("id", node.id);
    writer.key("kind");
    write_kind(node.kind, writer);
    writer.key("parameters");
    writer.begin_object();
    for (const auto& [key, value] : node.parameters) { // ascending key order
        writer.member(graph::key_name(key), value);
    }
    writer.end_object();
    writer.key("inputs");
    // The list is written even when the node has no inputs, so the key is present in every node.
    writer.begin_list();
    for (const graph::EffectConnection& input : node.inputs) {
        writer.element();
        writer.begin_object();
        writer.member("source", input.source);
        writer.member("gain", input.gain);
        writer.end_object();
    }
    writer.end_list();
    writer.end_object();
}

void write_bus(const graph::EffectBus& bus, JsonWriter& writer) {
    writer.begin_object();
    writer.key("bus");
    // The master bus is a plain string, and any other kind becomes an object with its track, such
    // as `{"track": 3}`.
    if (bus.bus.kind == graph::EffectBusKind::Master) {
        writer.value("master");
    } else {
        writer.begin_object();
        writer.member("track", bus.bus.track);
        writer.end_object();
    }
    writer.key("graph");
    writer.begin_object();
    writer.member("schema_version", bus.graph.schema_version);
    writer.key("nodes");
    writer.begin_list();
    for (const graph::EffectNodeDocument& node : bus.graph.nodes) {
        writer.element();
        write_node(node, writer);
    }
    writer.end_list();
    writer.member("output", bus.graph.output);
    writer.end_object();
    writer.end_object();
}

} // namespace

std::expected<std::string, JsonWriteError>
write_effect_buses_json(const graph::EffectBusesDocument& buses) {
    std::string buffer;
    // Only a starting capacity; longer documents make the string grow.
    buffer.reserve(128);
    const JsonWriteResult written =
        append_json_document(buffer, JsonLayout::Compact, [&](JsonWriter& writer) {
            writer.begin_object();
            writer.key("buses");
            writer.begin_list();
            for (const graph::EffectBus& bus : buses.buses) {
                writer.element();
                write_bus(bus, writer);
            }
            writer.end_list();
            writer.end_object();
        });
    // The helpers return nothing, so a failed write is noticed only here, and the partly filled
    // buffer is then discarded.
    if (!written) {
        return std::unexpected(written.error());
    }
    return buffer;
}

} // namespace synth_core::modular::patch
