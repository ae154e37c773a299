// Every screen of the window in all ten languages: the real window over an `App` on a scripted
// context, each scene drawn in each language and every drawn text read back. No text is a
// bare catalog key, and outside English no text is the English one of a key that the language
// writes otherwise (names, and words a language shares with English, pass).
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/frame_transaction.hpp"
#include "app_test_support.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "tavrin_engine/domain/notice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace language_screens_test {

namespace {

using namespace tavrin::app;
using kestro_core::i18n::CatalogEntry;
using kestro_core::i18n::CatalogTranslation;
using kestro_core::i18n::Language;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::TextShape;
using kestro_core::toolkit::Ui;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::OpenFailure;
using tavrin_engine::domain::ReadFailure;
using tavrin_engine::domain::SaveFailure;
namespace catalog_format = kestro_core::i18n::catalog_format;

constexpr Language ALL_LANGUAGES[] = {Language::English,
                                      Language::ChineseSimplified,
                                      Language::ChineseTraditional,
                                      Language::Japanese,
                                      Language::Korean,
                                      Language::German,
                                      Language::French,
                                      Language::Spanish,
                                      Language::Portuguese,
                                      Language::Russian};

// A text with placeholders as a pattern: its literal runs, in order, with anything between
// them where a placeholder stands.
struct Pattern {
    std::vector<std::string> pieces; // pieces[i] is followed by a placeholder, but the last
    bool starts_open = false;        // a placeholder stands first
    bool ends_open = false;          // a placeholder stands last

    static Pattern of(std::string_view text) {
        Pattern p;
        p.pieces.emplace_back();
        bool first = true;
        for (const auto& segment : catalog_format::parse_template(text)) {
            if (std::holds_alternative<catalog_format::Placeholder>(segment)) {
                if (first) {
                    p.starts_open = true;
                }
                p.pieces.emplace_back();
                p.ends_open = true;
            } else {
                const std::string_view run =
                    std::holds_alternative<catalog_format::Literal>(segment)
                        ? std::get<catalog_format::Literal>(segment).text
                        : std::get<catalog_format::Verbatim>(segment).text;
                p.pieces.back() += run;
                p.ends_open = false;
            }
            first = false;
        }
        return p;
    }

    std::size_t letters() const {
        std::size_t n = 0;
        for (const std::string& piece : pieces) {
            for (char c : piece) {
                n += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
            }
        }
        return n;
    }

    // Whether `text` is this pattern with some non-empty text for each placeholder.
    bool matches(std::string_view text) const {
        if (!text.starts_with(pieces.front())) {
            return false;
        }
        std::size_t at = pieces.front().size();
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            if (i + 1 == pieces.size()) {
                return text.size() >= at + 1 + piece.size() && text.ends_with(piece);
            }
            const std::size_t found = text.find(piece, at + 1);
            if (found == std::string_view::npos) {
                return false;
            }
            at = found + piece.size();
        }
        return at == text.size();
    }
};

// What the scan knows of both catalogs: every key, and for each language the English texts
// of the keys it writes otherwise, beside all of its own texts.
struct Catalogs {
    std::set<std::string, std::less<>> keys;
    struct Language_ {
        std::set<std::string, std::less<>> own;
        std::set<std::string, std::less<>> english_replaced;
        std::vector<Pattern> own_patterns;
        std::vector<std::pair<std::string, Pattern>> english_patterns;
    };
    std::map<Language, Language_> languages;

    Catalogs() {
        add(kestro_core::i18n::kit_english_entries(), kestro_core::i18n::kit_translations());
        add(app_english_entries(), app_translations());
    }

    void add(std::span<const CatalogEntry> english, std::span<const CatalogTranslation> tables) {
        std::map<std::string_view, std::string_view> english_text;
        for (const CatalogEntry& e : english) {
            keys.emplace(e.key);
            english_text.emplace(e.key, e.text.value_or(""));
        }
        for (const CatalogTranslation& t : tables) {
            Language_& l = languages[t.language];
            for (const CatalogEntry& e : t.entries) {
                const std::string_view text = e.text.value_or("");
                const auto found = english_text.find(e.key);
                if (text.empty() || found == english_text.end()) {
                    continue;
                }
                const bool templated = text.find('{') != std::string_view::npos;
                l.own.emplace(text);
                if (templated) {
                    l.own_patterns.push_back(Pattern::of(text));
                }
                if (found->second == text) {
                    continue;
                }
                l.english_replaced.emplace(found->second);
                const Pattern english_pattern = Pattern::of(found->second);
                if (found->second.find('{') != std::string_view::npos &&
                    english_pattern.letters() >= 3) {
                    l.english_patterns.emplace_back(std::string(e.key), english_pattern);
                }
            }
        }
    }

