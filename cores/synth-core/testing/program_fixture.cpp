#include "synth_core/testing/program_fixture.hpp"

#include "synth_core/synth/modular/nodes/catalog/parameter_catalog.hpp"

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
    entry.id = static_cast<uint32_t>(program.nodes.size() + 1);
    entry.compiled = node.node;
    entry.values = node.values;
    entry.stored_parameter_count = modular::nodes::parameter_catalog(node.node.kind).size();
    program.nodes.push_back(std::move(entry));
    program.precise_control = program.precise_control || node.precise_control;
    return *this;
}

} // namespace synth_core::testing
