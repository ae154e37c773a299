/*
 * Builds bank manifests as JSON text from small string pieces and checks what the reader makes of
 * them. Helpers nest a key range into a region and a region into a whole manifest, so a case
 * states just the part it varies. A table of texts goes through the parser first, each with a
 * check on the result or the start of an error. Then come the steps that take a parsed manifest,
 * identity and default program, and last the reading from disk.
 */
#include "score_audio_core/piano_bank/manifest.hpp"

#include "bank_fixture.hpp"
#include "base_core/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace piano_bank_manifest_test {

using namespace score_audio_core::piano_bank;
using bank_fixture::error_text;

namespace {

// A manifest whose only region is `region` and whose bank and programs are given.
std::string manifest_with(
    const std::string& region, const std::string& bank = R"({"id": "salamander-grand-v3",
                              "version": "3", "defaultProgram": "grand"})",
    const std::string& programs = R"([{"id": "grand", "document": "main", "default": true}])") {
    // The pieces are spliced in as raw text without any check, so a malformed region reaches the
    // parser just as the case wrote it. The schema stands first in the text, which the identity
    // test relies on when it searches for it. The single file entry is compared value by value in
    // the last test, so a change here must be made there too.
    return R"({"schema": "quillon.bank.v1", "bank": )" + bank + R"(, "programs": )" + programs +
           R"(, "files": [{"path": "a.wav", "bytes": 10, "sampleRate": 48000,
               "channels": 2, "frames": 3}], "regions": [)" +
           region + "]}";
}

// A region with these fields after the fixed ones.
std::string region_with(const std::string& rest) {
    // The fixed part ends in a comma, so `rest` must hold at least one field; an empty string
    // would leave a trailing comma and turn the case into a syntax error.
    return R"({"index": 1, "program": "grand", "document": "main", "category": "sustain",
               "sample": "a.wav", )" +
           rest + "}";
}

// These two fields carry no commas of their own; callers add them, which lets a case leave out or
// replace one field and keep the rest valid.
const std::string VELOCITY = R"("velocity": {"low": 0, "high": 127})";
const std::string OPCODES = R"("opcodes": {})";

// Takes the raw JSON value, so one helper serves null, an object, an array and values that must be
// refused.
std::string region_keyed(const std::string& key_range) {
    return region_with(R"("keyRange": )" + key_range + ", " + VELOCITY + ", " + OPCODES);
}

} // namespace

