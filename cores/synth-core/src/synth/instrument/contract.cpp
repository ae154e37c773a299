/*
 * Turns the error values of the instrument interface into stable number tags and readable
 * messages, and adds up work counters without wrapping. Errors nest: a mapping continuation error
 * may carry an admission error, which may in turn carry an offline render error, and the outer tag
 * and message defer to the inner ones.
 */
#include "synth_core/synth/instrument/contract.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::instrument {

// Each alternative of the resource error's cause is carried over with its own type, so all of them
// must also be alternatives of an admission error's cause.
AdmissionError AdmissionError::from(const dsp_core::memory::ResourceError& error) noexcept {
    return std::visit([](const auto& cause) { return AdmissionError{cause}; }, error.cause);
}

// The text is built before the error is moved from, and is stored beside it so that message can
// return a view without allocating.
AdmissionError AdmissionError::setup_failed(engine::OfflineRenderError error) {
    std::string text = error.message();
    return AdmissionError{SetupFailed{std::move(error), std::move(text)}};
}

// A setup failure is 10 wherever it sits in the variant. The other causes use their variant index,
// so reordering the alternatives changes their tags.
uint8_t AdmissionError::tag() const noexcept {
    return std::holds_alternative<SetupFailed>(cause) ? 10 : static_cast<uint8_t>(cause.index());
}

const engine::OfflineRenderError* AdmissionError::setup_error() const noexcept {
    const auto* failed = std::get_if<SetupFailed>(&cause);
    return failed != nullptr ? &failed->error : nullptr;
}

// For a setup failure the view points into this object's stored text and must not outlive it.
std::string_view AdmissionError::message() const noexcept {
    return std::visit(
        base_core::Overloaded{
            [](const Layout& layout) { return dsp_core::memory::message(layout.error); },
            [](const LimitExceeded&) {
                return std::string_view("synthesis memory budget exceeded");
            },
            [](const UnsupportedInstrument&) {
                return std::string_view("this instrument has no admitted synthesis storage layout");
            },
            [](const UnadmittedAssets&) {
                return std::string_view(
                    "prepared source payloads have not been admitted to this resource pool");
            },
            [](const UnadmittedPreparation&) {
                return std::string_view(
                    "compiled patch and document have not been admitted to this resource pool");
            },
            [](const SetupFailed& failed) { return std::string_view(failed.text); },
        },
        cause);
}

uint8_t MappingContinuationError::tag() const noexcept {
    if (const auto* admission = std::get_if<AdmissionError>(&cause)) {
        return admission->tag();
    }
    return static_cast<uint8_t>(std::get<MappingContinuationFault>(cause));
}

std::string_view MappingContinuationError::message() const noexcept {
    if (const auto* admission = std::get_if<AdmissionError>(&cause)) {
        return admission->message();
    }
    switch (std::get<MappingContinuationFault>(cause)) {
    case MappingContinuationFault::UnsupportedInstrument:
        return "mapping continuation requires a modular instrument";
    case MappingContinuationFault::IncompatibleTopology:
        return "mapping continuation requires the same DSP topology";
    case MappingContinuationFault::WrongSource:
        return "mapping continuation belongs to a different installed source";
    case MappingContinuationFault::IncompatibleRuntime:
        return "mapping continuation has an incompatible runtime owner or layout";
    case MappingContinuationFault::InvalidControls:
        return "mapping continuation contains invalid authored control updates";
    }
    // Reached only for a value outside the listed enumerators; the switch has no default.
    return "mapping continuation failed";
}

// Returns an owned string, unlike the other messages here, because one case formats the address
// into its text.
std::string ProbeError::message() const {
    switch (code) {
    case ProbeErrorCode::Unsupported:
        return "instrument does not support modular probes";
    case ProbeErrorCode::NothingSelected:
        return "select at least one graph signal or parameter";
    case ProbeErrorCode::AddressUnavailable:
        return "graph probe address " + std::to_string(address) + " is unavailable";
    case ProbeErrorCode::VoiceNotAudible:
        return "selected voice is not audible";
    case ProbeErrorCode::NoteNotRendered:
        return "selected note has not rendered yet";
    case ProbeErrorCode::ActivationsExhausted:
        return "voice activation identities are exhausted";
    }
    return "probe failed";
}

// A sum that overflows stays at the largest 64-bit value: that value less 1, plus 3, gives the
// maximum and sets the flag. The flag is sticky, so once either side has saturated the total stays
// marked.
void GraphWorkCounters::add_saturating(const GraphWorkCounters& other) noexcept {
    bool any = saturated || other.saturated;
    for (std::size_t i = 0; i < counters.size(); ++i) {
        uint64_t sum = 0;
        if (__builtin_add_overflow(counters[i], other.counters[i], &sum)) {
            sum = std::numeric_limits<uint64_t>::max();
            any = true;
        }
        counters[i] = sum;
    }
    saturated = any;
}

} // namespace synth_core::instrument
