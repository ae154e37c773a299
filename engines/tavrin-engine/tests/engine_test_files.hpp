/*
 * Gives each test a new folder on disk and deletes it with everything in it afterwards. Tests put
 * plain files or zip archives there, and container_for writes the XML that names an archive's root
 * file.
 */
#pragma once

// A temporary folder for the engine's file tests, removed with the fixture, and small
// helpers to put files in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace engine_test {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-engine-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters, so it needs the string's own
        // writable buffer, and the folder is taken from that same string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A compressed MusicXML archive with the given (name, data) entries, written by libzip.
    fs::path write_archive(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path path = folder / name;
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [entry, data] : entries) {
            // The 0 leaves the buffer with the caller. libzip reads it when the archive is closed,
            // so the entries must stay alive until then.
            zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
            EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        }
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }

    fs::path folder;
};

// The root goes into the attribute as it is, so it must hold no quote, ampersand or angle bracket.
inline std::string container_for(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container><rootfiles><rootfile "
           "full-path=\"" +
           root + "\"/></rootfiles></container>\n";
}

} // namespace engine_test