    // The faults of one drawn text in `language`.
    std::vector<std::string> faults(Language language, const std::string& text) const {
        std::vector<std::string> out;
        if (keys.contains(text)) {
            out.push_back("the catalog key \"" + text + "\" is drawn");
        }
        if (language == Language::English) {
            return out;
        }
        const Language_& l = languages.at(language);
        if (l.own.contains(text)) {
            return out;
        }
        if (l.english_replaced.contains(text)) {
            out.push_back("the English text \"" + text + "\" is drawn");
            return out;
        }
        for (const Pattern& p : l.own_patterns) {
            if (p.matches(text)) {
                return out;
            }
        }
        for (const auto& [key, p] : l.english_patterns) {
            if (p.matches(text)) {
                out.push_back("\"" + text + "\" is the English text of " + key);
                break;
            }
        }
        return out;
    }
};

const Catalogs& catalogs() {
    static const Catalogs c;
    return c;
}

TestUiOptions window_options() {
    TestUiOptions options;
    options.screen_size = {1280.0f, 860.0f};
    return options;
}

// The real window with its standard screens over an `App`; the draft is committed after
// each pass and the frame's inputs are built from the app as the program builds them.
struct Screen {
    app_test::TestPlace place;
    TestUi ui{window_options()};
    std::unique_ptr<App> app;

    Screen() {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        app->view.startup_open = false;
        tavrin::ui::install_text_styles(ui.ctx());
        ui.ctx().set_accessibility_active(true);
    }

    void frame() {
        ui.run([&](Ui& root) {
            FrameDrawInputs inputs = frame_draw_inputs(*app, root.ctx());
            inputs.audio = AudioState::Running;
            LogicalFrame f;
            f.draft = app->view;
            tavrin::ui::show_main_window(root, *app, inputs, f);
            if (!root.ctx().will_discard()) {
                app->view = *f.draft;
            }
        });
    }

    void frames() {
        frame();
        for (int k = 0; k < 6 && ui.repaint_due(); ++k) {
            frame();
        }
    }

    // Frames past the fade-ins.
    void settle() {
        frame();
        ui.advance_time(1.0);
        frame();
        if (ui.repaint_due()) {
            frame();
        }
    }

    // Back to the state the scenes start from: no dialog, menu, prompt, notice, selection or
    // failed open.
    void reset(const ViewState& start, const tavrin_engine::domain::OpenState& open_state) {
        app->view = start;
        app->session.open_state = open_state;
        app->pending_request.reset();
        app->session.clear_notice();
        if (app->session.document) {
            app->session.document->focus_note.reset();
        }
        ui.ctx().close_popup();
        ui.move_pointer({-100.0f, -100.0f});
    }

    void click(std::string_view label) {
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                const auto at = n.rect.center();
                ui.move_pointer(at);
                frames();
                ui.click(at);
                frames();
                return;
            }
        }
        ADD_FAILURE() << "no control \"" << label << "\"";
    }

    std::vector<std::string> drawn() {
        std::vector<std::string> out;
        for (const auto& shape : ui.shapes()) {
            if (const auto* t = std::get_if<TextShape>(&shape.shape)) {
                if (!t->galley->text.empty()) {
                    out.push_back(t->galley->text);
                }
            }
        }
        return out;
    }
};

struct Scene {
    std::string name;
    bool sample = false;                 // over the engine's sample rather than an empty window
    std::function<void(Screen&)> set_up; // before the first frame
    std::function<void(Screen&)> then{}; // after the window has settled (clicks)
    // A text the scene must draw in English, to show it is really on screen.
    std::string english_marker{};
};

std::function<void(Screen&)> open_menu(std::string_view key) {
    return [key](Screen& s) {
        s.click(std::string(kestro_core::i18n::kit_catalog(s.ui.ctx()).text(key)));
    };
}

