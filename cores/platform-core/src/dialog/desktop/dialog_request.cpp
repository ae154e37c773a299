/*
 * Builds and checks the parts of a dialog request. Filters can be made only through `create`,
 * which cleans the label and passes each extension through `normalize_extension`, so a filter that
 * exists is valid.
 */
#include "platform_core/dialog/desktop/dialog_request.hpp"

#include "base_core/text.hpp"

#include <algorithm>

namespace platform_core::dialog::desktop {

namespace {

// Capitals are missing on purpose: the caller lowers the text first.
bool is_extension_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::string FilterError::debug_text() const {
    switch (kind) {
    case Kind::EmptyLabel:
        return "EmptyLabel";
    case Kind::EmptyExtensions:
        return "EmptyExtensions";
    case Kind::InvalidExtension:
        break;
    }
    return "InvalidExtension(\"" + text + "\")";
}

// " .PNG " becomes "png". ".tar.gz" loses only its leading dot, so the inner one makes it fail,
// and the error carries ".tar.gz" unchanged.
std::expected<std::string, std::string> normalize_extension(std::string_view extension) {
    std::string_view rest = base_core::trim_unicode_white_space(extension);
    while (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
    }
    std::string normalized = base_core::ascii_lowercase(rest);
    if (normalized.empty() || !std::ranges::all_of(normalized, is_extension_character)) {
        return std::unexpected(std::string(extension));
    }
    return normalized;
}

std::expected<FileFilter, FilterError>
FileFilter::create(std::string_view label, std::span<const std::string_view> extensions) {
    const std::string_view trimmed = base_core::trim_unicode_white_space(label);
    if (trimmed.empty()) {
        return std::unexpected(FilterError{FilterError::Kind::EmptyLabel, {}});
    }
    FileFilter filter;
    filter.label_ = std::string(trimmed);
    for (const std::string_view extension : extensions) {
        // The first bad extension ends the whole call; no partial filter is returned.
        auto normalized = normalize_extension(extension);
        if (!normalized) {
            return std::unexpected(
                FilterError{FilterError::Kind::InvalidExtension, std::move(normalized.error())});
        }
        filter.extensions_.push_back(std::move(*normalized));
    }
    // unique() drops only equal neighbours, so sorting must come first: "PNG", ".jpg", "png" end
    // as "jpg", "png".
    std::ranges::sort(filter.extensions_);
    const auto [first, last] = std::ranges::unique(filter.extensions_);
    filter.extensions_.erase(first, last);
    // Reached only with an empty input list, since an empty extension has already failed as
    // invalid.
    if (filter.extensions_.empty()) {
        return std::unexpected(FilterError{FilterError::Kind::EmptyExtensions, {}});
    }
    return filter;
}

DialogOptions DialogOptions::with_title(std::string_view text) && {
    if (base_core::trim_unicode_white_space(text).empty()) {
        title.reset();
    } else {
        // Trimming serves only the test; surrounding spaces are kept in the stored title.
        title = std::string(text);
    }
    return std::move(*this);
}

// Filters keep the order of the calls, and repeated ones are not merged.
DialogOptions DialogOptions::with_filter(FileFilter filter) && {
    filters.push_back(std::move(filter));
    return std::move(*this);
}

} // namespace platform_core::dialog::desktop
