/*
 * Checks that saving through AtomicOutputFile replaces a target as a whole or leaves it alone, and
 * that no temporary file stays after a commit, a refusal or a drop. The tests follow one path:
 * create for a target, write pieces, then commit or let the object go, and compare the target's
 * content and the names in its folder. The fixture gives each test a new folder, so an exact set
 * of names exposes a stray file. Refusals are tested both at create and at commit, since the
 * target can change in between. Cases that need other users' files or device nodes skip when the
 * process lacks the privilege.
 */
#include "platform_core/dialog/atomic_output_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace atomic_output_file_test {

using platform_core::dialog::AtomicOutputFile;
using platform_core::dialog::TemporaryFile;
namespace fs = std::filesystem;

namespace {

class AtomicOutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so it needs this writable string and not a
        // temporary path.
        std::string pattern = (fs::temp_directory_path() / "tavrin-atomic-XXXXXX").string();
        // folder is set only after this succeeds; a fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Lists hidden names too, so a leftover ".output-" file shows up. It does not look into
    // subfolders.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    // A file that cannot be opened reads as "", just like an empty one, so the tests compare
    // against text that is not empty.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Truncates and rewrites an existing file in place, which keeps its permission bits. The
    // temporary stream closes at the end of the statement, so the text is on file when this
    // returns.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
};

} // namespace

// Asks for the named kind, because an unnamed file would have no directory entry whose name could
// be checked.
TEST_F(AtomicOutputFileTest, CommitLeavesOnlyTheCompleteTarget) {
    const fs::path target = folder / "score.mid";
    write(target, "old");
    auto file = AtomicOutputFile::create(target, true, TemporaryFile::Named);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file->unnamed());
    const std::string temporary = file->temporary_path().filename().string();
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(temporary.rfind(".output-", 0), 0u);
    // 8 characters of prefix, 6 that vary and 5 of suffix make 19; the digits only stand for the
    // length of the varying part.
    EXPECT_EQ(temporary.size(), std::string(".output-123456.part").size());
    EXPECT_TRUE(temporary.ends_with(".part"));
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("content"));
    EXPECT_EQ(read(target), "old"); // nothing shows before the commit
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read(target), "new content");
    // Comparing the whole set proves two things at once: the target is there and the temporary
    // name is gone.
    EXPECT_EQ(names(), std::set<std::string>{"score.mid"});
}

// Creates the file without naming a kind and requires that it comes out unnamed. On a file system
// that cannot do this the test fails rather than skips.
TEST_F(AtomicOutputFileTest, AnUnnamedTemporaryFileShowsNoNameWhileItIsWritten) {
    const fs::path target = folder / "score.musicxml";
    write(target, "old");
    auto file = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->unnamed()) << "this folder's file system should allow unnamed files";
    for (const char* chunk : {"<score>", "<part/>", "</score>"}) {
        ASSERT_TRUE(file->write(chunk));
        // Checked after each chunk, so a name that appears only once data is written would be
        // caught too.
        EXPECT_EQ(names(), std::set<std::string>{"score.musicxml"}) << "after " << chunk;
    }
    // A writer that opens the temporary file by its path (as the audio export does) writes
    // the same file.
    {
        // Append mode matters: a plain output stream would truncate the file and lose the three
        // chunks. The stream closes with this block, so its line feed is flushed before the
        // commit.
        std::ofstream by_path(file->temporary_path(), std::ios::binary | std::ios::app);
        ASSERT_TRUE(by_path.is_open());
        by_path << "\n";
    }
    EXPECT_EQ(names(), std::set<std::string>{"score.musicxml"});
    EXPECT_EQ(read(target), "old");
    ASSERT_TRUE(file->commit());
    // The line feed at the end is the proof that the write by path reached the file that was
    // committed.
    EXPECT_EQ(read(target), "<score><part/></score>\n");
    EXPECT_EQ(names(), std::set<std::string>{"score.musicxml"});
}

