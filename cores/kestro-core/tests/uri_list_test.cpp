/*
 * Checks files_of_uri_list, which turns dropped URI-list text into local files. Every entry line
 * yields one DroppedFile, in order; one without a usable local path keeps its place with no path
 * and an empty name, so the number of dropped items stays right.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/uri_list.hpp"

namespace uri_list_test {

using namespace kestro_core::toolkit;

TEST(UriList, NamesLocalFilesAndCountsEveryOtherEntryWithoutAPath) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DroppedFile> files;
    };
    // Escapes are decoded byte by byte: %20 gives a blank, and %E2%99%AF gives the three UTF-8
    // bytes of the sharp sign. In "%2." the second character is not a hexadecimal digit, so that
    // entry loses its path.
    const std::vector<Case> cases = {
        {"one file, CR LF",
         "file:///home/a/score.musicxml\r\n",
         {{"/home/a/score.musicxml", "score.musicxml"}}},
        {"the last line without an end",
         "file:///a/p1.png\r\nfile:///a/p2.png",
         {{"/a/p1.png", "p1.png"}, {"/a/p2.png", "p2.png"}}},
        {"percent-encoded blanks and UTF-8",
         "file:///m/Kanon%20in%20D%20%E2%99%AF.pdf\n",
         {{"/m/Kanon in D \xE2\x99\xAF.pdf", "Kanon in D \xE2\x99\xAF.pdf"}}},
        {"comments and blank lines skipped",
         "# dragged\r\n\r\nfile:///x.pdf\r\n",
         {{"/x.pdf", "x.pdf"}}},
        {"localhost and scheme case", "FILE://localhost/tmp/y.jpg\r\n", {{"/tmp/y.jpg", "y.jpg"}}},
        {"another host: no local path", "file://server/share/z.pdf\r\n", {{std::nullopt, ""}}},
        {"not a file URI",
         "https://example.org/s.musicxml\r\nfile:///ok.mxl\r\n",
         {{std::nullopt, ""}, {"/ok.mxl", "ok.mxl"}}},
        {"broken percent escape", "file:///bad%2.pdf\r\n", {{std::nullopt, ""}}},
        {"an encoded NUL is no path", "file:///a%00b\r\n", {{std::nullopt, ""}}},
        {"a fragment is no part of the path",
         "file:///a/b.pdf#page=2\r\n",
         {{"/a/b.pdf", "b.pdf"}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files_of_uri_list(c.text), c.files) << c.name;
    }
}

} // namespace uri_list_test
