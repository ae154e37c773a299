/*
 * Writes new content to a temporary file in the target's own folder and puts it in the target's
 * place only at commit, so the target is untouched while the content is written. Creation follows
 * links, checks the target and opens an unnamed file or, failing that, a randomly named one.
 * Writes go to that descriptor; commit then flushes, checks the target again, names an unnamed
 * file, closes and renames. Until the rename succeeds, the object owns the descriptor and the
 * temporary name, and dropping it removes both. System failures are returned as error codes taken
 * from errno.
 */
#include "platform_core/dialog/atomic_output_file.hpp"

#include <array>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform_core::dialog {
namespace fs = std::filesystem;

namespace {

// Keeps failures without an errno value apart from system errors: code 2 here is WRITE_ZERO, while
// 2 in the generic category is ENOENT.
class OutputErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "output file"; }
    std::string message(int code) const override {
        switch (code) {
        case WRITE_ZERO:
            return "failed to write whole buffer";
        case FOREIGN_LINK:
            return "a link in a shared folder that belongs to another user is not followed";
        case NOT_A_FILE:
            return "the target is not a regular file";
        // Covers TOO_MANY_TEMPORARIES and any unknown code, so a new constant needs its own case
        // above.
        default:
            return "too many temporary files exist";
        }
    }
    // Codes start at 1 because a std::error_code with value 0 tests as success.
    static constexpr int TOO_MANY_TEMPORARIES = 1;
    static constexpr int WRITE_ZERO = 2;
    static constexpr int FOREIGN_LINK = 3;
    static constexpr int NOT_A_FILE = 4;
};

// Call it straight after the failed system call: a later close() or unlink() may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Bounds both loops that draw temporary names; only a name that is already taken uses up a try.
constexpr int TEMPORARY_NAME_TRIES = 65536;
// As many links as the system itself follows before it gives up (ELOOP).
constexpr int LINK_HOPS = 40;

// The process's own link to an open file, usable with open() and linkat().
fs::path descriptor_path(int fd) {
    // Descriptor 7 gives "/proc/self/fd/7". The path is usable only while that descriptor stays
    // open in this process.
    return fs::path("/proc/self/fd") / std::to_string(fd);
}

// Whether a link in `folder` that belongs to `owner` is followed: not in a sticky folder
// anyone may write to, unless the link is the user's own or the folder owner's.
bool may_follow(const struct stat& folder, uid_t owner) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    // In a folder of mode 1777 owned by user 0, a process running as user 1000 follows links owned
    // by 1000 or 0 but refuses one owned by 1001. Without both the sticky and the world-write bit,
    // the owner does not matter.
    return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

