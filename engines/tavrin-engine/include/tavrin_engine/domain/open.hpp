#pragma once

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/notice.hpp"
#include "tavrin_engine/domain/playback_voice.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Opening a score from a file or from the program itself.
namespace tavrin_engine::domain {

struct ReadScore {
    score_core::model::Score score;
    ScoreSource source;
};

// Reads a whole file and parses it as MusicXML or compressed MusicXML.
std::expected<ReadScore, OpenFailure> read_score_file(const std::filesystem::path& path);

// Opens a score file into a document that keeps its source for the re-save.
std::expected<ScoreDocument, OpenFailure> open_score_file(const std::filesystem::path& path,
                                                          std::optional<uint32_t> keep_tempo,
                                                          PlaybackVoice voice);

// Opens the built-in sample score. Its failure is a finished user text.
std::expected<ScoreDocument, std::string> open_sample_score(PlaybackVoice voice,
                                                            std::optional<uint32_t> keep_tempo);

// The last component of the path when it is valid UTF-8, else "score".
std::string document_file_name(const std::filesystem::path& path);

// Reads a whole regular file of at most `limit` bytes into memory, without waiting on the
// open (`base_core::input_file`). A folder reads as "is a folder", a FIFO, device or socket
// as "not a regular file", a larger file as "too large" with its size and the limit, and
// running out of memory is an ordinary failure.
std::expected<std::vector<uint8_t>, FileReadError>
read_whole_file(const std::filesystem::path& path, uint64_t limit);

// Reads a whole score-sized file; a failure is the user text of its file-system error.
std::expected<std::vector<uint8_t>, std::string> read_input_file(const std::filesystem::path& path);

} // namespace tavrin_engine::domain