std::vector<Scene> scenes() {
    std::vector<Scene> out = {
        {"start screen",
         false,
         [](Screen& s) { s.app->view.startup_open = true; },
         {},
         "Try Canon in D"},
        {"empty window", false, [](Screen&) {}},
        {"sample with the check list", true,
         [](Screen& s) {
             s.app->view.studio_pane = true;
             s.app->view.studio_mode = 0;
             s.app->view.check_filter = 2;
         }},
        {"sample with the note editor", true,
         [](Screen& s) {
             s.app->view.studio_pane = true;
             s.app->view.studio_mode = 1;
             s.app->session.document->focus_note = 1;
         }},
        {"sample with the playback checks", true,
         [](Screen& s) {
             s.app->view.studio_pane = false;
             s.app->view.checks_open = true;
         }},
        {"File menu", true, [](Screen&) {}, open_menu("menu.file"), "Open score…"},
        {"Edit menu", true, [](Screen&) {}, open_menu("menu.edit"), "Open settings"},
        {"Play menu", true, [](Screen&) {}, open_menu("menu.play")},
        {"Help menu", true, [](Screen&) {}, open_menu("menu.help"), "About Tavrin"},
        {"Settings", false, [](Screen& s) { s.app->view.settings_open = true; }, {}, "Appearance"},
        {"About",
         false,
         [](Screen& s) { s.app->view.about_open = true; },
         {},
         "Put a score in, hear it play."},
        {"voice dialog", true, [](Screen& s) { s.app->view.voice_dialog_open = true; }},
        {"go-to-bar palette", true, [](Screen& s) { s.app->view.bar_query = ""; }},
        {"unsaved prompt on close", true,
         [](Screen& s) { s.app->pending_request = std::optional<OpenSource>{}; }},
        {"unsaved prompt on open",
         true,
         [](Screen& s) {
             s.app->pending_request = std::optional<OpenSource>{OpenSource{OpenSource::Sample{}}};
         },
         {},
         "Open another score? Your unsaved corrections will be lost."},
    };
    // The read-failure banner, in place of the start screen, for each kind of reason.
    using tavrin_engine::domain::FileErrorKind;
    const OpenFailure failures[] = {
        OpenFailure::file_unreadable(FileErrorKind::NotFound),
        OpenFailure::file_unreadable(FileErrorKind::PermissionDenied),
        OpenFailure::file_unreadable(FileErrorKind::IsDirectory),
        OpenFailure::file_unreadable(FileErrorKind::Other),
        OpenFailure::of(OpenFailure::NotMusicXml),
        OpenFailure::of(OpenFailure::Damaged),
        OpenFailure::of(OpenFailure::Package),
        OpenFailure::of(OpenFailure::WrongEncoding),
        OpenFailure::of(OpenFailure::Timewise),
        OpenFailure::of(OpenFailure::NoPlayableNote),
        OpenFailure::of(OpenFailure::Busy),
        OpenFailure::of(OpenFailure::CouldNotStart),
        OpenFailure::of(OpenFailure::Interrupted),
    };
    for (const OpenFailure& failure : failures) {
        out.push_back({"read-failure banner " + std::to_string(static_cast<int>(failure.kind)) +
                           "/" + std::to_string(static_cast<int>(failure.file_error)),
                       false,
                       [failure](Screen& s) {
                           s.app->session.open_state.value =
                               tavrin_engine::domain::OpenState::Failed{"song.musicxml", failure};
                       },
                       {},
                       "That score could not be read."});
    }
    using N = Notice;
    const Notice notices[] = {
        {N::Unreadable{}},
        {N::ChooserFailed{}},
        {N::NotAScore{"no root element"}},
        {N::NotAScore{""}},
        {N::CouldNotOpen{"song", OpenFailure::of(OpenFailure::Timewise)}},
        {N::EmptyScore{}},
        {N::OnlyRests{}},
        {N::NoAudioDevice{}},
        {N::Saved{"song.mid", {}}},
        {N::SaveFailed{""}},
        {N::SaveFailedNamed{SaveFailure::of(SaveFailure::DiskFull), "song.wav"}},
        {N::AudioTooLong{}},
        {N::ChecksFound{3}},
        {N::EditRefused{}},
        {N::DurationLimit{true}},
        {N::PreferencesNotSaved{}},
        {N::Corrected{}},
        {N::CorrectedPlaying{}},
        {N::NoPages{}},
        {N::PagesAdded{2}},
        {N::PagesAddedBeside{2}},
        {N::PagesSkipped{1}},
        {N::ExtraFiles{2}},
        {N::Stopping{}},
        {N::ReadingStopped{2}},
        {N::SetStopped{2, 1, 3}},
        {N::PageUnreadable{""}},
        {N::ReadFailed{"scan", ReadFailure{ReadFailure::Stopped{}}}},
        {N::PreviewFailed{}},
        {N::ChangeFailed{}},
        {N::Busy{}},
        {N::StartFailed{}},
        {N::TargetIsSource{}},
        {N::Interrupted{}},
    };
    for (const Notice& notice : notices) {
        out.push_back({"notice " + std::to_string(notice.number()), true,
                       [notice](Screen& s) { s.app->session.show_notice(notice); }});
    }
    return out;
}

} // namespace

