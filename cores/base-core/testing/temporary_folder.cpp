/*
 * Owns a uniquely named folder for the life of one object, and offers small helpers to write and
 * read whole files.
 */
#include "base_core/testing/temporary_folder.hpp"

#include "base_core/check.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace base_core::testing {

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable string, and
    // `pattern` holds the real name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Errors are swallowed, because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryFolder::write(const std::filesystem::path& name,
                                             std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps the bytes unchanged. The temporary stream closes here, so the file is
    // complete when its path is returned.
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace base_core::testing
