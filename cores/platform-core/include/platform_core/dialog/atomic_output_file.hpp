#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// Writes an output file so that its target is either left as it was or replaced in one
// step by the complete new content: the bytes go to a temporary file beside the target, which
// is synced and then renamed onto the target. Where the file system allows it the temporary
// file has no name while it is written (a killed program leaves nothing behind) and takes a
// ".output-XXXXXX.part" name only for the moment before the rename; elsewhere it has that
// name from the start.
namespace platform_core::dialog {

using IoResult = std::expected<void, std::error_code>;

// How the temporary file is made.
enum class TemporaryFile {
    // Unnamed until the commit where the file system allows it, named otherwise.
    UnnamedWhereSupported,
    // Named from the start: what a file system without unnamed files gets.
    Named,
};

class AtomicOutputFile {
public:
    // Checks the target, resolves its folder and creates the temporary file there. In
    // replace mode an existing target is replaced on commit; otherwise it is refused. In
    // replace mode a target that is a symbolic link stays one: the file it points to (even
    // one that does not exist yet) is written, through a temporary file beside that file,
    // and a replaced file keeps its permission bits (and its owner where the process may
    // set it). A link is followed only where the system's protection of shared folders
    // would follow it on opening (see `follow_links`), and only a regular file (or a name not
    // taken yet) is ever replaced: a folder, device, FIFO or socket is refused.
    static std::expected<AtomicOutputFile, std::error_code>
    create(const std::filesystem::path& target, bool replace,
           TemporaryFile kind = TemporaryFile::UnnamedWhereSupported);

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
    // A path through which the temporary file can be opened and written (for writers that
    // take a path): its name, or for an unnamed file the process's own link to it.
    const std::filesystem::path& temporary_path() const { return temporary_; }
    // Whether the temporary file has no name in the folder while it is written.
    bool unnamed() const { return unnamed_; }

private:
    AtomicOutputFile(std::filesystem::path target, std::filesystem::path temporary, int fd,
                     bool replace, bool unnamed);
    void discard() noexcept;
    // Gives the unnamed temporary file its ".part" name beside the target.
    IoResult link_unnamed();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    // The temporary file's name in the folder, removed unless the commit moved it.
    std::filesystem::path named_;
    int fd_ = -1;
    bool replace_ = true;
    bool unnamed_ = false;
};

// In replace mode: a folder, anything else that is not a regular file (a device, FIFO or
// socket) and a file without any write permission are refused; a missing target is fine.
// Without replace: any existing name (a link included) is refused.
IoResult check_target(const std::filesystem::path& target, bool replace);
// The path a chain of symbolic links ends at (a missing path ends it), each relative link
// taken from the folder of the link; ELOOP after 40 links. A link in a sticky folder that
// anyone may write to (a shared temporary folder) is followed only when it belongs to this
// process's user or to the folder's owner, as the system protects opening such a link;
// another one is refused with `foreign_link()`.
std::expected<std::filesystem::path, std::error_code>
follow_links(const std::filesystem::path& target);
// The target's folder, canonicalised, joined with the target's file name. Links on the way
// to the folder are followed under the same rule as `follow_links`.
std::expected<std::filesystem::path, std::error_code>
absolute_target(const std::filesystem::path& target);

// The error of running out of fresh temporary names.
std::error_code too_many_temporary_files();
// The error of a link in a shared sticky folder that belongs to another user.
std::error_code foreign_link();
// The error of a target that exists and is neither a regular file nor a folder.
std::error_code not_a_regular_file();

} // namespace platform_core::dialog
