#pragma once

#include "score_core/edit/correction.hpp"

#include "midi_core/files/write/smf_export_error.hpp"

#include <string>
#include <system_error>
#include <variant>

namespace score_core {

// The error of reading, saving, exporting and writing a score. `message()` names the failed
// request; `user_message()` is the text put in front of the user.
struct ScoreError {
    struct ReadFailed {
        std::string message;
        bool operator==(const ReadFailed&) const = default;
    };
    struct NoPlayableNote {
        std::string message;
        bool operator==(const NoPlayableNote&) const = default;
    };
    struct InvalidRequest {
        std::string text;
        bool operator==(const InvalidRequest&) const = default;
    };
    struct CorrectionFailed {
        edit::CorrectionError error;
        bool operator==(const CorrectionFailed&) const = default;
    };
    struct Io {
        std::error_code code;
        bool operator==(const Io&) const = default;
    };
    struct Smf {
        midi_core::SmfExportError error;
        bool operator==(const Smf&) const = default;
    };

    std::variant<ReadFailed, NoPlayableNote, InvalidRequest, CorrectionFailed, Io, Smf> value;

    std::string message() const;
    std::string user_message() const;

    bool operator==(const ScoreError&) const = default;
};

} // namespace score_core