// Runs the save in a forked child that kills itself halfway. SIGKILL cannot be caught and runs no
// destructors, so what is left in the folder is what a real kill would leave.
TEST_F(AtomicOutputFileTest, AKilledSaveLeavesNothingBehindWhereFilesCanBeUnnamed) {
    const fs::path target = folder / "score.mid";
    write(target, "old");
    struct Case {
        TemporaryFile kind;
        size_t temporaries_left;
    };
    // The named scheme, kept for file systems without unnamed files, cannot clean up after
    // a kill: that is the difference the unnamed file makes.
    const Case cases[] = {{TemporaryFile::UnnamedWhereSupported, 0}, {TemporaryFile::Named, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == TemporaryFile::Named ? "named" : "unnamed");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto file = AtomicOutputFile::create(target, true, c.kind);
            // The child reaches _exit(1) only when create or write failed. _exit also keeps it
            // from running on into the parent's test code and exit handlers.
            if (file && file->write("half a score")) {
                ::raise(SIGKILL);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tells the intended death from a child that failed early and exited with 1, which would
        // otherwise leave no file and pass for a clean result.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(read(target), "old");
        size_t temporaries = 0;
        for (const std::string& name : names()) {
            // Counts just the names with both the temporary prefix and suffix; the target itself
            // adds 0.
            temporaries += name.starts_with(".output-") && name.ends_with(".part") ? 1 : 0;
        }
        EXPECT_EQ(temporaries, c.temporaries_left);
        // Clears the leftover so the next case starts with the target alone. names() returns a
        // finished set, so removing files does not disturb the loop.
        for (const std::string& name : names()) {
            if (name != "score.mid") {
                fs::remove(folder / name);
            }
        }
    }
}

// Runs one sequence for both kinds: drop, replacing commit, then a commit refused because the name
// was taken. Callers must not be able to tell the kinds apart by their results.
TEST_F(AtomicOutputFileTest, BothKindsOfTemporaryFileCommitDropAndRefuseAlike) {
    for (const TemporaryFile kind : {TemporaryFile::UnnamedWhereSupported, TemporaryFile::Named}) {
        SCOPED_TRACE(kind == TemporaryFile::Named ? "named" : "unnamed");
        const fs::path target = folder / "score.mid";
        write(target, "old");
        // Sets 0600, narrower than a new file usually gets, so the check after the commit shows
        // that the bits were carried over.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        {
            // The object goes at the end of this block without a commit, which must discard the
            // data.
            auto dropped = AtomicOutputFile::create(target, true, kind);
            ASSERT_TRUE(dropped);
            ASSERT_TRUE(dropped->write("dropped"));
        }
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(names(), std::set<std::string>{"score.mid"});

        auto replacing = AtomicOutputFile::create(target, true, kind);
        ASSERT_TRUE(replacing);
        ASSERT_TRUE(replacing->write("new"));
        ASSERT_TRUE(replacing->commit());
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(names(), std::set<std::string>{"score.mid"});

        const fs::path fresh = folder / "fresh.mid";
        // Succeeds because the name is still free. The other file is written afterwards, so the
        // refusal has to come from commit.
        auto no_clobber = AtomicOutputFile::create(fresh, false, kind);
        ASSERT_TRUE(no_clobber);
        ASSERT_TRUE(no_clobber->write("mine"));
        write(fresh, "someone else's");
        const auto refused = no_clobber->commit();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::make_error_code(std::errc::file_exists));
        EXPECT_EQ(read(fresh), "someone else's");
        // no_clobber is still in scope here, so the failed commit itself must have removed the
        // temporary name; its destructor has not run yet.
        EXPECT_EQ(names(), (std::set<std::string>{"fresh.mid", "score.mid"}));
        // The next kind needs this name free again, or its create with replace off would be
        // refused at once.
        fs::remove(fresh);
        fs::remove(target);
    }
}

// Covers a drop with the default kind; the inner block ends the object's life before the folder is
// looked at.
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

