/*
 * Assembles small modular programs by hand, one node and one cable at a time. Nodes are appended
 * first, since cables and default sources refer to them by index, and `finish` then lays out the
 * outputs. Until `finish` runs, a cable's source is a packed node and output pair; afterwards it
 * is a flat index into the signals of the whole program.
 */
#include "synth_core/testing/program_fixture.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace synth_core::testing {

ProgramFixture ProgramFixture::of(const std::vector<NodeFixture>& nodes) {
    ProgramFixture fixture;
    for (const NodeFixture& node : nodes) {
        fixture.add(node);
    }
    return fixture;
}

ProgramFixture& ProgramFixture::add(const NodeFixture& node) {
    modular::storage::ProgramNode entry;
    // Ids start at 1 while cables use indices from 0, so the node at index 2 has id 3.
    entry.id = static_cast<uint32_t>(program.nodes.size() + 1);
    entry.compiled = node.node;
    entry.values = node.values;
    entry.stored_parameter_count = modular::nodes::parameter_catalog(node.node.kind).size();
    program.nodes.push_back(std::move(entry));
    // One node that needs precise control switches it on for the whole program, and nodes added
    // later can't switch it off.
    program.precise_control = program.precise_control || node.precise_control;
    return *this;
}

namespace {

// Returns an editable copy, padded with empty inputs up to the compiled input count so that an
// input without cables can still be indexed. It never shortens the list. Callers edit the copy and
// store it back whole.
std::vector<modular::storage::ProgramInput> inputs_of(const modular::storage::ProgramNode& node) {
    const auto current = node.inputs.inputs();
    std::vector<modular::storage::ProgramInput> inputs(current.begin(), current.end());
    inputs.resize(std::max<std::size_t>(inputs.size(), node.compiled.input_count));
    return inputs;
}

} // namespace

// Repeated calls for the same input append further terms, so cables add up instead of replacing
// each other. Both nodes must already have been added.
ProgramFixture& ProgramFixture::connect(std::size_t from, uint32_t output, std::size_t to,
                                        uint32_t input, float gain, float offset) {
    base_core::check(from < program.nodes.size() && to < program.nodes.size(), "fixture cable");
    modular::storage::ProgramNode& target = program.nodes[to];
    base_core::check(input < target.compiled.input_count, "fixture cable input");
    auto inputs = inputs_of(target);
    modular::nodes::CompiledTerm term;
    term.gain = gain;
    term.gain64 = gain;
    term.offset = offset;
    term.offset64 = offset;
    // Outputs are laid out by `finish`; until then the term names (node, output).
    term.source = (uint64_t{from} << 32) | output;
    inputs[input].terms.push_back(term);
    target.inputs = modular::storage::ProgramInputs(std::move(inputs));
    target.compiled.inputs.resize(target.compiled.input_count);
    // The compiled node keeps its own record of the cable, with node and output as separate
    // numbers. `finish` does not rewrite this one.
    target.compiled.inputs[input].push_back({static_cast<uint32_t>(from), output, gain, offset});
    return *this;
}

ProgramFixture& ProgramFixture::default_source(std::size_t to, uint32_t input,
                                               modular::nodes::DefaultSource source) {
    base_core::check(to < program.nodes.size(), "fixture default source");
    auto inputs = inputs_of(program.nodes[to]);
    base_core::check(input < inputs.size(), "fixture default source input");
    inputs[input].default_kind = static_cast<uint8_t>(source);
    program.nodes[to].inputs = modular::storage::ProgramInputs(std::move(inputs));
    return *this;
}

// Call this after the last cable. Repeating it is harmless while output counts stay the same: a
// resolved source has zero in its upper half, so it is looked up under node 0, whose offset is 0,
// and keeps its value.
ProgramFixture& ProgramFixture::finish(std::size_t output) {
    std::vector<uint32_t> offsets;
    uint32_t next = 0;
    uint64_t widest = 0;
    program.evaluation_order.clear();
    program.unit_delays.clear();
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        modular::nodes::CompiledNode& node = program.nodes[i].compiled;
        // Offsets are running totals. Output counts of 1, 2 and 1 give offsets 0, 1 and 3, and
        // four signals in total.
        node.output_offset = next;
        offsets.push_back(next);
        next += node.output_count;
        widest = std::max<uint64_t>(widest, node.input_count);
        if (node.kind.tag() == modular::patch::NodeKindTag::UnitDelay) {
            program.unit_delays.push_back(static_cast<uint32_t>(i));
        } else {
            // Evaluation order is simply the order of insertion, without the unit delays; cables
            // are not consulted.
            program.evaluation_order.push_back(static_cast<uint32_t>(i));
        }
    }
    for (modular::storage::ProgramNode& node : program.nodes) {
        auto inputs = inputs_of(node);
        for (auto& input : inputs) {
            for (auto& term : input.terms) {
                // The upper 32 bits select the node and the lower 32 its output. With offsets 0, 1
                // and 3, the pair (1, 1) becomes 1 + 1 = 2.
                term.source = offsets[term.source >> 32] + (term.source & 0xFFFFFFFFu);
            }
        }
        node.inputs = modular::storage::ProgramInputs(std::move(inputs));
    }
    program.carrier_signals = next;
    program.carrier_inputs = widest;
    program.output_node = static_cast<uint32_t>(output);
    return *this;
}

} // namespace synth_core::testing
