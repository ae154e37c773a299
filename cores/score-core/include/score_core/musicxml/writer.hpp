#pragma once

#include "score_core/model/measure.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace score_core::model {
struct Score;
}

// The fresh MusicXML writer: a whole score as one score-partwise document, version 3.1,
// built from the model alone. Every line ends in a single line feed.
namespace score_core::musicxml {

// The whole document. Never fails.
std::string write_partwise(const model::Score& score);

// Appends one attributes element holding the bar's complete attributes.
void write_attributes(std::string& out, const model::Attributes& attributes);

// Appends the bar's kept tempo directions, each at its position, and moves the writing
// position back to the bar start.
void write_direction(std::string& out, const model::Measure& bar);

// Appends the forward or backup element that moves the writing position from `from` to
// `to`; nothing when they are equal.
void write_backup_or_forward(std::string& out, uint32_t from, uint32_t to);

// Appends the bar's left and right barline elements.
void write_barlines(std::string& out, const model::Measure& bar);

// Appends one ending element.
void format_ending(std::string& out, const model::Ending& ending);

// Appends the text with & < > " ' replaced by their entities, and every character XML
// cannot hold (controls other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// replaced by U+FFFD.
void append_escaped(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same single-precision value, without
// exponent and without a trailing ".0" (120 gives "120", 96.5 gives "96.5").
std::string format_tempo(float tempo);

} // namespace score_core::musicxml
