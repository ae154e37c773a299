#include "platform_core/dialog/atomic_output_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace atomic_output_file_test {

using platform_core::dialog::AtomicOutputFile;
namespace fs = std::filesystem;

namespace {

class AtomicOutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
};

} // namespace

TEST_F(AtomicOutputFileTest, CommitLeavesOnlyTheCompleteTarget) {
    const fs::path target = folder / "score.mid";
    write(target, "old");
    auto file = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(file) << file.error().message();
    const std::string temporary = file->temporary_path().filename().string();
    EXPECT_EQ(temporary.rfind(".output-", 0), 0u);
    EXPECT_EQ(temporary.size(), std::string(".output-123456.part").size());
    EXPECT_TRUE(temporary.ends_with(".part"));
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("content"));
    EXPECT_EQ(read(target), "old"); // nothing shows before the commit
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read(target), "new content");
    EXPECT_EQ(names(), std::set<std::string>{"score.mid"});
}

TEST_F(AtomicOutputFileTest, DropWithoutCommitLeavesTheOldTarget) {
    const fs::path target = folder / "score.musicxml";
    write(target, "kept");
    {
        auto file = AtomicOutputFile::create(target, true);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("discarded"));
    }
    EXPECT_EQ(read(target), "kept");
    EXPECT_EQ(names(), std::set<std::string>{"score.musicxml"});
}

TEST_F(AtomicOutputFileTest, RefusedTargetsCreateNothing) {
    fs::create_directory(folder / "a-folder");
    const fs::path read_only = folder / "locked.mid";
    write(read_only, "locked");
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path existing = folder / "existing.mid";
    write(existing, "there");

    struct Case {
        fs::path target;
        bool replace;
        std::errc expected;
    };
    const Case cases[] = {
        {folder / "a-folder", true, std::errc::is_a_directory},
        {read_only, true, std::errc::permission_denied},
        {existing, false, std::errc::file_exists},
        {folder / "missing" / "score.mid", true, std::errc::no_such_file_or_directory},
        {folder / "..", true, std::errc::is_a_directory},
        {folder / "gone" / "..", true, std::errc::invalid_argument},
    };
    const std::set<std::string> before = names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        const auto file = AtomicOutputFile::create(c.target, c.replace);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), std::make_error_code(c.expected));
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read(read_only), "locked");
}

TEST_F(AtomicOutputFileTest, TargetChangedWhileWritingFailsAtCommit) {
    const fs::path target = folder / "score.mid";
    auto no_clobber = AtomicOutputFile::create(target, false);
    ASSERT_TRUE(no_clobber);
    ASSERT_TRUE(no_clobber->write("mine"));
    write(target, "someone else's");
    const auto refused = no_clobber->commit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(read(target), "someone else's");
    EXPECT_EQ(names(), std::set<std::string>{"score.mid"});

    auto replacing = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(replacing);
    fs::remove(target);
    fs::create_directory(target); // the target became a folder
    const auto failed = replacing->commit();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(names(), std::set<std::string>{"score.mid"});
}

TEST_F(AtomicOutputFileTest, ConcurrentSavesUseDifferentTemporaryNames) {
    const fs::path target = folder / "score.wav";
    auto first = AtomicOutputFile::create(target, true);
    auto second = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->temporary_path(), second->temporary_path());
    EXPECT_EQ(first->target(), fs::canonical(folder) / "score.wav");
    ASSERT_TRUE(first->write("one"));
    ASSERT_TRUE(second->write("two"));
    ASSERT_TRUE(first->commit());
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(read(target), "two");
    EXPECT_EQ(names(), std::set<std::string>{"score.wav"});
}

TEST_F(AtomicOutputFileTest, SavingThroughALinkWritesTheFileItPointsToAndKeepsTheLink) {
    fs::create_directory(folder / "scores");
    fs::create_directory(folder / "links");
    struct Case {
        const char* name;
        fs::path link;
        fs::path link_target; // as stored in the link
        fs::path file;        // the file that must get the new content
    };
    const std::vector<Case> cases{
        {"an absolute link", folder / "links" / "absolute.musicxml",
         folder / "scores" / "a.musicxml", folder / "scores" / "a.musicxml"},
        {"a link relative to its folder", folder / "links" / "relative.musicxml",
         fs::path("..") / "scores" / "b.musicxml", folder / "scores" / "b.musicxml"},
        {"a link to a link", folder / "links" / "twice.musicxml",
         folder / "links" / "absolute.musicxml", folder / "scores" / "a.musicxml"},
        {"a link to a file not made yet", folder / "links" / "dangling.musicxml",
         folder / "scores" / "new.musicxml", folder / "scores" / "new.musicxml"},
    };
    write(folder / "scores" / "a.musicxml", "old a");
    write(folder / "scores" / "b.musicxml", "old b");
    for (const Case& c : cases) {
        fs::create_symlink(c.link_target, c.link);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = AtomicOutputFile::create(c.link, true);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(file->temporary_path().parent_path(), fs::canonical(folder / "scores"));
        ASSERT_TRUE(file->write(std::string("new through ") + c.name));
        ASSERT_TRUE(file->commit());
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.link_target);
        EXPECT_EQ(read(c.file), std::string("new through ") + c.name);
    }
    // No temporary file is left anywhere.
    for (const fs::path& sub : {folder / "scores", folder / "links"}) {
        for (const auto& entry : fs::directory_iterator(sub)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".output-")) << entry.path();
        }
    }
    // A loop of links is refused and creates nothing.
    fs::create_symlink(folder / "links" / "loop-b", folder / "links" / "loop-a");
    fs::create_symlink(folder / "links" / "loop-a", folder / "links" / "loop-b");
    const auto loop = AtomicOutputFile::create(folder / "links" / "loop-a", true);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

TEST_F(AtomicOutputFileTest, AReplacedFileKeepsItsPermissionBits) {
    struct Case {
        const char* name;
        fs::perms before;
    };
    const std::vector<Case> cases{
        {"private", fs::perms::owner_read | fs::perms::owner_write},
        {"group readable", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"executable", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / (std::string(c.name) + ".musicxml");
        write(target, "old");
        fs::permissions(target, c.before, fs::perm_options::replace);
        auto file = AtomicOutputFile::create(target, true);
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(file->write("new"));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(fs::status(target).permissions(), c.before);
    }
    // A new file takes the usual bits of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto fresh = AtomicOutputFile::create(folder / "fresh.mid", true);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->commit());
    EXPECT_EQ(static_cast<mode_t>(fs::status(folder / "fresh.mid").permissions()), 0666 & ~mask);
}

} // namespace atomic_output_file_test
