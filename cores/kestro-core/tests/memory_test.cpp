/*
 * Checks the store behind the toolkit: temporary values kept by id and type, weak references, and
 * texts that are written to a state file and read back. The save tests move TestUi's clock and run
 * frames, then open a second context on the same file to see what survived. Ids are checked as
 * well, because they are the keys in that file.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"

namespace memory_test {

using namespace kestro_core::toolkit;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kestro-memory-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(KitMemory, AWrongTypeReadGivesNoneAndKeepsTheValue) {
    KitMemory m;
    const Id id = Id::root("hover");
    m.insert_temp<int>(id, 5);
    EXPECT_FALSE(m.get_temp<float>(id).has_value());
    EXPECT_EQ(m.get_temp<int>(id), 5);
    // The same id holds an int and a float side by side, so storing or removing one leaves the
    // other alone.
    m.insert_temp<float>(id, 0.5f);
    EXPECT_EQ(m.get_temp<int>(id), 5);
    EXPECT_EQ(m.get_temp<float>(id), 0.5f);
    m.remove_temp<int>(id);
    EXPECT_FALSE(m.get_temp<int>(id).has_value());
    int& made = m.get_temp_or_insert_with<int>(id, [] { return 7; });
    // The reference points at the stored value itself: 7 is inserted, raised by one here, and read
    // back as 8.
    made += 1;
    EXPECT_EQ(m.get_temp<int>(id), 8);
}

TEST(KitMemory, WeakReferencesDoNotKeepTheirObjectAlive) {
    KitMemory m;
    const Id id = Id::root("menu-target");
    auto owner = std::make_shared<const std::string>("engraving");
    m.insert_weak<std::string>(id, owner);
    ASSERT_NE(m.get_weak<std::string>(id), nullptr);
    EXPECT_EQ(*m.get_weak<std::string>(id), "engraving");
    // The store held no share of the object, so dropping the only owner ends it and the lookup
    // gives null.
    owner.reset();
    EXPECT_EQ(m.get_weak<std::string>(id), nullptr);
}

TEST(KitMemory, PersistedTextsAreSavedAfterTheIntervalAndAtShutdownAndReadBack) {
    TempDir dir;
    // The "state" folder doesn't exist yet; saving has to create it.
    const auto file = dir.path / "state" / "interface.txt";
    const Id language = Id::root("kestro.language.selection");
    const Id temp = Id::root("kestro-transition");
    {
        TestUiOptions o;
        o.state_file = file;
        o.save_interval = 30.0;
        TestUi t(o);
        t.run([&](Ui& ui) {
            // The tab, backslash and newline would break a line-based file if they weren't
            // escaped.
            ui.ctx().memory().set_persisted_text(language, "de\twith\\escapes\n");
            ui.ctx().memory().insert_temp<int>(temp, 3);
        });
        t.advance_time(10.0);
        t.run([](Ui&) {});
        EXPECT_FALSE(std::filesystem::exists(file)) << "saved before the interval";
        // That makes 31 seconds in all, just past the interval of 30, and the next frame saves.
        t.advance_time(21.0);
        t.run([](Ui&) {});
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(decode_persisted_state(read_file(file)).at(language.value()),
                  "de\twith\\escapes\n");
        // Changed right after a save, so it is the shutdown and not the interval that writes "fr".
        t.run([&](Ui& ui) { ui.ctx().memory().set_persisted_text(language, "fr"); });
        t.shutdown();
    }
    TestUiOptions o;
    o.state_file = file;
    TestUi fresh(o);
    EXPECT_EQ(fresh.ctx().memory().persisted_text(language), "fr");
    EXPECT_FALSE(fresh.ctx().memory().get_temp<int>(temp).has_value());
}

TEST(KitMemory, AStateFileThatCannotBeWrittenIsAnErrorAndLosesNothing) {
    TempDir dir;
    const auto file = dir.path / "taken";
    std::filesystem::create_directory(file); // a folder where the file should be
    TestUiOptions o;
    o.state_file = file;
    TestUi t(o);
    t.ctx().memory().set_persisted_text(Id::root("x"), "kept");
    EXPECT_FALSE(t.ctx().save_state().has_value());
    // The text stays marked as unsaved after the failure, so it isn't mistaken for one already on
    // disk.
    EXPECT_TRUE(t.ctx().memory().persisted_dirty());
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(KitMemory, PersistedStateSurvivesItsTextForm) {
    // Covers an empty text, an id that uses the top bit, the characters that need escaping, and
    // text outside ASCII. In the damaged input further down, "xyz" has no tab, "zz" isn't
    // hexadecimal and "\q" is no known escape, so only id 2 is left.
    const std::map<uint64_t, std::string> texts{
        {1, ""}, {0xfedcba9876543210ull, "a\\b\tc\nd\re"}, {42, "\u697d\u8b5c"}};
    EXPECT_EQ(decode_persisted_state(encode_persisted_state(texts)), texts);
    // Damaged lines are passed over.
    EXPECT_EQ(decode_persisted_state("kestro-state 1\nxyz\n00000000000000zz\tv\n"
                                     "0000000000000001\tbad\\q\n0000000000000002\tok\n"),
              (std::map<uint64_t, std::string>{{2, "ok"}}));
}

TEST(Ids, AnIdFromParentAndSaltIsTheSameInEveryContextAndRun) {
    Id first;
    Id second;
    TestUi a;
    TestUi b;
    a.run([&](Ui& ui) { first = ui.id().with("staff-engraving"); });
    b.run([&](Ui& ui) { second = ui.id().with("staff-engraving"); });
    EXPECT_EQ(first, second);
    // The value is part of the persisted state: it must never change between versions.
    EXPECT_EQ(Id::root("tavrin-notation").with("staff-engraving").value(), 0xe9557d6f420c79c4ull);
    // Both sides spell "abc" when joined, so the boundary between parent and salt must count.
    // Likewise the text "1" and the number 1 must not collide.
    EXPECT_NE(Id::root("a").with("bc"), Id::root("ab").with("c"));
    EXPECT_NE(Id::root("1"), Id().with_number(1));
}

} // namespace

} // namespace memory_test