class LanguageScreens : public ::testing::TestWithParam<Language> {};

TEST_P(LanguageScreens, NoScreenDrawsAKeyOrEnglishWhereTheLanguageHasItsOwnText) {
    const Language language = GetParam();
    std::vector<std::string> faults;
    // One window over the sample, brought back to its start between scenes; the scenes
    // without a score put the document aside meanwhile.
    Screen s;
    app_test::open_sample(s.app->session);
    const ViewState start = s.app->view;
    const tavrin_engine::domain::OpenState open_state = s.app->session.open_state;
    kestro_core::i18n::set_active_language(s.ui.ctx(), language);
    for (const Scene& scene : scenes()) {
        std::unique_ptr<tavrin_engine::domain::ScoreDocument> aside;
        if (!scene.sample) {
            aside = std::move(s.app->session.document);
        }
        s.reset(start, open_state);
        scene.set_up(s);
        s.settle();
        if (scene.then) {
            scene.then(s);
        }
        const std::vector<std::string> texts = s.drawn();
        if (aside) {
            s.app->session.document = std::move(aside);
        }
        const std::string where =
            scene.name + " / " + std::string(kestro_core::i18n::language_tag(language));
        if (texts.empty()) {
            faults.push_back(where + ": nothing drawn");
        }
        if (language == Language::English && !scene.english_marker.empty() &&
            std::ranges::find(texts, scene.english_marker) == texts.end()) {
            faults.push_back(where + ": \"" + scene.english_marker + "\" is not shown");
        }
        for (const std::string& text : texts) {
            for (const std::string& fault : catalogs().faults(language, text)) {
                faults.push_back(where + ": " + fault);
            }
        }
    }
    std::string listed;
    for (const std::string& f : faults) {
        listed += "\n  " + f;
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed;
}

INSTANTIATE_TEST_SUITE_P(AllTen, LanguageScreens, ::testing::ValuesIn(ALL_LANGUAGES),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             std::string tag(kestro_core::i18n::language_tag(info.param));
                             std::erase(tag, '-');
                             return tag;
                         });

TEST(LanguageScan, TheScanCatchesAKeyAndEnglishLeftInATranslation) {
    const Catalogs& c = catalogs();
    const std::string english_file = std::string(
        kestro_core::i18n::Catalog{kestro_core::i18n::kit_english_entries(),
                                   kestro_core::i18n::kit_translations(), Language::English}
            .text("menu.file"));
    EXPECT_FALSE(c.faults(Language::Japanese, "menu.file").empty());
    EXPECT_FALSE(c.faults(Language::English, "menu.file").empty());
    EXPECT_FALSE(c.faults(Language::German, english_file).empty());
    EXPECT_TRUE(c.faults(Language::English, english_file).empty());
    // A word German shares with English passes; the filled-in English template does not.
    EXPECT_TRUE(c.faults(Language::German, "Pause").empty());
    EXPECT_TRUE(c.faults(Language::German, "Tavrin").empty());
    EXPECT_EQ(
        c.faults(Language::Russian, "Pages added: 2."),
        std::vector<std::string>{"\"Pages added: 2.\" is the English text of notice.pages_added"});
}

} // namespace language_screens_test
