#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base_core::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// value goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "tavrin-test");
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

    // Writes `bytes` to the file `name` inside the folder (its folders made) and returns its path.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace base_core::testing
