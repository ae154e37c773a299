#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro_core::i18n {
struct Catalog;
}
namespace tavrin_engine::domain {
class DocumentSession;
struct Notice;
struct OpenFailure;
struct PageFileFailure;
struct ReadFailure;
struct SaveFailure;
} // namespace tavrin_engine::domain
namespace tavrin::app {
enum class AudioState : uint8_t;
}

// The session's notice and the reasons it carries as sentences in the catalog's language,
// and the one-line status of the window's footer. Pure: nothing here draws or keeps state.
namespace tavrin::workspace {

// The notice's sentence. In English the engine's own sentence, except for a failed open, a
// refused edit and a refused page file, which always come from the catalog.
std::string notice_message(const tavrin_engine::domain::Notice& notice,
                           const kestro_core::i18n::Catalog& catalog);

// Why a score could not be opened; empty for a reason that carries an empty text.
std::string open_failure_text(const tavrin_engine::domain::OpenFailure& failure,
                              const kestro_core::i18n::Catalog& catalog);

// Why a page file gave no page.
std::string input_error_text(const tavrin_engine::domain::PageFileFailure& failure,
                             const kestro_core::i18n::Catalog& catalog);

// Why a save or export failed.
std::string save_error_text(const tavrin_engine::domain::SaveFailure& failure,
                            const kestro_core::i18n::Catalog& catalog);

// Why reading pages gave no score.
std::string scan_error_text(const tavrin_engine::domain::ReadFailure& failure,
                            const kestro_core::i18n::Catalog& catalog);

// The footer's status line: the unsaved mark, the sound remark and what the session shows,
// joined with " · ".
std::string footer_status(const tavrin_engine::domain::DocumentSession& session,
                          app::AudioState audio, const kestro_core::i18n::Catalog& catalog);

// The key's text with {count} replaced by the count in decimal.
std::string count_message(const kestro_core::i18n::Catalog& catalog, std::string_view key,
                          uint64_t count);

// "head · tail", or the head alone when the tail is only white space.
std::string join_status(std::string_view head, std::string_view tail);

// The status with the sound remark in front, when one applies.
std::string audio_status_suffix(std::string status,
                                const tavrin_engine::domain::DocumentSession& session,
                                app::AudioState audio, const kestro_core::i18n::Catalog& catalog);

} // namespace tavrin::workspace
