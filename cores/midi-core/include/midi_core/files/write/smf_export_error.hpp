#pragma once

#include <cstdint>
#include <string>

namespace midi_core {

// Why the Standard MIDI File encoder refused or failed to write a file.
struct SmfExportError {
    enum class Kind : uint8_t {
        Invalid,    // the export model breaks a rule; `detail` names it
        SizeBounds, // the file would exceed the sizes the encoder supports
        Encoding,   // the encoder itself failed; `detail` is its message
    };

    Kind kind = Kind::Invalid;
    std::string detail;

    static SmfExportError invalid(std::string rule) { return {Kind::Invalid, std::move(rule)}; }
    static SmfExportError size_bounds() { return {Kind::SizeBounds, {}}; }
    static SmfExportError encoding(std::string message) {
        return {Kind::Encoding, std::move(message)};
    }

    std::string message() const;

    bool operator==(const SmfExportError&) const = default;
};

} // namespace midi_core
