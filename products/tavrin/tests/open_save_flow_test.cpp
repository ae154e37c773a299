// A score opened from the command line, saved through the save dialog, with the real work
// thread and the document engine's own jobs; the frames run on a scripted window.
#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/opening.hpp"
#include "app_test_support.hpp"
#include "base_core/testing/musicxml_schema.hpp"
#include "tavrin_app/testing/fake_output.hpp"

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace open_save_flow_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::Ui;
using synth_core::instruments::piano::PianoBank;
using tavrin::platform::DialogPurpose;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Flow {
    app_test::TestPlace place;
    TestUi ui;
    std::shared_ptr<platform_core::testing::FakeNativeDialogs> facility =
        std::make_shared<platform_core::testing::FakeNativeDialogs>();
    std::unique_ptr<App> app;
    fs::path out = place.folder / "out";
    std::shared_ptr<tavrin::app_testing::FakeOutputRecord> sound =
        std::make_shared<tavrin::app_testing::FakeOutputRecord>();

    Flow() {
        fs::create_directories(out);
        AppStartOptions options = place.options();
        options.dialogs = facility;
        options.callables.draw_window = [](Ui&, const App&, const FrameDrawInputs&, LogicalFrame&) {
            return std::vector<UiCommand>{};
        };
        // A device-free output, so the sound thread's answer is a session and never a notice
        // that could land over the save's.
        options.sound.start_output =
            [record = sound](PlaybackVoice, const PianoBank&) -> std::unique_ptr<PlaybackOutput> {
            return std::make_unique<tavrin::app_testing::FakePlaybackOutput>(record);
        };
        auto made = App::create(ui.ctx(), std::nullopt, std::move(options));
        EXPECT_TRUE(made.has_value());
        app = std::move(*made);
    }

    // Runs frames until no dialog is pending and no job is awaited (bounded).
    void settle() {
        for (int i = 0; i < 2000; ++i) {
            ui.run([this](Ui& u) { app->ui(u); });
            if (!app->dialogs.is_pending() && !app->session.wait) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the job or dialog did not finish";
    }

    // The save dialog answered with `target`, and the save's answer applied.
    void save_as(const fs::path& target) {
        request_export(*app, DialogPurpose::SaveMusicXml);
        facility->answer({target});
        settle();
    }

    std::string notice() const { return app->session.notice ? app->session.notice->text() : ""; }
};

TEST(OpenSaveFlow, AnOpenedScoreSavesToANewFileAndNeverOverItself) {
    Flow f;
    // The built-in sample, saved once, is the score file the rest opens.
    ASSERT_TRUE(request_open_source(*f.app, OpenSource{OpenSource::Sample{}}));
    f.settle();
    ASSERT_TRUE(f.app->session.document);
    const fs::path written = f.out / "canon.musicxml";
    f.save_as(written);
    ASSERT_EQ(f.notice(), "Saved canon.");
    // Packed into a compressed MusicXML file by Python's zipfile.
    const fs::path fixture = f.out / "canon.mxl";
    const std::string pack =
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('META-INF/container.xml', '<container><rootfiles><rootfile "
        "full-path=\\\"canon.musicxml\\\"/></rootfiles></container>')\n"
        "    z.write(sys.argv[1], 'canon.musicxml')\" '" +
        written.string() + "' '" + fixture.string() + "'";
    ASSERT_EQ(std::system(pack.c_str()), 0);

    f.app->open_paths({fixture}, 1);
    f.settle();
    ASSERT_TRUE(f.app->session.document);
    EXPECT_EQ(f.app->export_names, (ExportNames{{fixture}, {}}));
    const std::string original = read_bytes(fixture);

    f.save_as(f.out / "copy.musicxml");
    EXPECT_EQ(f.notice(), "Saved copy.");
    EXPECT_FALSE(f.app->session.has_unsaved_changes());
    ASSERT_TRUE(fs::exists(f.out / "copy.musicxml"));
    if (const auto schema = base_core::testing::musicxml_schema()) {
        const std::string command = "xmllint --noout --nonet --schema '" + schema->string() +
                                    "' '" + (f.out / "copy.musicxml").string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    f.save_as(f.out / "copy.MXL");
    EXPECT_EQ(f.notice(), "Saved copy.");
    EXPECT_EQ(read_bytes(f.out / "copy.MXL").substr(0, 4), std::string("PK\x03\x04", 4));

    f.save_as(fixture);
    EXPECT_NE(f.notice().find("That is the file you opened."), std::string::npos);
    EXPECT_EQ(read_bytes(fixture), original);
}

TEST(OpenSaveFlow, ASaveFromTheClosePromptClosesOnlyWhenItSucceeds) {
    Flow f;
    ASSERT_TRUE(request_open_source(*f.app, OpenSource{OpenSource::Sample{}}));
    f.settle();
    ASSERT_TRUE(f.app->session.document);
    f.app->session.document->history.undo.emplace_back(); // a correction not saved yet

    ASSERT_TRUE(request_open_source(*f.app, std::nullopt));
    ASSERT_TRUE(f.app->pending_request.has_value());
    f.save_as(f.out); // a folder's name: the save fails
    EXPECT_TRUE(f.app->session.document);
    EXPECT_TRUE(f.app->session.has_unsaved_changes());
    EXPECT_EQ(f.app->pending_request, std::nullopt);
    EXPECT_EQ(f.app->after_save, std::nullopt);
    EXPECT_FALSE(f.app->close_confirmed);

    ASSERT_TRUE(request_open_source(*f.app, std::nullopt));
    f.save_as(f.out / "kept.musicxml");
    EXPECT_TRUE(fs::exists(f.out / "kept.musicxml"));
    EXPECT_TRUE(f.app->close_confirmed);
}

} // namespace

} // namespace open_save_flow_test
