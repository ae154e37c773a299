#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestro_core::i18n {
struct Catalog;
}
namespace tavrin_engine::domain {
struct PageEntry;
struct PageSet;
} // namespace tavrin_engine::domain

// The sentences about read pages: a warning per page whose picture is poor, a text per page
// that was not read, and the titles of page sets.
namespace tavrin::workspace {

// The warning of one page, none for a readable one.
std::optional<std::string> page_warning_text(const kestro_core::i18n::Catalog& catalog,
                                             const tavrin_engine::domain::PageEntry& page);

// The text of one page-set issue about the page numbered `page_number`. The reader's reason
// for an unreadable page is English, so only English shows it.
std::string page_quality_text(uint64_t page_number, const page_core::PageIssue::Kind& issue,
                              const kestro_core::i18n::Catalog& catalog);

// "pages" for no path, the page name of one, "name (+n)" for more.
std::string page_set_title(const std::vector<std::filesystem::path>& paths);

} // namespace tavrin::workspace

namespace tavrin::pages {

// Every page's warning in page order, then every issue's text in issue order.
std::vector<std::string>
page_quality_messages(std::span<const tavrin_engine::domain::PageEntry> pages,
                      std::span<const page_core::PageIssue> issues,
                      const kestro_core::i18n::Catalog& catalog);

// The page set's title, " · " and its counts ("scan (+2) · 12 pages from 2 of 3 files").
std::string page_set_summary(const kestro_core::i18n::Catalog& catalog,
                             const tavrin_engine::domain::PageSet& pages);

} // namespace tavrin::pages
