/*
 * Validates and assembles the extra sample sets that sound beside the main piano notes: release,
 * resonance and pedal. Creation checks the voice counts against the banks first, then sanitises
 * the samples, and finally precomputes which release and resonance layers answer each key and
 * velocity pair. A failure at any step returns an error instead of a partly built object. Pedal
 * samples get no such table.
 */
#include "synth_core/voices/instruments/piano_bank/auxiliary_banks.hpp"

#include "base_core/arith.hpp"

#include <string>

namespace synth_core::instruments::piano {

using engine::OfflineRenderError;

uint64_t AuxiliaryVoiceCounts::total() const noexcept {
    // Saturating sums keep huge counts from wrapping round to a small total that would pass the
    // limit check in create.
    return base_core::saturating_add(base_core::saturating_add(release, resonance), pedal);
}

namespace {

// Ties a voice count to its bank in both directions: an empty bank needs exactly 0 voices, a
// filled one needs at least 1 and at most the maximum.
std::expected<void, OfflineRenderError> check_category(const char* name, bool empty,
                                                       uint64_t voices) {
    if (empty && voices != 0) {
        return std::unexpected(OfflineRenderError::invalid_input(
            std::string(name) + " auxiliary voices must be zero when its bank is empty"));
    }
    if (!empty && (voices == 0 || voices > MAX_AUXILIARY_VOICES)) {
        return std::unexpected(OfflineRenderError::invalid_input(
            std::string(name) +
            " auxiliary voice count must be 1..=" + std::to_string(MAX_AUXILIARY_VOICES)));
    }
    return {};
}

} // namespace

std::expected<AuxiliaryBanks, OfflineRenderError>
AuxiliaryBanks::create(std::vector<PianoRegion> release, std::vector<PianoRegion> resonance,
                       std::vector<PedalSample> pedal_down, std::vector<PedalSample> pedal_up,
                       AuxiliaryVoiceCounts counts) {
    if (auto checked = check_category("release", release.empty(), counts.release); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_category("resonance", resonance.empty(), counts.resonance); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked =
            check_category("pedal", pedal_down.empty() && pedal_up.empty(), counts.pedal);
        !checked) {
        return std::unexpected(checked.error());
    }
    // Each count may pass alone while the sum does not: two categories both at the maximum are
    // rejected here.
    if (counts.total() > MAX_AUXILIARY_VOICES) {
        return std::unexpected(OfflineRenderError::invalid_input(
            "total auxiliary voice count exceeds " + std::to_string(MAX_AUXILIARY_VOICES)));
    }
    // Table cells store layer positions as uint16_t, so this bound must hold before
    // build_layer_table narrows them.
    if (release.size() > MAX_AUXILIARY_LAYERS || resonance.size() > MAX_AUXILIARY_LAYERS) {
        return std::unexpected(
            OfflineRenderError::invalid_input("an auxiliary category exceeds 65535 layers"));
    }
    // Sanitising has to come before the tables are built, because they hold positions in these
    // vectors and copy the key and velocity ranges' effect. Later reordering or removal would
    // leave them stale; shrink_to_fit keeps positions intact.
    PianoRegion::sanitise(release);
    PianoRegion::sanitise(resonance);
    PedalSample::sanitise(pedal_down);
    PedalSample::sanitise(pedal_up);
    auto release_table = build_layer_table(release);
    if (!release_table) {
        return std::unexpected(release_table.error());
    }
    auto resonance_table = build_layer_table(resonance);
    if (!resonance_table) {
        return std::unexpected(resonance_table.error());
    }
    release.shrink_to_fit();
    resonance.shrink_to_fit();
    pedal_down.shrink_to_fit();
    pedal_up.shrink_to_fit();
    return AuxiliaryBanks{std::move(release),
                          std::move(resonance),
                          std::move(pedal_down),
                          std::move(pedal_up),
                          std::move(*release_table),
                          std::move(*resonance_table),
                          counts};
}

std::expected<AuxiliaryLayerTable, OfflineRenderError>
AuxiliaryBanks::build_layer_table(std::span<const PianoRegion> layers) {
    AuxiliaryLayerTable table(128 * 128);
    if (layers.empty()) {
        // Even with no layers the table keeps its full size, so any key and velocity below 128
        // still index a cell.
        return table;
    }
    for (unsigned key = 0; key < 128; ++key) {
        for (unsigned velocity = 0; velocity < 128; ++velocity) {
            // Row per key, column per velocity: key 60 at velocity 100 lands in cell 60 * 128 +
            // 100 = 7780.
            AuxiliaryLayerCell& cell = table[key * 128 + velocity];
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const PianoRegion& layer = layers[i];
                // Both range ends are inclusive.
                if (key < layer.key_low || key > layer.key_high || velocity < layer.velocity_low ||
                    velocity > layer.velocity_high) {
                    continue;
                }
                // Tested before the write, since count is also the next free slot. A full cell is
                // accepted; one further match fails the whole build rather than dropping a layer.
                if (cell.count == MAX_LAYERS_PER_CELL) {
                    return std::unexpected(OfflineRenderError::invalid_input(
                        "more than " + std::to_string(MAX_LAYERS_PER_CELL) +
                        " auxiliary layers overlap at pitch " + std::to_string(key) + "/velocity " +
                        std::to_string(velocity)));
                }
                cell.layers[cell.count] = static_cast<uint16_t>(i);
                ++cell.count;
            }
        }
    }
    return table;
}

} // namespace synth_core::instruments::piano
