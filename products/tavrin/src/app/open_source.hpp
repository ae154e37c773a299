#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// What a document is opened from: a score file, a list of page files, or the built-in
// sample. An absent source in an open request asks to close the window.
namespace tavrin::app {

struct OpenSource {
    struct ScoreFile {
        std::filesystem::path path;
        bool operator==(const ScoreFile&) const = default;
    };
    struct PageFiles {
        std::vector<std::filesystem::path> paths;
        bool operator==(const PageFiles&) const = default;
    };
    struct Sample {
        bool operator==(const Sample&) const = default;
    };

    std::variant<ScoreFile, PageFiles, Sample> value;

    // The score file's page name, the page set's title, or "Canon in D" for the sample.
    std::string title() const;

    bool operator==(const OpenSource&) const = default;
};

inline constexpr const char* SAMPLE_TITLE = "Canon in D";

} // namespace tavrin::app
