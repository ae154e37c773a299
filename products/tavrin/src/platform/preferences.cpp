#include "platform/preferences.hpp"

#include "score_core/musicxml/utf8.hpp"

#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrin::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view KEY = "appearance";

struct Word {
    std::string_view text;
    Appearance appearance;
};
constexpr std::array<Word, 3> WORDS{{
    {"system", Appearance::System},
    {"light", Appearance::Light},
    {"dark", Appearance::Dark},
}};

std::string_view word_of(Appearance appearance) {
    for (const Word& word : WORDS) {
        if (word.appearance == appearance) {
            return word.text;
        }
    }
    return "dark";
}

// The whole content of a regular file within the preferences' size limit; none when it
// cannot be opened or read. Other kinds of file (a folder, a pipe) are not read: opening
// does not wait for a pipe's writer.
std::optional<std::string> read_regular_file(const fs::path& path) {
    const auto bytes =
        base_core::input_file::read_input(path, base_core::input_limits::PREFERENCES_BYTES);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

// Writes all of `text` over the file's old content, through a link if the path is one.
// Returns 0 or the errno of the failure.
int write_whole_file(const fs::path& path, std::string_view text) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int failure = 0;
    for (size_t done = 0; done < text.size() && failure == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            failure = EIO;
        } else if (errno != EINTR) {
            failure = errno;
        }
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) {
        failure = errno;
    }
    return failure;
}

} // namespace

std::optional<fs::path> preferences_path(const UserEnvironment& environment) {
    const auto folder = app_data_folder(AppIdentity::current(), environment);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "preferences.txt";
}

Appearance load_preferences(const std::optional<fs::path>& location) {
    if (!location) {
        return Appearance::Dark;
    }
    const std::optional<std::string> text = read_regular_file(*location);
    if (!text || !score_core::musicxml::is_utf8(*text)) {
        return Appearance::Dark;
    }
    return parse_preferences(*text);
}

Appearance parse_preferences(std::string_view text) {
    Appearance result = Appearance::Dark;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // A carriage return before the line feed is white space and goes with the trim.
        if (base_core::trim_unicode_white_space(line.substr(0, equals)) != KEY) {
            continue;
        }
        const std::string_view value = base_core::trim_unicode_white_space(line.substr(equals + 1));
        for (const Word& word : WORDS) {
            if (value == word.text) {
                result = word.appearance;
            }
        }
    }
    return result;
}

bool save_preferences(Appearance appearance, const fs::path& path) {
    if (const fs::path folder = path.parent_path(); !folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return false;
        }
    }
    const std::string text = std::string(KEY) + "=" + std::string(word_of(appearance)) + "\n";
    if (const int failure = write_whole_file(path, text); failure != 0) {
        std::cerr << "tavrin: the settings were not saved: " +
                         std::generic_category().message(failure) + "\n";
        return false;
    }
    return true;
}

} // namespace tavrin::platform