// The folder's path without links, "." or "..", each link on the way followed only where
// `may_follow` allows it; as the system resolves a path, with ELOOP after 40 links.
std::expected<fs::path, std::error_code> resolve_folder(const fs::path& folder) {
    std::error_code error;
    const fs::path start = fs::absolute(folder, error);
    if (error) {
        return std::unexpected(error);
    }
    // Holds the parts still to be walked. The first element of the absolute path is its root,
    // which `resolved` already starts with, so it is skipped.
    std::deque<fs::path> pending(std::next(start.begin()), start.end());
    fs::path resolved = start.root_path();
    int hops = 0;
    while (!pending.empty()) {
        // The part must be moved out before pop_front() destroys the element.
        const fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Dropping the last part is right only because `resolved` contains no links. At the
            // root, parent_path() gives the root again, so ".." cannot climb above it.
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path next = resolved / part;
        struct stat status {};
        if (::lstat(next.c_str(), &status) != 0) {
            return std::unexpected(last_error());
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        // Counts links over the whole walk, not per part, so links that point at each other end
        // here: the 40th is followed, the 41st fails.
        if (++hops > LINK_HOPS) {
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        struct stat folder_status {};
        // `resolved` is still the folder that holds the link, and its mode and owner decide
        // whether the link may be followed.
        if (::stat(resolved.c_str(), &folder_status) != 0) {
            return std::unexpected(last_error());
        }
        if (!may_follow(folder_status, status.st_uid)) {
            return std::unexpected(foreign_link());
        }
        const fs::path link = fs::read_symlink(next, error);
        if (error) {
            return std::unexpected(error);
        }
        // A relative link continues from the folder that holds it, so `resolved` changes only for
        // an absolute one.
        if (link.is_absolute()) {
            resolved = link.root_path();
        }
        const fs::path rest = link.relative_path();
        // The link's parts go in front of what is left, so they are walked and checked like the
        // others. With /a/b linking to "../c", the path /a/b/d leaves "..", "c", "d" to walk from
        // /a and ends as /c/d.
        pending.insert(pending.begin(), rest.begin(), rest.end());
    }
    return resolved;
}

std::string random_suffix(std::mt19937_64& generator) {
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The bounds are inclusive, hence the minus one: 62 characters give indexes 0 to 61.
    std::uniform_int_distribution<size_t> pick(0, ALPHABET.size() - 1);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = ALPHABET[pick(generator)];
    }
    return suffix;
}

// Moves `from` onto `to`; without replace, fails when `to` exists.
int rename_into_place(const fs::path& from, const fs::path& to, bool replace) {
    if (replace) {
        return ::rename(from.c_str(), to.c_str());
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Other errors, among them EEXIST for a taken name, are final. Only a refused flag or an
    // absent system call leads to the hard link.
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // The file system cannot rename without replacing: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    ::unlink(from.c_str());
    return 0;
}

// Error categories compare by address, so all codes must share this one object to compare equal.
const OutputErrorCategory& output_category() {
    static const OutputErrorCategory category;
    return category;
}

fs::path temporary_name(const fs::path& folder, std::mt19937_64& generator) {
    return folder / (".output-" + random_suffix(generator) + ".part");
}

std::error_code write_zero() {
    return {OutputErrorCategory::WRITE_ZERO, output_category()};
}

} // namespace

std::error_code too_many_temporary_files() {
    return {OutputErrorCategory::TOO_MANY_TEMPORARIES, output_category()};
}

std::error_code foreign_link() {
    return {OutputErrorCategory::FOREIGN_LINK, output_category()};
}

std::error_code not_a_regular_file() {
    return {OutputErrorCategory::NOT_A_FILE, output_category()};
}

// Runs both at creation and again in commit(). With replace, the target may be absent or a regular
// file with some write bit; without it, no entry of that name may exist.
IoResult check_target(const fs::path& target, bool replace) {
    struct stat status {};
    if (replace) {
        if (::stat(target.c_str(), &status) != 0) {
            // A missing target is fine. A missing folder also lands here and is reported by the
            // steps that resolve or open the folder.
            if (errno == ENOENT || errno == ENOTDIR) {
                return {};
            }
            return std::unexpected(last_error());
        }
        if (S_ISDIR(status.st_mode)) {
            return std::unexpected(std::make_error_code(std::errc::is_a_directory));
        }
        if (!S_ISREG(status.st_mode)) {
            // A device, FIFO or socket is never replaced by a file.
            return std::unexpected(not_a_regular_file());
        }
        // Renaming needs write permission on the folder only, so a read-only file would be
        // replaced without this test: mode 0444 is refused, 0644 passes.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        }
        return {};
    }
    // lstat() looks at the name itself, so even a link that points nowhere counts as existing.
    if (::lstat(target.c_str(), &status) == 0) {
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return {};
    }
    return std::unexpected(last_error());
}

// Resolves the folder but leaves the last part as given. The result is absolute, so a later change
// of working directory does not move the target. A path ending in a slash has no file name and is
// refused.
std::expected<fs::path, std::error_code> absolute_target(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    auto canonical = resolve_folder(folder);
    if (!canonical) {
        return std::unexpected(canonical.error());
    }
    return *canonical / name;
}

// Follows links at the target's own name; links in its folders are left to absolute_target().
std::expected<fs::path, std::error_code> follow_links(const fs::path& target) {
    fs::path current = target;
    for (int hop = 0; hop < LINK_HOPS; ++hop) {
        struct stat status {};
        // A name that cannot be examined is returned as it is, so a link to a missing file leads
        // to creating that file.
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        fs::path folder = current.parent_path();
        struct stat folder_status {};
        if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) != 0) {
            return std::unexpected(last_error());
        }
        if (!may_follow(folder_status, status.st_uid)) {
            return std::unexpected(foreign_link());
        }
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) {
            return std::unexpected(error);
        }
        // A relative link counts from the folder holding it: "out/a" linking to "../b" becomes
        // "out/../b", which absolute_target() later tidies.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::expected<AtomicOutputFile, std::error_code>
AtomicOutputFile::create(const fs::path& target, bool replace, TemporaryFile kind) {
    // A link is kept: what it points to is replaced, beside itself.
    fs::path destination = target;
    if (replace) {
        auto followed = follow_links(target);
        if (!followed) {
            return std::unexpected(followed.error());
        }
        destination = std::move(*followed);
    }
    if (IoResult checked = check_target(destination, replace); !checked) {
        return std::unexpected(checked.error());
    }
    const auto absolute = absolute_target(destination);
    if (!absolute) {
        return std::unexpected(absolute.error());
    }
    // A replaced file keeps who may read and write it (and, where allowed, its owner).
    struct stat existing {};
    // `existing` is filled only when this is true; keep_mode relies on that.
    const bool replaces_file =
        replace && ::stat(absolute->c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A replacement starts private to its owner, so nobody else can open it before keep_mode
    // copies the old permissions. A new file gets the usual 0666 cut by the umask, for example
    // 0644 under 022.
    const mode_t mode = replaces_file ? 0600 : 0666;
    const auto keep_mode = [&](int fd) -> IoResult {
        if (!replaces_file) {
            return {};
        }
        if (::fchmod(fd, existing.st_mode & 0777) != 0) {
            return std::unexpected(last_error());
        }
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only a privileged process may give a file away; the bits still hold.
        }
        return {};
    };
    const fs::path folder = absolute->parent_path();
    if (kind == TemporaryFile::UnnamedWhereSupported) {
        // An unnamed file needs the process's own link to it to be given a name later; a
        // file system that refuses unnamed files (or a system without that link) gets the
        // named scheme below.
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            fs::path own_link = descriptor_path(fd);
            if (::access(own_link.c_str(), F_OK) == 0) {
                // From here the object owns the descriptor, so the error return below closes it
                // through the destructor.
                AtomicOutputFile file(*absolute, std::move(own_link), fd, replace, true);
                if (IoResult kept = keep_mode(fd); !kept) {
                    return std::unexpected(kept.error());
                }
                return file;
            }
            ::close(fd);
        }
    }
    std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        const fs::path temporary = temporary_name(folder, generator);
        // O_EXCL makes an existing name, even a link, fail with EEXIST, so the file opened is
        // always a new one.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            AtomicOutputFile file(*absolute, temporary, fd, replace, false);
            if (IoResult kept = keep_mode(fd); !kept) {
                return std::unexpected(kept.error());
            }
            return file;
        }
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    return std::unexpected(too_many_temporary_files());
}

