#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// Writes an output file so that its target is either left as it was or replaced in one
// step by the complete new content: the bytes go to a temporary ".output-XXXXXX.part" file
// beside the target, which is synced and then renamed onto the target.
namespace platform_core::dialog {

using IoResult = std::expected<void, std::error_code>;

class AtomicOutputFile {
public:
    // Checks the target, resolves its folder and creates the temporary file there. In
    // replace mode an existing target is replaced on commit; otherwise it is refused. In
    // replace mode a target that is a symbolic link stays one: the file it points to (even
    // one that does not exist yet) is written, through a temporary file beside that file,
    // and a replaced file keeps its permission bits (and its owner where the process may
    // set it).
    static std::expected<AtomicOutputFile, std::error_code>
    create(const std::filesystem::path& target, bool replace);

    AtomicOutputFile(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile& operator=(AtomicOutputFile&& other) noexcept;
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
    // Without a commit, closes and deletes the temporary file; the target is untouched.
    ~AtomicOutputFile();

    // Appends bytes to the temporary file.
    IoResult write(std::string_view bytes);
    // Makes the content durable and puts it in place of the target. The file is spent
    // afterwards, whatever the outcome; on failure the temporary file is gone.
    IoResult commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary_path() const { return temporary_; }

private:
    AtomicOutputFile(std::filesystem::path target, std::filesystem::path temporary, int fd,
                     bool replace);
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool replace_ = true;
};

// In replace mode: a folder or a file without any write permission is refused; a missing
// target is fine. Without replace: any existing name (a link included) is refused.
IoResult check_target(const std::filesystem::path& target, bool replace);
// The path a chain of symbolic links ends at (a missing path ends it), each relative link
// taken from the folder of the link; ELOOP after 40 links.
std::expected<std::filesystem::path, std::error_code>
follow_links(const std::filesystem::path& target);
// The target's folder, canonicalised, joined with the target's file name.
std::expected<std::filesystem::path, std::error_code>
absolute_target(const std::filesystem::path& target);

// The error of running out of fresh temporary names.
std::error_code too_many_temporary_files();

} // namespace platform_core::dialog
