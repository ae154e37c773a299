/*
 * Checks how the interface language is picked at start-up and changed later. A fake environment
 * stands in for the process's real variables, so the results don't depend on the machine running
 * the tests. The tables feed it to os_preferred_languages and init_active_language, then compare
 * two values kept in the context's memory: the persisted text of the user's selection and the
 * temporary active language. Initialisation reads the first and sets the second, so it has to run
 * once in a fresh context before stored_language gives a result.
 */
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace language_test {

using namespace kestro_core::i18n;
using namespace kestro_core::toolkit;

namespace {

// The returned reader owns its map, so it can outlive the caller's argument. An unset variable
// gives nullopt while one set to "" gives an engaged empty string, which lets a case tell the two
// apart.
EnvironmentReader fake_environment(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// The folder name joins the process id and the running test's name, so it must be built inside a
// test: gtest has no current test info elsewhere. Clearing the path first removes what an earlier
// process with the same id may have left.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("kestro-language-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

TEST(UiLanguage, PreferredLanguagesFollowGettextOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // LANGUAGE is split at colons and comes before LANG; then LC_ALL, LC_MESSAGES and LANG follow
    // in that order, whatever their order in the map. In the third case the empty list entries,
    // the empty LC_ALL and the LANG that isn't valid UTF-8 all drop out, leaving pt_BR.
    const Case cases[] = {
        {{{"LANGUAGE", "de:en"}, {"LANG", "fr_FR.UTF-8"}}, {"de", "en", "fr_FR.UTF-8"}},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}},
         {"ja_JP.UTF-8", "ko_KR", "C.UTF-8"}},
        {{{"LANGUAGE", "::pt_BR:"}, {"LC_ALL", ""}, {"LANG", "ru\xff"}}, {"pt_BR"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_preferred_languages(fake_environment(c.env)), c.expected);
    }
}

TEST(UiLanguage, StartUpChoosesSavedThenDesktopThenEnglish) {
    using L = Language;
    struct Case {
        std::optional<std::string> saved;
        std::map<std::string, std::string> env;
        Language expected;
    };
    // A saved text that names no offered language falls through to the desktop's list: "it" fails,
    // it-IT fails, ja matches. A blank text counts as no choice, and C.UTF-8 ends in English.
    const Case cases[] = {
        {"fr", {{"LANGUAGE", "ja"}}, L::French},
        {"it", {{"LANGUAGE", "it-IT:ja"}}, L::Japanese},
        {"  ", {{"LANG", "de_DE.UTF-8"}}, L::German},
        {std::nullopt, {{"LANGUAGE", "it-IT:pt-BR:en-US"}}, L::Portuguese},
        {std::nullopt, {}, L::English},
        {std::nullopt, {{"LANGUAGE", "de:en"}}, L::German},
        {std::nullopt, {{"LANG", "C.UTF-8"}}, L::English},
        {std::nullopt, {{"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, L::Korean},
        {"zh-Hant", {{"LANG", "en_US.UTF-8"}}, L::ChineseTraditional},
    };
    for (const Case& c : cases) {
        TestUi t;
        Context& ctx = t.ctx();
        if (c.saved) {
            ctx.memory().set_persisted_text(language_selection_id(), *c.saved);
        }
        // Before initialisation the raw value is None, yet active_language already answers
        // English, so lookups have a language from the first moment.
        EXPECT_EQ(stored_language(ctx), Language::None);
        EXPECT_EQ(active_language(ctx), Language::English);
        init_active_language(ctx, fake_environment(c.env));
        EXPECT_EQ(stored_language(ctx), c.expected) << c.saved.value_or("-");
        EXPECT_EQ(active_language(ctx), c.expected);
        // Start-up never writes the selection: it stays what it was.
        EXPECT_EQ(saved_selection(ctx), c.saved);
    }
}

TEST(UiLanguage, TheUsersChoiceIsPersistedAndBeatsTheDesktop) {
    TempDir dir;
    TestUiOptions options;
    options.state_file = dir.path() / "state.txt";
    const auto japanese = fake_environment({{"LANGUAGE", "ja"}});
    {
        TestUi t(options);
        init_active_language(t.ctx(), japanese);
        EXPECT_EQ(active_language(t.ctx()), Language::Japanese);
        t.run([](Ui&) {});
        t.advance_time(1.0);
        // The pending repaints must have run out here, or the check after set_active_language
        // could pass without the change having asked for one.
        ASSERT_FALSE(t.repaint_due());
        t.run([](Ui& ui) { set_active_language(ui.ctx(), Language::Korean); });
        EXPECT_TRUE(t.repaint_due());
        EXPECT_EQ(saved_selection(t.ctx()), "ko");
        EXPECT_EQ(active_language(t.ctx()), Language::Korean);
        t.shutdown();
    }
    // The second context starts after the first has shut down, so the selection can reach it only
    // through the state file.
    TestUi fresh(options);
    EXPECT_EQ(saved_selection(fresh.ctx()), "ko");
    EXPECT_EQ(stored_language(fresh.ctx()), Language::None); // the active value is temporary
    init_active_language(fresh.ctx(), japanese);
    EXPECT_EQ(active_language(fresh.ctx()), Language::Korean);
}

TEST(UiLanguage, OtherTypesUnderTheIdsReadAsNone) {
    TestUi t;
    Context& ctx = t.ctx();
    // An int sits where a Language is expected, and a Language where persisted text is expected;
    // neither may be taken for the real thing.
    ctx.memory().insert_temp<int>(active_language_id(), 5);
    ctx.memory().insert_temp<Language>(language_selection_id(), Language::French);
    EXPECT_EQ(stored_language(ctx), Language::None);
    EXPECT_EQ(active_language(ctx), Language::English);
    EXPECT_EQ(saved_selection(ctx), std::nullopt);
    // A stray byte above 9 reads as English for lookups.
    ctx.memory().insert_temp<Language>(active_language_id(), static_cast<Language>(12));
    EXPECT_EQ(active_language(ctx), Language::English);
}

TEST(UiLanguageDeathTest, StoringNoLanguageIsABrokenInvariant) {
    TestUi t;
    // The statement runs in a child process, so its abort doesn't end the test program, and the
    // text is matched against what the child writes to stderr.
    EXPECT_DEATH(store_language(t.ctx(), Language::None), "a language to store");
}

} // namespace language_test
