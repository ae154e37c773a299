/*
 * Turns the requested points into row and slot indices first, then finds the voice, and only then
 * copies values into the result. A bad address is therefore reported ahead of a missing or silent
 * note. Node outputs and smoother values come from the voice, while authored and effective values
 * come from the instrument's own tables. probe_compact runs the same probe and narrows its result.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/patch/parameter_key.hpp"
#include "synth_core/modular/runtime/control_targets.hpp"
#include "synth_core/modular/storage/program.hpp"

#include <algorithm>

// The observation probe: up to eight node outputs and parameters of one sounding voice, read
// on the audio thread without changing anything.
namespace synth_core::modular::host {

namespace {

using instrument::ProbeError;
using instrument::ProbeErrorCode;
using instrument::ProbePoint;
using instrument::ProbeReading;

// A probe slot resolved against the program: the node row and the output or parameter slot.
struct ResolvedPoint {
    // While the kind is EMPTY, row and index carry no meaning and stay at zero.
    uint8_t kind = ProbePoint::EMPTY;
    std::size_t row = 0;
    std::size_t index = 0;
};

// The binary search needs program.nodes in ascending id order. With ids 2, 5 and 9, id 5 gives row
// 1, while id 6 lands on the node with id 9 and gives none.
std::optional<std::size_t> row_of(const storage::ModularProgram& program, uint32_t id) noexcept {
    const auto found = std::lower_bound(
        program.nodes.begin(), program.nodes.end(), id,
        [](const storage::ProgramNode& node, uint32_t wanted) { return node.id < wanted; });
    if (found == program.nodes.end() || found->id != id) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - program.nodes.begin());
}

// No value means that the address does not exist in this program. A point of any other kind gives
// an EMPTY entry, which is not an error.
std::optional<ResolvedPoint> resolve(const storage::ModularProgram& program,
                                     const ProbePoint& point) noexcept {
    if (point.kind == ProbePoint::OUTPUT) {
        const auto row = row_of(program, point.node);
        if (!row || point.output >= program.nodes[*row].compiled.output_count) {
            return std::nullopt;
        }
        return ResolvedPoint{ProbePoint::OUTPUT, *row, point.output};
    }
    if (point.kind == ProbePoint::PARAMETER) {
        const patch::ParameterLocation location =
            patch::ParameterKey::locate(program, point.address);
        if (!location.found) {
            return std::nullopt;
        }
        return ResolvedPoint{ProbePoint::PARAMETER, location.node, location.slot};
    }
    return ResolvedPoint{};
}

// The value is widened for transport, and the precision tag records which form it was stored in.
instrument::ProbeValue probe_value(const patch::ParameterValue& value) noexcept {
    return {value.as_binary64(), value.precision() == patch::ParameterPrecision::Binary64
                                     ? instrument::ProbePrecision::Binary64
                                     : instrument::ProbePrecision::Binary32};
}

} // namespace

std::expected<instrument::ProbeResult, ProbeError>
ModularInstrument::probe(const instrument::ProbeRequest& request) {
    const auto failed = [](ProbeErrorCode code, uint8_t address = 0) {
        return std::unexpected(ProbeError{code, address});
    };
    const bool any = std::any_of(request.points.begin(), request.points.end(),
                                 [](const ProbePoint& p) { return p.kind != ProbePoint::EMPTY; });
    // A request with all slots empty is refused before the program or the voices are looked at.
    if (!any) {
        return failed(ProbeErrorCode::NothingSelected);
    }
    const storage::ModularProgram& p = *program_;
    std::array<ResolvedPoint, 8> points{};
    // One unresolved point fails the whole request. The error carries the slot number, 0 to 7, so
    // the cast to uint8_t loses nothing.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto resolved = resolve(p, request.points[i]);
        if (!resolved) {
            return failed(ProbeErrorCode::AddressUnavailable, static_cast<uint8_t>(i));
        }
        points[i] = *resolved;
    }
    const auto found = voices_->find_voice(request.voice);
    if (!found) {
        return failed(ProbeErrorCode::VoiceNotAudible);
    }
    const runtime::ModularVoice& voice = found->voice->voice;
    // The serial is tested before the sounded flag, so a voice that fails both reports
    // ActivationsExhausted.
    if (!voice.note_serial_valid) {
        return failed(ProbeErrorCode::ActivationsExhausted);
    }
    if (!voice.sounded) {
        return failed(ProbeErrorCode::NoteNotRendered);
    }

    instrument::ProbeResult result;
    // Without a present identity the field keeps its default; the slot index still tells which
    // voice was read.
    if (found->identity.present != 0) {
        result.voice.identity = found->identity.identity;
    }
    result.voice.slot = found->index;
    result.voice.releasing = found->releasing;
    result.voice.key = found->key;
    result.note_serial = voice.note_serial;
    result.quality = p.quality;
    // Readings keep the positions of the request, so an empty slot 2 leaves reading 2 marked EMPTY
    // and does not shift the later ones.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ResolvedPoint& point = points[i];
        ProbeReading& reading = result.readings[i];
        reading.kind = point.kind;
        if (point.kind == ProbePoint::OUTPUT) {
            // The output index was compared with the node's output_count in resolve.
            reading.output = runtime::probe_output(voice, point.row, point.index).value;
        } else if (point.kind == ProbePoint::PARAMETER) {
            const nodes::SmootherStorage& controls = voice.nodes[point.row].controls;
            // A slot past the smoother's values leaves `current` at its default and does not fail
            // the probe.
            if (point.index < controls.values.size()) {
                reading.current = controls.values[point.index];
            }
            // The wide value is given in addition to the binary32 one, not in its place.
            if (controls.has_binary64_values && point.index < controls.values64.size()) {
                reading.current_wide = controls.values64[point.index];
            }
            // resolve does not test the located row and slot against these tables; at() does, and
            // throws if one lies outside.
            reading.authored = probe_value(authored_.rows.at(point.row).at(point.index));
            reading.effective = probe_value(effective_.rows.at(point.row).at(point.index));
        }
    }
    return result;
}

std::expected<instrument::CompactProbeResult, ProbeError>
ModularInstrument::probe_compact(const instrument::ProbeRequest& request) {
    // Errors pass through unchanged, so both forms of the probe fail for the same reasons.
    const auto probed = probe(request);
    if (!probed) {
        return std::unexpected(probed.error());
    }
    return instrument::CompactProbeResult::narrowed(*probed);
}

} // namespace synth_core::modular::host
