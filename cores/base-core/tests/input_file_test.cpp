/*
 * Runs `read_input` on real files and checks what it refuses, with which error, and what bytes it
 * returns. Each test builds its inputs in its own `TemporaryFolder`, and `sparse_file` supplies
 * the large ones without writing their data. The first test walks a table that pairs a path and a
 * limit with a check on the result; the second looks at the size and limit the error carries.
 */
#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace input_file_test {

namespace {

using base_core::input_file::InputFileError;
using base_core::input_file::read_input;
using base_core::testing::TemporaryFolder;

// A file of `size` bytes that takes no room on disk: a hole.
std::filesystem::path sparse_file(const TemporaryFolder& folder, const char* name, off_t size) {
    const std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // The file is empty after `O_TRUNC`, so this extends it with a hole that reads back as zero
    // bytes.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

} // namespace

TEST(InputFile, RefusesWhatIsNoRegularFileAndWhatIsTooLargeWithoutWaiting) {
    TemporaryFolder folder;
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait forever
    // and hang the test.
    const std::filesystem::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, folder / "link-to-pipe");
    std::filesystem::create_directory(folder / "folder");
    const std::filesystem::path text = folder.write("score.xml", "<score-partwise/>");
    std::filesystem::create_symlink(text, folder / "link-to-score");

    struct Case {
        const char* name;
        std::filesystem::path path;
        uint64_t limit;
        std::function<void(const std::expected<std::vector<uint8_t>, InputFileError>&)> check;
    };
    // The assertion leaves only this lambda, and it must come first: `error()` may be called only
    // on a result without a value.
    const auto refused = [](InputFileError::Kind kind, const char* message) {
        return [kind, message](const auto& read) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, kind);
            EXPECT_EQ(read.error().message(), message);
        };
    };
    // `wanted` carries its length, so four zero bytes compare as four; a C string would end at the
    // first.
    const auto holds = [](std::string wanted) {
        return [wanted](const auto& read) {
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(std::string(read->begin(), read->end()), wanted);
        };
    };
    // The limit itself is allowed: 4 bytes pass a limit of 4 and 0 bytes a limit of 0, while 2 x
    // 1048576 + 1 = 2097153 bytes are refused. Links are judged by what they lead to.
    const std::vector<Case> cases{
        {"a FIFO without a writer", fifo, 1024,
         refused(InputFileError::NotRegular, "not a regular file")},
        {"a link to a FIFO", folder / "link-to-pipe", 1024,
         refused(InputFileError::NotRegular, "not a regular file")},
        {"a device that never ends", "/dev/zero", 1024,
         refused(InputFileError::NotRegular, "not a regular file")},
        {"a folder", folder / "folder", 1024,
         refused(InputFileError::NotRegular, "Is a directory")},
        {"a missing file", folder / "missing", 1024,
         refused(InputFileError::System, "No such file or directory")},
        {"a file one byte above the limit", sparse_file(folder, "big", 2 * 1048576 + 1),
         2 * 1048576, refused(InputFileError::TooLarge, "2097153 bytes, above the limit of 2 MB")},
        {"a file exactly at the limit", sparse_file(folder, "edge", 4), 4,
         holds(std::string(4, '\0'))},
        {"an empty file", folder.write("empty", ""), 0, holds("")},
        {"a regular file", text, 1024, holds("<score-partwise/>")},
        {"a link to a regular file", folder / "link-to-score", 1024, holds("<score-partwise/>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read_input(c.path, c.limit));
    }
}

TEST(InputFile, ASixGigabyteFileIsRefusedBeforeAnyByteIsRead) {
    TemporaryFolder folder;
    // 6 x 2^30 is 6442450944 bytes, more than 32 bits hold; the shift is done in `off_t` because
    // it would overflow an `int`.
    const auto path = sparse_file(folder, "huge.pdf", off_t{6} << 30);
    const auto read = read_input(path, base_core::input_limits::PAGE_FILE_BYTES);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, InputFileError::TooLarge);
    EXPECT_EQ(read.error().size, uint64_t{6} << 30);
    EXPECT_EQ(read.error().limit, base_core::input_limits::PAGE_FILE_BYTES);
}

} // namespace input_file_test
