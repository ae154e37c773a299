/*
 * Turns the results of page reading into catalogue sentences for the pages view.
 * page_quality_messages joins the two single-page functions into one list, while page_set_summary
 * condenses a whole set into its title and one of three count forms. Nothing is kept between
 * calls: each text is built afresh from the arguments, in the language of the catalogue passed in.
 */
#include "ui/workspace/page_text.hpp"

#include "ui/workspace/catalog_text.hpp"

#include "base_core/overloaded.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"

namespace tavrin::workspace {

namespace {

using catalog_text::fill;
using kestro_core::i18n::Catalog;
using page_core::normalize::quality::QualityKind;
using page_core::normalize::quality::QualityVerdict;

// Null means the page needs no warning. Readable leaves the switch for the same final return that
// catches a value outside the listed kinds. As there is no default label, a compiler can warn when
// a new kind has no case.
const char* warning_key(const QualityVerdict& verdict) {
    switch (verdict.kind) {
    case QualityKind::Readable:
        break;
    case QualityKind::TooBlurry:
        return "quality.blur";
    case QualityKind::LowContrast:
        return "quality.dim";
    case QualityKind::LittleContent:
        return verdict.blank ? "quality.blank" : "quality.faint";
    case QualityKind::TooDark:
        return "quality.dark";
    }
    return nullptr;
}

} // namespace

std::optional<std::string> page_warning_text(const Catalog& catalog,
                                             const tavrin_engine::domain::PageEntry& page) {
    const char* key = warning_key(page.verdict);
    if (key == nullptr) {
        return std::nullopt;
    }
    // The position goes into the sentence as it stands, unlike a PageIssue's index, which
    // page_quality_messages raises by one.
    return fill(catalog, key, {{"page", std::to_string(page.position)}});
}

std::string page_quality_text(uint64_t page_number, const page_core::PageIssue::Kind& issue,
                              const Catalog& catalog) {
    using page_core::PageIssue;
    const std::string page = std::to_string(page_number);
    // There is no catch-all handler, so a new alternative in PageIssue::Kind needs its own lambda
    // here before this compiles.
    return std::visit(base_core::Overloaded{
                          [&](const PageIssue::PageLimit& k) {
                              return fill(catalog, "quality.limit",
                                          {{"page", page}, {"limit", std::to_string(k.limit)}});
                          },
                          [&](const PageIssue::PixelBudget& k) {
                              // Integer division gives the budget in whole millions, rounded down:
                              // 2500000 is shown as 2.
                              return fill(
                                  catalog, "quality.pixels",
                                  {{"page", page}, {"limit", std::to_string(k.budget / 1000000)}});
                          },
                          [&](const PageIssue::Unreadable& k) {
                              // An empty reason takes the catalogue sentence below even in
                              // English.
                              if (!k.reason.empty() && catalog_text::speaks_english(catalog)) {
                                  return PageIssue::text(issue, page_number);
                              }
                              return fill(catalog, "quality.read", {{"page", page}});
                          },
                          [&](const PageIssue::Stopped&) {
                              return fill(catalog, "quality.stop", {{"page", page}});
                          },
                      },
                      issue);
}

std::string page_set_title(const std::vector<std::filesystem::path>& paths) {
    return tavrin_engine::domain::page_files_title(paths);
}

} // namespace tavrin::workspace

namespace tavrin::pages {

std::vector<std::string>
page_quality_messages(std::span<const tavrin_engine::domain::PageEntry> pages,
                      std::span<const page_core::PageIssue> issues,
                      const kestro_core::i18n::Catalog& catalog) {
    std::vector<std::string> messages;
    for (const tavrin_engine::domain::PageEntry& page : pages) {
        if (auto warning = workspace::page_warning_text(catalog, page)) {
            messages.push_back(std::move(*warning));
        }
    }
    for (const page_core::PageIssue& issue : issues) {
        // issue.page counts from zero, so index 2 is reported as page 3.
        messages.push_back(workspace::page_quality_text(issue.page + 1, issue.kind, catalog));
    }
    return messages;
}

std::string page_set_summary(const kestro_core::i18n::Catalog& catalog,
                             const tavrin_engine::domain::PageSet& pages) {
    using workspace::catalog_text::fill;
    using workspace::catalog_text::plural;
    const uint64_t held = pages.entries.size();
    const uint64_t unread = pages.batch.issues.size();
    const std::string pages_text = plural(catalog, "count.page.one", "count.page.other", held);
    std::string counts;
    // Unopened files take precedence over unread pages: with 2 of 3 files opened the file form is
    // used even if some pages also failed. When files_opened is empty, the choice falls to the
    // unread count.
    if (pages.files_opened && *pages.files_opened < pages.files_total) {
        counts = fill(
            catalog, "pages.files",
            {{"pages", pages_text},
             {"read", std::to_string(*pages.files_opened)},
             {"files", plural(catalog, "count.file.one", "count.file.other", pages.files_total)}});
    } else if (unread > 0) {
        // The total is the pages held plus those with an issue: 10 held and 2 unread read as 10 of
        // 12.
        counts = fill(catalog, "pages.partial",
                      {{"read", std::to_string(held)}, {"total", std::to_string(held + unread)}});
    } else {
        counts = pages_text;
    }
    return pages.title + " \u00b7 " + counts;
}

} // namespace tavrin::pages
