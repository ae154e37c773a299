/*
 * Builds the readable text for a failed SMF export; a size-bounds error has fixed wording, while
 * the others append the stored detail.
 */
#include "midi_core/files/write/smf_export_error.hpp"

namespace midi_core {

std::string SmfExportError::message() const {
    switch (kind) {
    case Kind::Invalid:
        return "invalid SMF export: " + detail;
    case Kind::SizeBounds:
        return "SMF export exceeds its supported size bounds";
    case Kind::Encoding:
        return "SMF encoding failed: " + detail;
    }
    return "SMF encoding failed: " + detail;
}

} // namespace midi_core
