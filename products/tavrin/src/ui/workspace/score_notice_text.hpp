#pragma once

#include <string>

namespace kestro_core::i18n {
struct Catalog;
}
namespace score_core::model {
struct ImportNote;
struct PageNote;
struct Pitch;
struct ScoreNotice;
} // namespace score_core::model

// The texts of score notices (findings, import notes, MIDI export limits, page hints) built
// again from their kind and values in the catalog's language. A notice without a kind keeps
// its stored English message.
namespace tavrin::workspace {

std::string score_notice_text(const score_core::model::ScoreNotice& notice,
                              const kestro_core::i18n::Catalog& catalog);

// The text of a page note of sheet reading; a free-text note is its own text.
std::string reading_hint_text(const score_core::model::PageNote& hint,
                              const kestro_core::i18n::Catalog& catalog);

std::string import_note_text(const score_core::model::ImportNote& note,
                             const kestro_core::i18n::Catalog& catalog);

// The written name of a pitch: C#4, Bb3, F##5, Cb-1.
std::string pitch_text(const score_core::model::Pitch& pitch);

} // namespace tavrin::workspace
