// The program's five file dialogs: their requests with the English catalog and in another
// language, the arguments they give zenity, and the App's dialog client.
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app_test_support.hpp"
#include "platform/dialog.hpp"

#include "base_core/overloaded.hpp"
#include "base_core/testing/threads.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "platform_core/testing/fake_dialogs.hpp"

#include <gtest/gtest.h>

#include <array>

namespace dialog_test {

namespace {

using namespace tavrin::platform;
using kestro_core::i18n::Catalog;
using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;
using platform_core::dialog::desktop::OpenRequest;
using platform_core::dialog::desktop::SaveRequest;
using platform_core::dialog::desktop::StartOutcome;
using Path = std::filesystem::path;

// An empty translation list with English active means that lookups can only find the English
// entries.
Catalog english() {
    return Catalog{tavrin::app::app_english_entries(), {}, Language::English};
}

// A request flattened for comparison: kind, title, filters, all-files label, folder, name.
struct Shown {
    // Stays false for every request except a SaveRequest; shown() sets it.
    bool save = false;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    std::optional<std::string> all_files;
    std::optional<Path> directory;
    // Empty for open requests, because only the SaveRequest branch of shown() fills it.
    std::optional<std::string> file_name;
    // The defaulted comparison covers all fields in declaration order, so a field added here is
    // compared automatically; PrintTo must be extended by hand to show it.
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as Shown. Absent optionals print as "(none)", which keeps them distinct from an empty
// string in a failure message.
void PrintTo(const Shown& s, std::ostream* out) {
    *out << (s.save ? "save" : "open") << " title=" << s.title.value_or("(none)") << " filters=";
    for (const auto& [label, extensions] : s.filters) {
        *out << "[" << label << ":";
        for (const auto& e : extensions) {
            *out << " " << e;
        }
        *out << "]";
    }
    *out << " all=" << s.all_files.value_or("(none)")
         << " dir=" << (s.directory ? s.directory->string() : "(none)")
         << " name=" << s.file_name.value_or("(none)");
}

// Copies the parts that matter out of whichever alternative the request holds, so that the tests
// can compare open and save requests with one type.
Shown shown(const DialogRequest& request) {
    Shown s;
    // Points into the request, which the caller keeps alive for the whole call; nothing in the
    // returned Shown refers to it.
    const DialogOptions* options = nullptr;
    // Overload resolution prefers the two exact lambdas to the generic one. The generic one takes
    // whatever other alternatives the variant has, which only need an options member, and leaves
    // save false.
    std::visit(base_core::Overloaded{
                   [&](const OpenRequest& open) { options = &open.options; },
                   [&](const SaveRequest& save) {
                       options = &save.options;
                       s.save = true;
                       s.file_name = save.file_name;
                   },
                   [&](const auto& other) { options = &other.options; },
               },
               request);
    s.title = options->title;
    // Filter order and extension order are both kept, so a test that compares two Shown values
    // also checks these orders.
    for (const auto& filter : options->filters) {
        s.filters.emplace_back(filter.label(), filter.extensions());
    }
    s.all_files = options->all_files_label;
    s.directory = options->directory;
    return s;
}

// There are six cases for five dialogs because the MusicXML save dialog has a compressed and a
// plain form.
TEST(AppDialogs, TheFiveDialogsWithTheEnglishCatalog) {
    const Catalog app = english();
    // Only the parent folder of this path reaches the save requests: /music/a.mxl gives /music,
    // while the proposed file name is passed separately.
    const std::optional<Path> source = Path("/music/a.mxl");
    const std::vector<std::string> musicxml = {"musicxml", "xml"};
    struct Case {
        const char* name;
        DialogRequest request;
        Shown expected;
    };
    // Each expected value lists the Shown fields in declaration order: save, title, filters,
    // all-files label, folder, name. The compressed save offers two MusicXML filters and no
    // all-files entry; the plain save offers one filter plus "All files". Open dialogs have
    // neither folder nor name.
    const std::vector<Case> cases = {
        {"open score",
         open_score_dialog(app),
         {false,
          "Open a score",
          {{"MusicXML / PDF / PNG / JPG / JPEG",
            {"jpeg", "jpg", "musicxml", "mxl", "pdf", "png", "xml"}}},
          "All files",
          std::nullopt,
          std::nullopt}},
        {"pages",
         add_pages_dialog(app),
         {false,
          "Select score images or PDFs in page order",
          {{"PDF / PNG / JPG / JPEG", {"jpeg", "jpg", "pdf", "png"}}},
          "All files",
          std::nullopt,
          std::nullopt}},
        {"save compressed",
         save_musicxml_dialog(app, source, "a-tavrin.mxl", true),
         {true,
          "Save MusicXML",
          {{"Compressed MusicXML", {"mxl"}}, {"Uncompressed MusicXML", musicxml}},
          std::nullopt,
          Path("/music"),
          "a-tavrin.mxl"}},
        {"save plain",
         save_musicxml_dialog(app, source, "a-tavrin.musicxml", false),
         {true,
          "Save MusicXML",
          {{"MusicXML", musicxml}},
          "All files",
          Path("/music"),
          "a-tavrin.musicxml"}},
        {"midi",
         export_midi_dialog(app, source, "a-tavrin.mid"),
         {true, "Export MIDI", {{"MIDI", {"mid"}}}, "All files", Path("/music"), "a-tavrin.mid"}},
        {"wav",
         export_wav_dialog(app, source, "a-tavrin.wav"),
         {true,
          "Export audio (WAV)",
          {{"WAV", {"wav"}}},
          "All files",
          Path("/music"),
          "a-tavrin.wav"}},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the trace names the dialog that
    // failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.request), c.expected);
    }
}

TEST(AppDialogs, SaveTitlesAndFolders) {
    struct TitleCase {
        std::string_view text;
        std::optional<std::string> title;
    };
    const std::vector<TitleCase> titles = {
        {"Save MusicXML\u2026", "Save MusicXML"},
        {"Export\u2026\u2026", "Export"},
        {"Wait...", "Wait..."},
        {"a\u2026b", "a\u2026b"},
        {"\u2026", std::nullopt},
        {" \u2026", std::nullopt},
        {" T \u2026", " T "},
    };
    for (const TitleCase& c : titles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(save_dialog_options(std::nullopt, c.text).title, c.title);
    }
    struct FolderCase {
        std::optional<Path> source;
        std::optional<Path> folder;
    };
    // The folder is the source's parent path. A bare "a.mxl" has an empty parent, which must
    // become no folder at all rather than an empty path; "/a.mxl" gives the root, and relative
    // folders stay relative.
    const std::vector<FolderCase> folders = {
        {Path("/music/a.mxl"), Path("/music")},
        {Path("a.mxl"), std::nullopt},
        {std::nullopt, std::nullopt},
        {Path("/a.mxl"), Path("/")},
        {Path("scores/a b/x.pdf"), Path("scores/a b")},
    };
    for (const FolderCase& c : folders) {
        SCOPED_TRACE(c.source ? c.source->string() : "none");
        EXPECT_EQ(save_dialog_options(c.source, "T").directory, c.folder);
        // Repeats the check through a complete dialog, which shows that the folder survives into
        // the finished request.
        EXPECT_EQ(shown(export_wav_dialog(english(), c.source, "n.wav")).directory, c.folder);
    }
}

TEST(AppDialogs, TextsFollowTheActiveLanguageAndFallBackToEnglish) {
    // A translation with a title but without the pages title.
    static constexpr std::array GERMAN = {
        CatalogEntry{"open.title", "Partitur \u00f6ffnen"},
        CatalogEntry{"file.midi", "MIDI exportieren\u2026"},
        CatalogEntry{"picker.compressed", "Komprimiert"},
    };
    static constexpr std::array TRANSLATIONS = {CatalogTranslation{GERMAN, Language::German}};
    // The English entries remain the base here, so a key that GERMAN lacks still yields text.
    const Catalog german{tavrin::app::app_english_entries(), TRANSLATIONS, Language::German};
    // The kit's text in that language (its English while the kit has no translation of it).
    const std::string all_files(kestro_core::i18n::kit_text_in(Language::German, "file.all"));

    // This one request mixes three text sources: the translated title, a filter label that no
    // translation changes, and the kit's own all-files text.
    const Shown open = shown(open_score_dialog(german));
    EXPECT_EQ(open.title, "Partitur \u00f6ffnen");
    EXPECT_EQ(open.filters.at(0).first, "MusicXML / PDF / PNG / JPG / JPEG"); // fixed label
    EXPECT_EQ(open.all_files, all_files);
    EXPECT_EQ(shown(add_pages_dialog(german)).title, "Select score images or PDFs in page order");
    // The catalog entry ends in an ellipsis, and the expected title does not: translated texts go
    // through the same stripping as English ones.
    EXPECT_EQ(shown(export_midi_dialog(german, std::nullopt, "a.mid")).title, "MIDI exportieren");
    // The compressed form is used because it has two filters, one with a translation and one
    // without, so both outcomes appear in a single request.
    const Shown save = shown(save_musicxml_dialog(german, std::nullopt, "a.mxl", true));
    EXPECT_EQ(save.filters.at(0).first, "Komprimiert");
    EXPECT_EQ(save.filters.at(1).first, "Uncompressed MusicXML");
}

// The five dialogs through the zenity facility, with the fake zenity first on PATH.
TEST(AppDialogs, EachDialogStartsZenityWithItsExactArguments) {
    // Declared before the fake and the client, so it is destroyed after both of them.
    base_core::testing::TemporaryFolder folder{"tavrin-dialogs"};
    platform_core::testing::FakeZenity fake{folder.path()};
    DialogClient client;
    // The handle 77 must come back as --attach=77 at the end of every expected argument list.
    client.attach_window({77, ":1"});
    const Catalog app = english();
    // The folder names hold a space, a command substitution, a leading dash and, in the file name,
    // both kinds of quotes. They must arrive as literal text within one argument.
    const std::optional<Path> source = Path("/tmp/a b/$(touch x)/-rf/it's \"q\".mxl");
    const std::string sep = "--separator=\x1f";
    // Ends with a slash, so appending the proposed file name gives the full --filename argument.
    const std::string dir = "--filename=/tmp/a b/$(touch x)/-rf/";
    struct Case {
        DialogPurpose purpose;
        DialogRequest request;
        // Passed to start(); the two cases with true expect --multiple, and the save cases expect
        // --save and --confirm-overwrite instead.
        bool several;
        std::vector<std::string> expected;
    };
    // Argument order is part of the comparison. Each extension appears in lower and upper case,
    // for example *.mid *.MID. The WAV case has no source, so its --filename is the bare name
    // without a folder.
    const std::vector<Case> cases = {
        {DialogPurpose::OpenScore,
         open_score_dialog(app),
         true,
         {"zenity", "--file-selection", "--multiple", sep, "--title=Open a score",
          "--file-filter=MusicXML / PDF / PNG / JPG / JPEG | *.jpeg *.JPEG *.jpg *.JPG *.musicxml "
          "*.MUSICXML *.mxl *.MXL *.pdf *.PDF *.png *.PNG *.xml *.XML",
          "--file-filter=All files | *", "--attach=77"}},
        {DialogPurpose::AddPages,
         add_pages_dialog(app),
         true,
         {"zenity", "--file-selection", "--multiple", sep,
          "--title=Select score images or PDFs in page order",
          "--file-filter=PDF / PNG / JPG / JPEG | *.jpeg *.JPEG *.jpg *.JPG *.pdf *.PDF *.png "
          "*.PNG",
          "--file-filter=All files | *", "--attach=77"}},
        {DialogPurpose::SaveMusicXml,
         save_musicxml_dialog(app, source, "it's \"q\"-tavrin.mxl", true),
         false,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", sep,
          "--title=Save MusicXML", dir + "it's \"q\"-tavrin.mxl",
          "--file-filter=Compressed MusicXML | *.mxl *.MXL",
          "--file-filter=Uncompressed MusicXML | *.musicxml *.MUSICXML *.xml *.XML",
          "--attach=77"}},
        {DialogPurpose::ExportMidi,
         export_midi_dialog(app, source, "q-tavrin.mid"),
         false,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", sep, "--title=Export MIDI",
          dir + "q-tavrin.mid", "--file-filter=MIDI | *.mid *.MID", "--file-filter=All files | *",
          "--attach=77"}},
        {DialogPurpose::ExportWav,
         export_wav_dialog(app, std::nullopt, "score-tavrin.wav"),
         false,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", sep,
          "--title=Export audio (WAV)", "--filename=score-tavrin.wav",
          "--file-filter=WAV | *.wav *.WAV", "--file-filter=All files | *", "--attach=77"}},
    };
    // Kept so that the working directory can be restored after the loop.
    const auto cwd = std::filesystem::current_path();
    // If a shell ever expanded $(touch x), the file x would land in this folder, where the last
    // check looks for it.
    std::filesystem::current_path(folder.path());
    int call = 0;
    for (const Case& c : cases) {
        // The increment happens inside the trace, and the fake's calls are counted from 1, so
        // removing this line would break the index used below.
        SCOPED_TRACE(++call);
        ASSERT_EQ(client.start(c.purpose, c.request, c.several, [] {}), StartOutcome::Started);
        EXPECT_EQ(fake.arguments(call), c.expected);
        std::optional<DialogResult> result;
        // The predicate stores what poll() returns, so the result that ends the wait is still
        // available for the comparison. Waiting here also finishes each dialog before the next one
        // starts.
        ASSERT_TRUE(base_core::testing::wait_until(
            [&] { return (result = client.poll()).has_value(); }, std::chrono::seconds(20)));
        // The result must carry the purpose given to start(), with an empty path list. The extra
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        EXPECT_EQ(*result, (DialogResult{c.purpose, std::vector<Path>{}}));
    }
    // Leaves the temporary folder before it is destroyed at the end of the test.
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(AppDialogs, TheAppAttachesItsWindowOnEachFramesFirstPass) {
    app_test::TestPlace place;
    kestro_core::toolkit::TestUi ui;
    // Creation can fail, so the result is checked before the double dereference, first to the
    // owning pointer and then to the App.
    auto created = tavrin::app::App::create(ui.ctx(), std::nullopt, place.options());
    ASSERT_TRUE(created.has_value());
    tavrin::app::App& app = **created;
    EXPECT_FALSE(app.dialogs.is_pending());
    // Set on the context only, not on the app: the handles reach the dialog client when app.ui()
    // runs in the next frame.
    ui.ctx().set_native_window({123, ":4"});
    ui.run([&](kestro_core::toolkit::Ui& area) { app.ui(area); });
    EXPECT_EQ(app.dialogs.window_template(),
              (platform_core::dialog::desktop::WindowHandles{123, ":4"}));
    // Empty handles must replace the earlier ones, so that a later dialog is not attached to a
    // window that is no longer set.
    ui.ctx().set_native_window({});
    ui.run([&](kestro_core::toolkit::Ui& area) { app.ui(area); });
    EXPECT_EQ(app.dialogs.window_template(), platform_core::dialog::desktop::WindowHandles{});
}

} // namespace

} // namespace dialog_test
