#pragma once

#include "tavrin_engine/domain/document.hpp"
#include "tavrin_engine/domain/notice.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

// Writing the open score, corrected or not, as MusicXML or compressed MusicXML.
namespace tavrin_engine::domain {

// Saves the score to `path`: the opened text with only the corrected notes rewritten when
// every correction is a note change, else written fresh; a compressed target is rebuilt from
// the opened archive. Kind 14 means written.
SaveFailure save_corrected_score(const score_core::model::Score& score,
                                 const std::optional<ScoreSource>& source,
                                 const std::filesystem::path& path);

// The kind (1 to 9) of a write error for the target `path`.
SaveFailure save_failure_from_io(std::error_code error, const std::filesystem::path& path);

// Writes a whole file atomically: the target is replaced only by the complete new bytes.
SaveFailure write_text_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace tavrin_engine::domain
