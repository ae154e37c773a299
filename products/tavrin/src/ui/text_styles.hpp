#pragma once

#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/text.hpp"

#include <map>
#include <optional>
#include <string_view>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The application's named text styles beside the toolkit's: the score's title, subtitle and
// captions, in the Body style's family and sized from its size.
namespace tavrin::ui {

inline constexpr std::string_view SCORE_TITLE = "score-title";
inline constexpr std::string_view SCORE_SUBTITLE = "score-subtitle";
inline constexpr std::string_view SCORE_CAPTION = "score-caption";

// The size of a Body style the style lacks.
inline constexpr float DEFAULT_BODY_SIZE = 12.5f;

struct ScoreTextStyles {
    kestro_core::toolkit::FontId title;    // Body + 7.5
    kestro_core::toolkit::FontId subtitle; // Body + 2.5
    kestro_core::toolkit::FontId caption;  // Body - 0.5
    bool operator==(const ScoreTextStyles&) const = default;
};

// The three styles for a style's text styles.
ScoreTextStyles score_text_styles(
    const std::map<kestro_core::toolkit::TextStyle, kestro_core::toolkit::FontId>& styles);

// Adds the three styles to every style of the context (the dark and the light one).
void install_text_styles(kestro_core::toolkit::Context& ctx);

// The font of a named style for the area's style (its dark or light set); none for another
// name or before `install_text_styles`.
std::optional<kestro_core::toolkit::FontId> named_text_style(const kestro_core::toolkit::Ui& ui,
                                                             std::string_view name);

} // namespace tavrin::ui