// Each target here must be refused by create itself, before any content is written, and with its
// own error code.
TEST_F(AtomicOutputFileTest, RefusedTargetsCreateNothing) {
    fs::create_directory(folder / "a-folder");
    const fs::path read_only = folder / "locked.mid";
    write(read_only, "locked");
    // Replacing a file by rename needs write permission on the folder, not on the file. A
    // read-only target is therefore refused only if create checks for it.
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path existing = folder / "existing.mid";
    write(existing, "there");

    struct Case {
        fs::path target;
        bool replace;
        std::errc expected;
    };
    // Replacing is allowed in each row but the file_exists one, where that flag is what causes the
    // refusal. The two names ending in ".." differ by what lies before them: the test folder
    // exists, so the path is a directory, while "gone" does not, so the path is an invalid
    // argument.
    const Case cases[] = {
        {folder / "a-folder", true, std::errc::is_a_directory},
        {read_only, true, std::errc::permission_denied},
        {existing, false, std::errc::file_exists},
        {folder / "missing" / "score.mid", true, std::errc::no_such_file_or_directory},
        {folder / "..", true, std::errc::is_a_directory},
        {folder / "gone" / "..", true, std::errc::invalid_argument},
    };
    // Taken after the setup and compared after the loop, so any entry added to this folder by any
    // case is seen.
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

// The target passes the check at create and changes before the commit, so commit has to look
// again. One half makes a free name taken, the other turns a file into a folder.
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

    // At this point the target is the other writer's regular file, which may be replaced, so
    // create succeeds.
    auto replacing = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(replacing);
    fs::remove(target);
    fs::create_directory(target); // the target became a folder
    const auto failed = replacing->commit();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::is_a_directory));
    // The remaining entry is the new folder, which bears the target's name; the temporary file
    // must not be beside it.
    EXPECT_EQ(names(), std::set<std::string>{"score.mid"});
}

// Two saves of one target are open together. Sharing a temporary file would mix their content or
// make the second commit fail.
TEST_F(AtomicOutputFileTest, ConcurrentSavesUseDifferentTemporaryNames) {
    const fs::path target = folder / "score.wav";
    auto first = AtomicOutputFile::create(target, true);
    auto second = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->temporary_path(), second->temporary_path());
    // Only the folder is made canonical, because score.wav does not exist yet and fs::canonical
    // fails on a missing path.
    EXPECT_EQ(first->target(), fs::canonical(folder) / "score.wav");
    ASSERT_TRUE(first->write("one"));
    ASSERT_TRUE(second->write("two"));
    ASSERT_TRUE(first->commit());
    ASSERT_TRUE(second->commit());
    // The last commit wins, and its content is whole: "two", with nothing of "one".
    EXPECT_EQ(read(target), "two");
    EXPECT_EQ(names(), std::set<std::string>{"score.wav"});
}

