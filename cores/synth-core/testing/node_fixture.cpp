/*
 * Assembles a node with its parameter values for tests and builds node storage from it. The values
 * start as the catalog defaults in slot order, so the index passed to set is the catalog slot.
 * Planning and building read the fixture's current fields, so changes made to them before build
 * take effect.
 */
#include "synth_core/testing/node_fixture.hpp"

#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"

#include "base_core/check.hpp"

namespace synth_core::testing {

using modular::nodes::NodeLaws;
using modular::patch::NumericPrecision;
using modular::patch::ParameterValue;

NodeFixture NodeFixture::of(modular::patch::NodeKind kind, NodeLaws laws, bool binary64_column) {
    NodeFixture fixture;
    fixture.node.kind = kind;
    // Binary64 is switched on in the laws, the control flag, the node and the form of each value
    // together, so that they agree. The laws are a by-value copy, so the caller's stay unchanged.
    if (binary64_column) {
        laws.parameter_law = NumericPrecision::Binary64;
        fixture.precise_control = true;
        fixture.node.parameter_precision = modular::patch::ParameterPrecision::Binary64;
    }
    fixture.node.laws = laws;
    for (const auto& slot : modular::nodes::parameter_catalog(kind)) {
        fixture.values.push_back(binary64_column ? ParameterValue::binary64(slot.default_value)
                                                 : ParameterValue::binary32(slot.default_value));
    }
    return fixture;
}

NodeFixture NodeFixture::oscillator(modular::patch::Waveform waveform, uint8_t law_code) {
    NodeLaws laws;
    laws.oscillator_law_code = law_code;
    // Law code 3 is the one that selects the binary64 column.
    NodeFixture fixture = of(modular::patch::NodeKind::oscillator(waveform), laws, law_code == 3);
    fixture.node.input_count = 4;
    return fixture;
}

NodeFixture& NodeFixture::set(std::size_t slot, double value) {
    base_core::check(slot < values.size(), "fixture slot");
    // A slot keeps the precision it was created with: setting 0.1 in a binary32 slot stores the
    // nearest float.
    if (values[slot].precision() == modular::patch::ParameterPrecision::Binary64) {
        values[slot] = ParameterValue::binary64(value);
    } else {
        values[slot] = ParameterValue::binary32(static_cast<float>(value));
    }
    return *this;
}

modular::nodes::NodeStorageRow NodeFixture::row() const {
    auto row = modular::nodes::NodeStorageRow::plan(node, sample_rate, precise_control);
    base_core::check(row.has_value(), "fixture node must plan");
    return *row;
}

modular::nodes::NodeStorage NodeFixture::build() const {
    return build(construction);
}

modular::nodes::NodeStorage
NodeFixture::build(const modular::nodes::NodeConstructionInputs& inputs) const {
    // The row is planned afresh on each build, and a node that cannot be planned fails the check
    // in row before build_node is entered.
    return modular::nodes::NodeStorage::build_node(node, sample_rate, seed, values, inputs, row());
}

} // namespace synth_core::testing
