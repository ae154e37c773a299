/*
 * Turns the text of a dropped or dragged "text/uri-list" into DroppedFile entries.
 * files_of_uri_list cuts the text into lines, trims them, skips blanks and comments, and hands
 * each remaining line to local_path. A line that names a local file gives an entry with name and
 * path; another URI still gives an entry, with neither filled in. No state is kept between calls.
 */
#include "kestro_core/toolkit/uri_list.hpp"

#include <optional>
#include <string>

namespace kestro_core::toolkit {

namespace uri_list_detail {

// Takes both letter cases and answers -1 for any other character, which lets the caller test both
// digits of an escape with one sign check.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The path of a local "file:" URI, percent-decoded; none for anything else.
std::optional<std::string> local_path(std::string_view uri) {
    constexpr std::string_view SCHEME = "file:";
    if (uri.size() < SCHEME.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < SCHEME.size(); ++i) {
        const char c = uri[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != SCHEME[i]) {
            return std::nullopt;
        }
    }
    std::string_view rest = uri.substr(SCHEME.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    // A query or fragment is no part of a file's path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // The bounds are checked before each digit is read, so an escape cut off at the end,
            // as in "/a%4", rejects the URI. In "%41" the digits give 4 * 16 + 1 = 65, the letter
            // A.
            const int hi = i + 1 < rest.size() ? hex_digit(rest[i + 1]) : -1;
            const int lo = i + 2 < rest.size() ? hex_digit(rest[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // "%00" decodes to a zero byte, at which a C file call would end the path early.
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

} // namespace uri_list_detail

std::vector<DroppedFile> files_of_uri_list(std::string_view text) {
    std::vector<DroppedFile> files;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        DroppedFile file;
        if (auto path = uri_list_detail::local_path(line)) {
            // A slash is found in every case, since local_path only returns paths that begin with
            // one. "/music/a.mid" gives the name "a.mid"; a path ending in a slash gives an empty
            // name.
            const std::size_t slash = path->find_last_of('/');
            file.name = path->substr(slash + 1);
            file.path = std::move(*path);
        }
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace kestro_core::toolkit