// `named_` copies the member `temporary_`, not the moved-from parameter, so `temporary_` has to be
// initialised first. An empty `named_` means there is no directory entry to remove.
AtomicOutputFile::AtomicOutputFile(fs::path target, fs::path temporary, int fd, bool replace,
                                   bool unnamed)
    : target_(std::move(target)), temporary_(std::move(temporary)),
      named_(unnamed ? fs::path() : temporary_), fd_(fd), replace_(replace), unnamed_(unnamed) {}

AtomicOutputFile::AtomicOutputFile(AtomicOutputFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      named_(std::move(other.named_)), fd_(std::exchange(other.fd_, -1)), replace_(other.replace_),
      unnamed_(other.unnamed_) {
    // A moved-from path has no guaranteed value; a name left here would let the source's
    // destructor delete the file that now belongs to this object.
    other.temporary_.clear();
    other.named_.clear();
}

AtomicOutputFile& AtomicOutputFile::operator=(AtomicOutputFile&& other) noexcept {
    if (this != &other) {
        // Removes this object's own unfinished file before its descriptor and name are
        // overwritten. The self-assignment test keeps that from destroying the file being moved.
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
        named_ = std::move(other.named_);
        other.named_.clear();
        fd_ = std::exchange(other.fd_, -1);
        replace_ = other.replace_;
        unnamed_ = other.unnamed_;
    }
    return *this;
}

AtomicOutputFile::~AtomicOutputFile() {
    discard();
}

// Can run repeatedly: each resource is marked as gone once released, so after a commit or a move
// nothing is left to do.
void AtomicOutputFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // An unnamed file that was never given a name goes with its descriptor.
    if (!named_.empty()) {
        ::unlink(named_.c_str());
        named_.clear();
    }
    temporary_.clear();
}

IoResult AtomicOutputFile::link_unnamed() {
    // The descriptor must still be open, which is why commit() calls this before closing it.
    const fs::path own_link = descriptor_path(fd_);
    std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        fs::path name = temporary_name(target_.parent_path(), generator);
        // The path under /proc is itself a link; AT_SYMLINK_FOLLOW makes linkat() name the open
        // file behind it.
        if (::linkat(AT_FDCWD, own_link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named_ = std::move(name);
            return {};
        }
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    return std::unexpected(too_many_temporary_files());
}

// Returns success only when all bytes are accepted. After a failure the descriptor stays open and
// the file keeps what was written so far; dropping the object discards it.
IoResult AtomicOutputFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (written == 0) {
            // A write that accepts nothing would loop for ever.
            return std::unexpected(write_zero());
        }
        // The system may accept fewer bytes than offered: if it takes 4 of 10, the next round
        // offers the remaining 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

IoResult AtomicOutputFile::commit() {
    if (fd_ < 0) {
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    }
    // The content has to reach the disk before the rename, or a crash could leave the target name
    // on an incomplete file.
    if (::fsync(fd_) != 0) {
        // The code is saved first because discard() makes system calls that can change errno.
        const std::error_code error = last_error();
        discard();
        return std::unexpected(error);
    }
    // The target may have changed while the content was written.
    if (IoResult checked = check_target(target_, replace_); !checked) {
        discard();
        return checked;
    }
    if (unnamed_) {
        if (IoResult linked = link_unnamed(); !linked) {
            discard();
            return linked;
        }
    }
    // The descriptor is given up before the result is known, so discard() cannot close the same
    // number twice.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) {
        const std::error_code error = last_error();
        discard();
        return std::unexpected(error);
    }
    // Both names are in the same folder, so the rename does not cross file systems.
    if (rename_into_place(named_, target_, replace_) != 0) {
        const std::error_code error = last_error();
        discard();
        return std::unexpected(error);
    }
    // The temporary name is no longer this object's, so the destructor must not unlink it.
    named_.clear();
    temporary_.clear();
    // Make the rename itself durable; the content is in place whatever this says.
    const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace platform_core::dialog
