/*
 * Answers a mapping continuation with the error a test has set, or with success when there is
 * none. Preflight counts each request, refused ones too, while install counts only successes;
 * neither looks at its arguments or depends on the other.
 */
#include "synth_core/testing/fake_modular_instrument.hpp"

namespace synth_core::testing {

std::expected<void, instrument::MappingContinuationError>
FakeModularInstrument::preflight_mapping(const instrument::MappingContinuationRequest&) {
    ++preflights;
    if (mapping_error.has_value()) {
        return std::unexpected(*mapping_error);
    }
    return {};
}

std::expected<void, instrument::MappingContinuationError>
FakeModularInstrument::install_mapping(const instrument::MappingContinuationRequest&,
                                       const instrument::MappingInstallData&) {
    if (mapping_error.has_value()) {
        return std::unexpected(*mapping_error);
    }
    ++mappings_installed;
    return {};
}

} // namespace synth_core::testing
