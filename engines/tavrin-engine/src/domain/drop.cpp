/*
 * Sorts dropped paths into pages or a score, keeps the set of pages read from them, and makes file
 * names for exports. A page set numbers pages by their place in the input, counting those that
 * failed. Callers pass positions from 0 while entries store them from 1, and entry_index
 * translates between the two. Entries and batch pages share one index, so neither may be reordered
 * alone.
 */
#include "tavrin_engine/domain/drop.hpp"

#include "unicode_text.hpp"

#include "base_core/overloaded.hpp"
#include "base_core/text.hpp"

#include <algorithm>
#include <limits>

namespace tavrin_engine::domain {

namespace fs = std::filesystem;

namespace drop {

// The drop counts as pages only when every path has a page extension. One other file makes it a
// score drop, which keeps the first path and lets go of the rest.
DroppedFiles choose_dropped_file(std::vector<fs::path> paths) {
    std::erase_if(paths, [](const fs::path& path) { return path.empty(); });
    // Has to come before all_of, which is true for an empty list and would report pages without a
    // file.
    if (paths.empty()) {
        return {DroppedFiles::Nothing{}};
    }
    if (std::ranges::all_of(paths, is_page_file_extension)) {
        return {DroppedFiles::Pages{std::move(paths)}};
    }
    return {DroppedFiles::Score{std::move(paths.front())}};
}

bool is_page_file_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    // A size below 2 covers both no extension and a name ending in a bare dot.
    if (extension.size() < 2 || !base_core::is_utf8(extension)) {
        return false;
    }
    const std::string lower = base_core::ascii_lowercase(std::string_view(extension).substr(1));
    return lower == "pdf" || lower == "png" || lower == "jpg" || lower == "jpeg";
}

} // namespace drop

std::string page_name_from_path(const fs::path& path) {
    std::string stem = path.stem().string();
    if (stem.empty() || !base_core::is_utf8(stem)) {
        return "page";
    }
    return stem;
}

DisplayImage DisplayImage::from_page(const page_core::PageImage& page, uint8_t flag) {
    DisplayImage image;
    image.width = page.width;
    image.height = page.height;
    image.flag = flag;
    // Each grey byte becomes four: 90 turns into 90, 90, 90, 255, the last being full opacity.
    image.pixels.resize(page.pixels.size() * 4);
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        const uint8_t g = page.pixels[i];
        image.pixels[4 * i] = g;
        image.pixels[4 * i + 1] = g;
        image.pixels[4 * i + 2] = g;
        image.pixels[4 * i + 3] = 255;
    }
    return image;
}

// The batch lists readable pages and issues separately, so the original positions are worked out
// again here. With four pages and an issue on page index 1, the three readable pages get the
// indexes 0, 2 and 3 and are stored as 1, 3 and 4.
PageSet PageSet::build(std::string title, page_core::PageBatch batch) {
    namespace quality = page_core::normalize::quality;
    PageSet set;
    std::vector<uint64_t> taken;
    taken.reserve(batch.issues.size());
    for (const page_core::PageIssue& issue : batch.issues) {
        taken.push_back(issue.page);
        set.issue_texts.push_back(page_core::PageIssue::text(issue.kind, issue.page + 1));
    }
    // The binary search below needs the failed indexes in ascending order.
    std::ranges::sort(taken);
    uint64_t position = 0;
    for (const page_core::PageImage& page : batch.pages) {
        // A loop, not a single step, because several failed pages can follow one another.
        while (std::ranges::binary_search(taken, position)) {
            ++position;
        }
        const quality::QualityVerdict verdict = quality::assess(page);
        set.entries.push_back(
            PageEntry{verdict, quality::text(verdict), position + 1, page.width, page.height});
        ++position;
    }
    if (!batch.pages.empty()) {
        set.preview = DisplayImage::from_page(batch.pages.front(), 1);
    }
    // Selected counts from 0, unlike the stored position. It skips failed pages at the front and
    // is 0 when no page could be read.
    set.selected = set.entries.empty() ? 0 : set.entries.front().position - 1;
    set.title = std::move(title);
    // Moved only now, since the entries and the preview are made from its pages.
    set.batch = std::move(batch);
    return set;
}

void PageSet::add_file(const fs::path& path) {
    files.push_back(path);
    // One source per position, failed pages included, so this has to run after build has filled
    // the entries and issue texts.
    position_sources.assign(entries.size() + issue_texts.size(), path);
}

