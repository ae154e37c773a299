// Writes the modular vocabulary as tab-separated lines for an independent check:
//   key     tag debug_name json_name(index 0) json_name(last index) bound refused_at_bound
//   kind    tag debug_name type_name
//   catalog kind selector slot_count
//   slot    kind selector slot key index minimum maximum default smoothing unit scale label
// Floats are written as the shortest text that reads back to the same binary32 value.
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/testing/modular_kinds.hpp"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

using namespace synth_core::modular;

std::string number(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void write_keys() {
    for (std::size_t tag = 0; tag < patch::PARAMETER_TAG_COUNT; ++tag) {
        patch::ParameterId key{static_cast<patch::ParameterTag>(tag), 0};
        const uint8_t bound = patch::index_bound(key.tag);
        const std::string first(key.json_name().view());
        bool refused = false;
        if (bound > 0) {
            key.index = static_cast<uint8_t>(bound - 1);
            refused = !patch::ParameterId{key.tag, bound}.checked_json_name().has_value();
        }
        const std::string last(key.json_name().view());
        std::printf("key\t%zu\t%s\t%s\t%s\t%u\t%d\n", tag, std::string(key.debug_name()).c_str(),
                    first.c_str(), last.c_str(), static_cast<unsigned>(bound), refused ? 1 : 0);
    }
}

void write_catalogs() {
    for (std::size_t t = 0; t < patch::NODE_KIND_COUNT; ++t) {
        const auto tag = static_cast<patch::NodeKindTag>(t);
        const std::string name(patch::debug_name(tag));
        std::printf("kind\t%zu\t%s\t%s\n", t, name.c_str(),
                    std::string(patch::type_name(tag)).c_str());
        for (const uint8_t selector : synth_core::testing::modular_kind_selectors(tag)) {
            const patch::NodeKind kind = synth_core::testing::modular_kind(tag, selector);
            const auto catalog = nodes::parameter_catalog(kind);
            std::printf("catalog\t%s\t%u\t%zu\n", name.c_str(), static_cast<unsigned>(selector),
                        catalog.size());
            for (std::size_t slot = 0; slot < catalog.size(); ++slot) {
                const nodes::ParameterDescriptor& d = catalog[slot];
                std::printf("slot\t%s\t%u\t%zu\t%s\t%u\t%s\t%s\t%s\t%s\t%u\t%u\t%s\n", name.c_str(),
                            static_cast<unsigned>(selector), slot,
                            std::string(d.key.debug_name()).c_str(),
                            static_cast<unsigned>(d.key.index), number(d.minimum).c_str(),
                            number(d.maximum).c_str(), number(d.default_value).c_str(),
                            number(d.smoothing_ms).c_str(), static_cast<unsigned>(d.unit),
                            static_cast<unsigned>(d.scale), std::string(d.label).c_str());
            }
        }
    }
}

} // namespace

int main() {
    write_keys();
    write_catalogs();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