TEST(PianoBankManifest, ReadsAndRefusesStrictly) {
    using Check = std::function<void(const BankManifest&)>;
    // The spelled-out return type keeps this a reference into the manifest; without it the lambda
    // would return a copy of the region.
    const auto first_region = [](const BankManifest& m) -> const RegionDescriptor& {
        return m.regions.at(0);
    };
    struct Case {
        std::string name;
        std::string text;
        std::string refusal; // start of the error text; empty when the text reads
        // Left empty in the refusing cases, where the loop does not call it. A case with an empty
        // `refusal` must supply one, since calling an empty std::function throws.
        Check check;
    };
    // Integer bounds are tried from just outside: 256 is one above the largest u8 and -1 one below
    // the smallest. The token's form counts as well as its value, so `-0`, `1.0` and `"1"` are
    // refused although each could be taken for a valid number. A refusal that ends in "at line "
    // or "column " leaves the position open, so the helpers' layout can change without breaking
    // it.
    const Case cases[] = {
        {"keyRange absent", manifest_with(region_with(VELOCITY + ", " + OPCODES)), "",
         [&](const BankManifest& m) { EXPECT_FALSE(first_region(m).key_range); }},
        {"keyRange null", manifest_with(region_keyed("null")), "",
         [&](const BankManifest& m) { EXPECT_FALSE(first_region(m).key_range); }},
        {"opcodes missing",
         manifest_with(region_with(VELOCITY)),
         "invalid piano bank manifest: missing field `opcodes` at line ",
         {}},
        {"opcodes empty", manifest_with(region_with(VELOCITY + ", " + OPCODES)), "",
         [&](const BankManifest& m) { EXPECT_TRUE(first_region(m).opcodes.empty()); }},
        {"opcode as number",
         manifest_with(region_with(VELOCITY + R"(, "opcodes": {"tune": -3.5})")),
         "invalid piano bank manifest: invalid type: floating point `-3.5`, expected a string",
         {}},
        {"opcode as string",
         manifest_with(region_with(VELOCITY + R"(, "opcodes": {"tune": "-3.5"})")), "",
         [&](const BankManifest& m) { EXPECT_EQ(first_region(m).opcodes.at("tune"), "-3.5"); }},
        {"tune twice keeps the second",
         manifest_with(
             region_with(VELOCITY + R"(, "opcodes": {"tune": "1", "volume": "2", "tune": "3"})")),
         "",
         [&](const BankManifest& m) {
             // Opcodes are free-form map entries, so a repeated name overwrites the earlier value:
             // "1" gives way to "3". A repeated declared field such as `low` is an error instead,
             // as a later case shows.
             EXPECT_EQ(first_region(m).opcodes,
                       (std::map<std::string, std::string>{{"tune", "3"}, {"volume", "2"}}));
         }},
        {"undeclared nested keys skipped everywhere",
         R"({"x": {"y": [1, {"z": null}]}, "schema": "quillon.bank.v1", "bank": {"id": "i",
             "extra": {"a": {}}, "version": "3", "defaultProgram": "grand"}, "programs": [],
             "files": [], "regions": [)" +
             region_with(R"("keyRange": {"low": 21, "more": {"deep": [[]]}, "high": 108,
                 "root": 60}, )" +
                         VELOCITY + ", " + OPCODES + R"(, "note": {"k": "v"})") +
             "]}",
         "",
         [&](const BankManifest& m) {
             // The unknown `more` sits between `low` and `high`, so this also shows that the
             // reader resumes at the right place after skipping a nested value.
             EXPECT_EQ(first_region(m).key_range, (KeyRange{21, 108, 60}));
             EXPECT_EQ(m.bank.id, "i");
         }},
        {"low twice",
         manifest_with(region_keyed(R"({"low": 1, "low": 2, "high": 3, "root": 4})")),
         "invalid piano bank manifest: duplicate field `low`",
         {}},
        {"low 256",
         manifest_with(region_keyed(R"({"low": 256, "high": 3, "root": 4})")),
         "invalid piano bank manifest: invalid value: integer `256`, expected u8",
         {}},
        {"low -1",
         manifest_with(region_keyed(R"({"low": -1, "high": 3, "root": 4})")),
         "invalid piano bank manifest: invalid value: integer `-1`, expected u8",
         {}},
        {"low -0",
         manifest_with(region_keyed(R"({"low": -0, "high": 3, "root": 4})")),
         "invalid piano bank manifest: invalid value: integer `-0`, expected u8",
         {}},
        {"low 1.0",
         manifest_with(region_keyed(R"({"low": 1.0, "high": 3, "root": 4})")),
         "invalid piano bank manifest: invalid type: floating point `1.0`, expected u8",
         {}},
        {"low \"1\"",
         manifest_with(region_keyed(R"({"low": "1", "high": 3, "root": 4})")),
         "invalid piano bank manifest: invalid type: string \"1\", expected u8",
         {}},
        {"channels 65535",
         R"({"schema": "s", "bank": ["i", "v", "p"], "programs": [], "regions": [],
             "files": [["a", 1, 2, 65535, 4]]})",
         "",
         [](const BankManifest& m) {
             // Here the bank and the file are arrays, whose values fill the fields by position:
             // path, bytes, sample rate, channels, frames. 65535 is the largest u16, and the next
             // case goes one over.
             EXPECT_EQ(m.files.at(0), (FileDescriptor{"a", 1, 2, 65535, 4}));
         }},
        {"channels 65536",
         R"({"schema": "s", "bank": ["i", "v", "p"], "programs": [], "regions": [],
             "files": [["a", 1, 2, 65536, 4]]})",
         "invalid piano bank manifest: invalid value: integer `65536`, expected u16",
         {}},
        {"text after the closing brace",
         manifest_with(region_keyed("null")) + "\n x",
         "invalid piano bank manifest: trailing characters at line ",
         {}},
        {"trailing line breaks", manifest_with(region_keyed("null")) + "\r\n\n\n", "",
         [](const BankManifest& m) { EXPECT_EQ(m.regions.size(), 1u); }},
        {"byte-order mark",
         "\xEF\xBB\xBF" + manifest_with(region_keyed("null")),
         "invalid piano bank manifest: ",
         {}},
        {"key range as an array", manifest_with(region_keyed("[21, 108, 60]")), "",
         [&](const BankManifest& m) {
             // The array order is low, high, root, the same as the members of KeyRange; reordering
             // them would change what such a manifest means.
             EXPECT_EQ(first_region(m).key_range, (KeyRange{21, 108, 60}));
         }},
        {"key range array too short",
         manifest_with(region_keyed("[21, 108]")),
         "invalid piano bank manifest: invalid length 2, expected struct KeyRange with 3 "
         "elements",
         {}},
        {"deep nesting",
         R"({"deep": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "invalid piano bank manifest: recursion limit exceeded at line 1 column ",
         {}},
        {"invalid UTF-8",
         manifest_with(region_with(VELOCITY + ", \"opcodes\": {\"t\": \"\xFF\"}")),
         "invalid piano bank manifest: invalid unicode code point",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parse_bank_manifest(c.text);
        if (c.refusal.empty()) {
            // A failed ASSERT returns from the whole test, so the cases after it do not run; it
            // has to come before `*read`, which needs a value.
            ASSERT_TRUE(read) << read.error().message();
            c.check(*read);
        } else {
            ASSERT_FALSE(read);
            // Compares just the start, because the text may go on with a position that the case
            // does not fix.
            EXPECT_TRUE(read.error().message().starts_with(c.refusal)) << read.error().message();
        }
    }
}