std::optional<size_t> PageSet::entry_index(uint64_t position) const {
    // The largest value is refused because adding 1 would wrap it to 0.
    if (position == std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
    }
    // Relies on the ascending positions that build produces. With entries 1, 3 and 4, position 2
    // looks for 3 and finds index 1, while position 1 looks for 2 and finds nothing.
    const auto found = std::ranges::lower_bound(entries, position + 1, {}, &PageEntry::position);
    if (found == entries.end() || found->position != position + 1) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - entries.begin());
}

std::optional<std::pair<std::string, uint64_t>> PageSet::page_entry(uint64_t position) const {
    const auto index = entry_index(position);
    if (!index || position >= position_sources.size() || *index >= batch.pages.size()) {
        return std::nullopt;
    }
    // A photo is a single page, so its index within the file is 0.
    const uint64_t pdf_index = std::visit(
        base_core::Overloaded{
            [](const page_core::PageOrigin::Photo&) -> uint64_t { return 0; },
            [](const page_core::PageOrigin::PdfPage& pdf) -> uint64_t { return pdf.index; },
        },
        batch.pages[*index].origin.value);
    return std::pair{position_sources[position].string(), pdf_index};
}

std::optional<DisplayImage> PageSet::page_source_path(uint64_t position) const {
    const auto index = entry_index(position);
    if (!index) {
        return std::nullopt;
    }
    // The first entry is already converted as the preview; the others are converted again on each
    // call.
    if (*index == 0 && preview) {
        return preview;
    }
    if (*index >= batch.pages.size()) {
        return std::nullopt;
    }
    return DisplayImage::from_page(batch.pages[*index], 1);
}

bool PageSet::source_of_page(uint64_t position) const {
    return entry_index(position).has_value();
}

void PageView::reset(uint64_t position, std::string new_title) {
    title = std::move(new_title);
    image.reset();
    page = position;
}

// An image for a page other than the current one is refused and the shown image stays, so a result
// arriving after reset has moved on does no harm.
bool PageView::set_caption(uint64_t position, std::optional<DisplayImage> new_image) {
    if (!new_image || position != page) {
        return false;
    }
    image = std::move(new_image);
    return true;
}

std::optional<float> ReadProgress::fraction() const {
    switch (stage) {
    case 1:
        // With nothing to do, stage 1 counts as complete, whereas stages 2 and 3 treat a total of
        // 0 as not yet known.
        if (total == 0) {
            return 1.0f;
        }
        return static_cast<float>(std::min(done, total)) / static_cast<float>(total);
    case 2:
    case 3:
        if (total == 0) {
            return std::nullopt;
        }
        return std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f);
    default:
        return std::nullopt;
    }
}

namespace {

std::string_view stem_or_score(std::string_view stem) {
    stem = base_core::trim_unicode_white_space(stem);
    return stem.empty() ? std::string_view("score") : stem;
}

// Takes the last path component, drops its final extension and appends the suffix:
// "in/Canon.v2.xml" with "tavrin.mid" becomes "Canon.v2-tavrin.mid". Both kinds of slash separate
// components.
std::string export_file_name(std::string_view name, std::string_view suffix) {
    const size_t slash = name.find_last_of("/\\");
    const std::string_view component =
        slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = component.rfind('.');
    // A dot in first place does not start an extension, so ".score" keeps its whole name.
    std::string_view stem =
        (dot == std::string_view::npos || dot == 0) ? component : component.substr(0, dot);
    stem = stem_or_score(stem);
    // Leaves room for the hyphen, so the whole name is at most 255 bytes: with the 10 bytes of
    // "tavrin.mid" the stem may have 244.
    const size_t limit = 254 - suffix.size();
    size_t cut = 0;
    while (cut < stem.size()) {
        // Advances by whole characters so that the cut never falls inside a multibyte one.
        const size_t next = cut + character_length(stem, cut);
        if (next > limit) {
            break;
        }
        cut = next;
    }
    // The cut can leave white space at the end, so the stem is trimmed a second time.
    stem = stem_or_score(stem.substr(0, cut));
    std::string result(stem);
    result += '-';
    result += suffix;
    return result;
}

} // namespace

std::string export_file_name_mid(std::string_view name) {
    return export_file_name(name, "tavrin.mid");
}
std::string export_file_name_wav(std::string_view name) {
    return export_file_name(name, "tavrin.wav");
}
std::string export_file_name_musicxml(std::string_view name) {
    return export_file_name(name, "tavrin.musicxml");
}
std::string export_file_name_mxl(std::string_view name) {
    return export_file_name(name, "tavrin.mxl");
}

} // namespace tavrin_engine::domain