// Saving to a link must write the file at its end. Renaming over the link's own path would replace
// the link with a plain file and leave the real one old.
TEST_F(AtomicOutputFileTest, SavingThroughALinkWritesTheFileItPointsToAndKeepsTheLink) {
    fs::create_directory(folder / "scores");
    fs::create_directory(folder / "links");
    struct Case {
        const char* name;
        fs::path link;
        fs::path link_target; // as stored in the link
        fs::path file;        // the file that must get the new content
    };
    // The relative link is read from the folder it lies in: "../scores/b.musicxml" in links leads
    // to scores. The third link passes through the first, and the last points to a file the save
    // itself must make.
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
        // A symbolic link stores its target as text, so the one to new.musicxml can be made before
        // that file exists.
        fs::create_symlink(c.link_target, c.link);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = AtomicOutputFile::create(c.link, true);
        ASSERT_TRUE(file) << file.error().message();
        // The resolved target lies in scores, not in links, which shows that the link was followed
        // before the commit.
        EXPECT_EQ(file->target().parent_path(), fs::canonical(folder / "scores"));
        // Two cases end in a.musicxml. Putting the case's name in the content keeps the second
        // from passing on what the first wrote.
        ASSERT_TRUE(file->write(std::string("new through ") + c.name));
        ASSERT_TRUE(file->commit());
        EXPECT_TRUE(fs::is_symlink(c.link));
        // Compares the text stored in the link, so a relative link rewritten as an absolute one
        // would fail.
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
    // Closes the circle: loop-a leads to loop-b and back. Following links without a limit would
    // not end here.
    fs::create_symlink(folder / "links" / "loop-a", folder / "links" / "loop-b");
    const auto loop = AtomicOutputFile::create(folder / "links" / "loop-a", true);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// A replacement made from a new temporary file would get that file's own bits, so the old target's
// bits have to be copied across.
TEST_F(AtomicOutputFileTest, AReplacedFileKeepsItsPermissionBits) {
    struct Case {
        const char* name;
        fs::perms before;
    };
    // In octal these are 0600, 0640 and 0750. No single default matches all three, so a fixed mode
    // cannot pass.
    const std::vector<Case> cases{
        {"private", fs::perms::owner_read | fs::perms::owner_write},
        {"group readable", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"executable", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / (std::string(c.name) + ".musicxml");
        write(target, "old");
        // Replaces the bits outright, so the umask under which the file was written has no part in
        // the starting state.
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
    // The umask can only be read by setting it, hence the change to 0 and straight back above;
    // files made in between would have got wider bits.
    auto fresh = AtomicOutputFile::create(folder / "fresh.mid", true);
    ASSERT_TRUE(fresh);
    // Commits without any write, so an empty file is a valid result.
    ASSERT_TRUE(fresh->commit());
    // With a umask of 022 this is 0666 & ~022 = 0644.
    EXPECT_EQ(static_cast<mode_t>(fs::status(folder / "fresh.mid").permissions()), 0666 & ~mask);
}

// Checks when a link in a folder that many users can write to is followed. The rule is the one
// Linux applies with protected_symlinks: in a sticky shared folder, a link counts only if it
// belongs to the user following it or to the folder's owner.
TEST_F(AtomicOutputFileTest, ALinkInASharedStickyFolderIsFollowedOnlyForItsUserOrTheFolderOwner) {
    // Two users besides this process's own: the shared folder's owner and a stranger.
    constexpr uid_t FOLDER_OWNER = 2001;
    constexpr uid_t STRANGER = 3001;
    // The effective user id, since that is the owner of the links this process makes.
    const uid_t me = ::geteuid();
    const fs::path shared = folder / "shared";
    const fs::path open_folder = folder / "open";
    const fs::path victim = folder / "private" / "notes.txt";
    fs::create_directories(victim.parent_path());
    fs::create_directory(shared);
    fs::create_directory(open_folder);
    // Set with chmod because the mode a new folder gets is cut down by the umask, which would
    // normally take away the write bits for others.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);     // like a shared temporary folder
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0); // anyone may write, but not sticky
    // Fails for an ordinary user, who cannot give files away. The test then skips, as it could not
    // plant a stranger's link.
    if (::chown(shared.c_str(), FOLDER_OWNER, FOLDER_OWNER) != 0) {
        GTEST_SKIP() << "giving files to other users needs a privileged process";
    }
    // lchown changes the link itself, where chown would change the file it points to. An ASSERT
    // inside this lambda leaves only the lambda, so a failure is recorded but the test goes on.
    const auto plant = [&](const fs::path& link, uid_t owner) {
        fs::create_symlink(victim, link);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    };
    struct Case {
        const char* name;
        fs::path link;
        uid_t owner;
        bool followed;
    };
    // The first and last rows have the same owner and differ in the folder alone: the stranger's
    // link is refused in the sticky one and followed in the other.
    const std::vector<Case> cases{
        {"another user's link in a shared folder", shared / "score.musicxml", STRANGER, false},
        {"the folder owner's link", shared / "owners.musicxml", FOLDER_OWNER, true},
        {"the user's own link", shared / "mine.musicxml", me, true},
        {"another user's link outside a sticky folder", open_folder / "score.musicxml", STRANGER,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the same content back for each case, so a save from an earlier case cannot hide a
        // wrong write.
        write(victim, "23 bytes of someone's.\n");
        plant(c.link, c.owner);
        auto file = AtomicOutputFile::create(c.link, true);
        if (!c.followed) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), platform_core::dialog::foreign_link());
            EXPECT_EQ(read(victim), "23 bytes of someone's.\n");
        } else {
            ASSERT_TRUE(file) << file.error().message();
            ASSERT_TRUE(file->write("the score"));
            ASSERT_TRUE(file->commit());
            EXPECT_EQ(read(victim), "the score");
        }
        // Holds for refused and followed links alike: neither result may remove or replace the
        // link.
        EXPECT_TRUE(fs::is_symlink(c.link));
    }
    // A stranger's link to a folder, planted in the shared folder, is not followed to save
    // inside it; the user's own is.
    fs::create_symlink(victim.parent_path(), shared / "folder-link");
    ASSERT_EQ(::lchown((shared / "folder-link").c_str(), STRANGER, STRANGER), 0);
    // Here the link is a folder in the middle of the path, while the last part is a regular file.
    // Checking the last part alone would let this through.
    const auto inside = AtomicOutputFile::create(shared / "folder-link" / "notes.txt", true);
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), platform_core::dialog::foreign_link());
    // Made by this process and not handed over, so it belongs to the user. The relative target
    // leads from shared to its sibling private.
    fs::create_symlink(fs::path("..") / "private", shared / "my-folder-link");
    // The "." is there on purpose: the walk along the path must step over it after following the
    // link.
    auto own = AtomicOutputFile::create(shared / "my-folder-link" / "." / "notes.txt", true);
    ASSERT_TRUE(own) << own.error().message();
    // The target is the real file's canonical path, with neither the link nor the "." left in it.
    EXPECT_EQ(own->target(), fs::canonical(victim));
    ASSERT_TRUE(own->write("through my folder link"));
    ASSERT_TRUE(own->commit());
    EXPECT_EQ(read(victim), "through my folder link");

    // The user's own link that leads on to a stranger's link in the shared folder stops there.
    write(victim, "kept");
    // The first link lies outside the sticky folder and is the user's own, so it may be followed.
    // The second is the stranger's link left from the first case, so the ownership test has to be
    // repeated for each link in a chain.
    fs::create_symlink(shared / "score.musicxml", folder / "chain.musicxml");
    const auto chained = AtomicOutputFile::create(folder / "chain.musicxml", true);
    ASSERT_FALSE(chained);
    EXPECT_EQ(chained.error(), platform_core::dialog::foreign_link());
    EXPECT_EQ(read(victim), "kept");
    // Looks in the three folders where a temporary file could have been put, after refused and
    // completed saves alike.
    for (const fs::path& sub : {shared, open_folder, victim.parent_path()}) {
        for (const auto& entry : fs::directory_iterator(sub)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".output-")) << entry.path();
        }
    }
}