TEST(PianoBankManifest, ChecksIdentityAndChoosesTheDefaultProgram) {
    const auto bank = [](const std::string& id, const std::string& version) {
        return R"({"id": ")" + id + R"(", "version": ")" + version +
               R"(", "defaultProgram": "grand"})";
    };
    const auto region = region_keyed("null");
    // The first row is the one accepted identity and must stay first, as the loop recognises it by
    // its place. The others differ from it in one field each, and show that "3.0" and "03" do not
    // count as "3" and that letter case matters.
    const std::string identities[][3] = {
        {"quillon.bank.v1", "salamander-grand-v3", "3"},
        {"quillon.bank.v2", "salamander-grand-v3", "3"},
        {"quillon.bank.v1", "salamander-grand-v3", "3.0"},
        {"quillon.bank.v1", "salamander-grand-v3", "03"},
        {"quillon.bank.v1", "Salamander-Grand-V3", "3"},
    };
    for (const auto& [schema, id, version] : identities) {
        auto text = manifest_with(region, bank(id, version));
        // 15 is the length of "quillon.bank.v1". The first match is the schema value, so the bank
        // and the programs stay untouched; if the helper's schema changed, the search would fail
        // and replace would throw.
        text.replace(text.find("quillon.bank.v1"), 15, schema);
        const auto read = parse_bank_manifest(text);
        // Even the wrong identities must parse: reading and identity are separate checks, and a
        // caller that skips the second gets a manifest of an unsupported bank.
        ASSERT_TRUE(read) << read.error().message();
        const auto checked = check_bank_identity(*read);
        // Compares addresses, not text, since the schema of several rows is equal. It works
        // because the loop binds by reference; with a plain `auto` the row would be copied and no
        // address would match.
        if (&schema == &identities[0][0]) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked) << schema << " " << id << " " << version;
            EXPECT_EQ(checked.error().message(), "unsupported piano bank identity");
        }
    }

    // Of two programs named "grand", the first marked default, even when it comes second; a
    // default program of another id is passed over.
    const auto chosen =
        parse_bank_manifest(manifest_with(region, bank("salamander-grand-v3", "3"),
                                          R"([{"id": "other", "document": "d0", "default": true},
            {"id": "grand", "document": "d1", "default": false},
            {"id": "grand", "document": "d2", "default": true},
            {"id": "grand", "document": "d3", "default": true}])"));
    ASSERT_TRUE(chosen);
    const auto program = find_default_program(*chosen);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->document, "d2");

    const auto none = parse_bank_manifest(
        manifest_with(region, bank("salamander-grand-v3", "3"),
                      R"([{"id": "grand", "document": "d1", "default": false}])"));
    ASSERT_TRUE(none);
    // The lone program has the right id but is not marked default, so there is no fallback to it.
    EXPECT_EQ(error_text(find_default_program(*none)), "missing default program in piano bank");
}

TEST(PianoBankManifest, ReportsUnreadableAndMalformedFiles) {
    const base_core::testing::TemporaryFolder folder;
    // Failures to read have their own prefix and end in the system's wording, which keeps them
    // apart from text that was read but is malformed.
    EXPECT_EQ(read_bank_manifest(folder / "absent.json").error().message(),
              "cannot read manifest: No such file or directory");
    EXPECT_EQ(read_bank_manifest(folder.path()).error().message(),
              "cannot read manifest: Is a directory");
    // The position counts from 1: on the second line two spaces, the eight characters of the
    // quoted name, a colon and a space put the `1` in column 13.
    const auto malformed = folder.write("bad.json", "{\n  \"schema\": 1\n}");
    EXPECT_EQ(read_bank_manifest(malformed).error().message(),
              "invalid piano bank manifest: invalid type: integer `1`, expected a string at "
              "line 2 column 13");
    const auto good = folder.write("good.json", manifest_with(region_keyed("[1, 2, 3]")));
    const auto read = read_bank_manifest(good);
    ASSERT_TRUE(read) << read.error().message();
    // These are the values written by manifest_with, in the order path, bytes, sample rate,
    // channels, frames.
    EXPECT_EQ(read->files.at(0), (FileDescriptor{"a.wav", 10, 48000, 2, 3}));
    EXPECT_EQ(read->programs.at(0), (ProgramDescriptor{"grand", "main", true}));
}

} // namespace piano_bank_manifest_test
