#pragma once

#include <string_view>

namespace tavrin_engine::domain {

// The built-in sample score, a score-partwise MusicXML 3.1 text.
extern const std::string_view SAMPLE_SCORE;
// The file name the sample is known by.
inline constexpr std::string_view SAMPLE_FILE_NAME = "Canon in D.musicxml";

} // namespace tavrin_engine::domain