// A rename would put a regular file in the place of a FIFO, socket or device. These must be
// refused, whether named directly or reached through a link.
TEST_F(AtomicOutputFileTest, OnlyARegularFileIsEverReplaced) {
    const fs::path fifo = folder / "score.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path socket_path = folder / "score.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. A temporary folder with too long a path fails here instead
    // of binding to a cut-off name.
    ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
    // Copies at most one byte less than the array holds; the structure starts zeroed, so the path
    // stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    // bind is what creates the socket's entry in the folder; no listen is needed, as nothing
    // connects.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // A character device like the null device, made here (a privileged process may).
    const fs::path device = folder / "score.dev";
    // False for a process without the privilege. The device cases are then left out and the rest
    // still run.
    const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    fs::create_symlink(fifo, folder / "to-fifo.mid");
    if (have_device) {
        fs::create_symlink(device, folder / "to-device.mid");
    }

    struct Case {
        fs::path target;
        fs::path node; // what must still be there, untouched
        fs::file_type type;
    };
    // node differs from target where the target is a link: the refusal concerns the link, but the
    // file type is checked on what it points to.
    std::vector<Case> cases{
        {fifo, fifo, fs::file_type::fifo},
        {folder / "to-fifo.mid", fifo, fs::file_type::fifo},
        {socket_path, socket_path, fs::file_type::socket},
    };
    if (have_device) {
        cases.push_back({device, device, fs::file_type::character});
        cases.push_back({folder / "to-device.mid", device, fs::file_type::character});
    }
    const std::set<std::string> before = names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        for (const TemporaryFile kind :
             {TemporaryFile::UnnamedWhereSupported, TemporaryFile::Named}) {
            // Opening a FIFO for writing normally blocks until a reader comes, and there is none,
            // so create has to refuse it without such an open.
            const auto file = AtomicOutputFile::create(c.target, true, kind);
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), platform_core::dialog::not_a_regular_file());
        }
        // symlink_status does not follow links, so a node swapped for a link to something similar
        // would be noticed.
        EXPECT_EQ(fs::symlink_status(c.node).type(), c.type);
    }
    EXPECT_EQ(names(), before);
    ::close(listener);

    // A file that turns into a FIFO while the new content is written is not replaced either.
    const fs::path target = folder / "score.mid";
    write(target, "old");
    auto file = AtomicOutputFile::create(target, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new"));
    fs::remove(target);
    // create accepted a regular file, and the FIFO takes its name only now. The type seen at
    // create is therefore no longer true when commit runs.
    ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
    const auto committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), platform_core::dialog::not_a_regular_file());
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::fifo);
    // Comes last so that the other checks have already run. The result reads as skipped to show
    // the gap, while an earlier failure would still count as a failure.
    if (!have_device) {
        GTEST_SKIP() << "device nodes need a privileged process; FIFOs and sockets were checked";
    }
}

} // namespace atomic_output_file_test
