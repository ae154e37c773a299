/*
 * Keeps failures of instrument setup, mapping and probing as small tagged values that give their
 * own message, and narrows or sums probe and work data. An engine error enters through
 * setup_failed, which flattens it into a number and two fixed text buffers; setup_error turns that
 * record back into an engine error, while tag and message read it in place. A mapping error either
 * carries such an admission error and passes its tag and text through, or holds a plain fault
 * code.
 */
#include "synth_core/voices/instrument/contract.hpp"

#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include "base_core/overloaded.hpp"

#include <algorithm>
#include <limits>

namespace synth_core::instrument {

// Rewraps whichever alternative the resource error holds, so a new alternative there must also fit
// the cause variant here or this stops compiling.
AdmissionError AdmissionError::from(const dsp_core::memory::ResourceError& error) noexcept {
    return std::visit([](const auto& cause) { return AdmissionError{cause}; }, error.cause);
}

namespace {

// Copies `text` into `buffer`, cut back to a whole UTF-8 character when it does not fit.
uint16_t copy_text(std::string_view text,
                   std::array<char, AdmissionError::SetupFailed::TEXT_BYTES>& buffer) {
    std::size_t length = std::min(text.size(), buffer.size());
    // text[length] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut
    // falls inside a character, so the length steps back until the left-out part starts on a lead
    // byte. With room for 8 bytes and a 3-byte character at bytes 6 to 8, length goes 8, 7, 6 and
    // the character is dropped whole. Text that fits never enters the loop, which also keeps the
    // index in range.
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) {
        --length;
    }
    std::copy_n(text.data(), length, buffer.data());
    // No terminator is written, so the buffer can be read only together with this length.
    return static_cast<uint16_t>(length);
}

} // namespace

AdmissionError AdmissionError::setup_failed(engine::OfflineRenderError error) {
    using engine::OfflineRenderError;
    SetupFailed failed;
    // setup_error switches on this number, so its cases must follow the order of the engine
    // error's tags.
    failed.kind = static_cast<uint8_t>(error.tag());
    // The two typed lambdas win over the generic one on an equal match; the remaining alternatives
    // must therefore have a `text` member.
    std::visit(
        base_core::Overloaded{
            [&](const OfflineRenderError::UnsupportedSampleRate& e) { failed.number = e.rate; },
            [&](const OfflineRenderError::AllocationFailed& e) {
                failed.number = e.requested_bytes;
                failed.detail_length = copy_text(e.context, failed.detail);
            },
            [&](const auto& e) { failed.detail_length = copy_text(e.text, failed.detail); },
        },
        error.cause);
    // The text is rendered now because message() is noexcept and returns a view into this buffer.
    failed.message_length = copy_text(error.message(), failed.message);
    return AdmissionError{failed};
}

// Apart from SetupFailed, which is pinned to 10, the tag is the position in the variant, so
// reordering the alternatives changes the tags.
uint8_t AdmissionError::tag() const noexcept {
    return std::holds_alternative<SetupFailed>(cause) ? 10 : static_cast<uint8_t>(cause.index());
}

// Reverses setup_failed and gives nullopt for the other causes. Text that was cut to fit the
// buffer comes back cut.
std::optional<engine::OfflineRenderError> AdmissionError::setup_error() const {
    using engine::OfflineRenderError;
    const auto* failed = std::get_if<SetupFailed>(&cause);
    if (failed == nullptr) {
        return std::nullopt;
    }
    std::string detail(failed->detail.data(), failed->detail_length);
    switch (failed->kind) {
    case 0:
        return OfflineRenderError{OfflineRenderError::IoError{std::move(detail)}};
    case 1:
        return OfflineRenderError{OfflineRenderError::DecodeError{std::move(detail)}};
    case 2:
        return OfflineRenderError{OfflineRenderError::EncodeError{std::move(detail)}};
    case 3:
        return OfflineRenderError{
            OfflineRenderError::UnsupportedSampleRate{static_cast<uint32_t>(failed->number)}};
    case 4:
        return OfflineRenderError{OfflineRenderError::InvalidInput{std::move(detail)}};
    case 5:
        return OfflineRenderError{
            OfflineRenderError::AllocationFailed{std::move(detail), failed->number}};
    // Any kind outside 0 to 5 ends up here, with its text kept as the detail.
    default:
        return OfflineRenderError{OfflineRenderError::BackendUnavailable{std::move(detail)}};
    }
}

// For SetupFailed the view points into this object, so it must not outlive the error or be held
// across an assignment to it.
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
            [](const SetupFailed& failed) {
                return std::string_view(failed.message.data(), failed.message_length);
            },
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
    // The switch has no default, so only a value outside the named cases gets here.
    return "mapping continuation failed";
}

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

CompactProbeResult CompactProbeResult::narrowed(const ProbeResult& result) noexcept {
    const auto narrow_value = [](const std::optional<ProbeValue>& value) {
        return value ? std::optional(
                           CompactProbeValue{static_cast<float>(value->value), value->precision})
                     : std::nullopt;
    };
    const auto narrow = [](const std::optional<double>& value) {
        return value ? std::optional(static_cast<float>(*value)) : std::nullopt;
    };
    CompactProbeResult compact;
    compact.voice = result.voice;
    compact.note_serial = result.note_serial;
    compact.quality = result.quality;
    // Both arrays use the same index, so the compact one needs at least as many slots. Absent
    // values stay absent, and present doubles are rounded to float: 0.1 becomes about
    // 0.1000000015.
    for (std::size_t i = 0; i < result.readings.size(); ++i) {
        const ProbeReading& r = result.readings[i];
        compact.readings[i] = {r.kind,
                               r.current,
                               narrow(r.current_wide),
                               narrow_value(r.authored),
                               narrow_value(r.effective),
                               narrow(r.output)};
    }
    return compact;
}

// Adds slot by slot and pins a sum that would wrap to the largest uint64_t: 2^64 - 3 plus 5 gives
// 2^64 - 1 and sets `saturated`. The flag is sticky, since one set on either side is carried into
// the result.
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

// Slot 0 counts the calls, and the slots after it take the work's counters in the order
// for_each_counter visits them. The counter array must hold at least one more slot than there are
// visits.
void GraphWorkCounters::add_narrow(const phase_reconstruction::PhaseMixtureWork& work) noexcept {
    GraphWorkCounters widened;
    widened.counters[0] = 1;
    std::size_t index = 1;
    work.for_each_counter(
        [&](const char*, auto value) { widened.counters[index++] = static_cast<uint64_t>(value); });
    add_saturating(widened);
}

} // namespace synth_core::instrument
