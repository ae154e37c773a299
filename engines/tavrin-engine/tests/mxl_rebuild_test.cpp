/*
 * Builds ZIP archives byte by byte, has rebuild_mxl_package replace the score inside them, and
 * reads the result back with a small parser of its own. build_archive keeps each entry's local and
 * central record beside the whole archive, so a test can demand that copied entries match to the
 * byte and can find the exact field to damage. The fixture sends the output through an
 * AtomicOutputFile in a temporary folder and, when a rebuild is refused, checks that nothing was
 * written. zlib supplies the checksums and the compression on the test's side, and the last test
 * has Python's zipfile read a result as well.
 */
#include "tavrin_engine/domain/mxl_rebuild.hpp"

#include "platform_core/dialog/atomic_output_file.hpp"

#include <gtest/gtest.h>

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace mxl_rebuild_test {

namespace {

namespace fs = std::filesystem;
using platform_core::dialog::AtomicOutputFile;
using score_core::ScoreError;
using score_core::musicxml::MxlSource;
using tavrin_engine::domain::rebuild_mxl_package;

// The exact texts a user sees. Damage to the archive gives the first whatever its kind; the second
// is kept for a text over the size limit.
const std::string NOT_REBUILT = "The compressed MusicXML package could not be rebuilt.";
const std::string TOO_LARGE = "The corrected MusicXML is too large to save.";

// Method numbers as the ZIP format defines them.
constexpr uint16_t STORED = 0;
constexpr uint16_t DEFLATED = 8;
// In a 32-bit ZIP size or offset field this value means that the real one is in a ZIP64 field.
constexpr uint32_t MAX32 = 0xFFFF'FFFF;
// 2024-05-17 13:42:10 in DOS form.
constexpr uint16_t SAMPLE_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17;
// DOS time counts seconds in steps of two, so 5 stands for 10 seconds.
constexpr uint16_t SAMPLE_TIME = (13 << 11) | (42 << 5) | 5;
// The year bits are zero, which means 1980, with month 1 and day 1: 1 January 1980, or 33 as a
// number.
constexpr uint16_t EARLIEST_DATE = (1 << 5) | 1;

// Appends the low bytes of the value, lowest first, as ZIP stores numbers: 0x04034b50 in width 4
// becomes 50 4b 03 04, the familiar "PK" start. Bits above the width are dropped.
void put_le(std::string& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}
void put16(std::string& out, uint64_t value) {
    put_le(out, value, 2);
}
void put32(std::string& out, uint64_t value) {
    put_le(out, value, 4);
}
void put64(std::string& out, uint64_t value) {
    put_le(out, value, 8);
}

// Goes from the highest byte down, shifting as it goes. The bounds-checked at() makes a read past
// the end throw, so a too short archive fails the test instead of yielding stray values.
uint64_t get_le(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i - 1));
    }
    return value;
}
uint16_t get16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(get_le(bytes, at, 2));
}
uint32_t get32(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(get_le(bytes, at, 4));
}
// Overwrites in place and never changes the length, so offsets worked out beforehand stay right
// after a patch.
void set_le(std::string& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// ZIP checksums cover the uncompressed data, so callers pass the plain content.
uint32_t crc_of(std::string_view data) {
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string deflate_raw(std::string_view data) {
    z_stream stream{};
    // Negative window bits select a raw deflate stream without zlib's header and checksum, which
    // is the form a ZIP entry holds.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can run to the end
    // of the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Returns the content only if the stream ends properly and yields exactly the given size; a
// longer, shorter or broken stream gives nullopt, which cannot equal an expected text.
std::optional<std::string> inflate_raw(std::string_view data, size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
}

// One entry of a test archive, with the header details a maker might have chosen.
struct TestEntry {
    std::string name;
    // The plain content; build_archive compresses it when the method asks for that.
    std::string data;
    uint16_t method = DEFLATED;
    uint16_t date = SAMPLE_DATE;
    uint16_t time = SAMPLE_TIME;
    // The high byte is the host system, 3 for Unix, and the low byte the ZIP version times ten,
    // here 30 for 3.0.
    uint16_t version_made_by = 0x031E;
    // The data descriptor bit is added by build_archive, so it need not be set here.
    uint16_t flags = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0x81A4'0000; // a regular file, rw-r--r--
    // Raw extra blocks, headers included, copied in as they are. The two may differ, as the format
    // allows.
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    // Leaves the checksum and sizes in the local header at zero and writes them after the data
    // instead.
    bool descriptor = false;
    // The signature before a descriptor is optional in the format, so a reader has to cope with
    // both forms.
    bool descriptor_signature = true;
    // Sizes and offset deferred to ZIP64 fields (in both headers) and 8-byte descriptor sizes.
    bool zip64 = false;
};

struct TestArchive {
    std::string bytes;
    std::vector<std::string> local_records; // each entry's local header, data and descriptor
    // In the same order as the entries passed in, like local_records.
    std::vector<std::string> central_records;
    // Also the total length of the local records, as they start at byte 0 and have no gaps.
    size_t directory_offset = 0;
};

// Writes the local records first while gathering the central ones, then the directory, the ZIP64
// end records if asked for, and the plain end record with the comment. It checks nothing, so odd
// entries such as repeated names are written as given.
TestArchive build_archive(const std::vector<TestEntry>& entries, std::string_view comment = {},
                          bool zip64_end = false) {
    TestArchive archive;
    std::string central;
    for (const TestEntry& entry : entries) {
        // Any method other than DEFLATED puts the content in unchanged.
        const std::string data = entry.method == DEFLATED ? deflate_raw(entry.data) : entry.data;
        const uint32_t crc = crc_of(entry.data);
        // The local record has not been appended yet, so the current length is where it will
        // start.
        const size_t offset = archive.bytes.size();
        const uint16_t flags = entry.flags | (entry.descriptor ? 0x0008 : 0);

        std::string local_extra = entry.local_extra;
        std::string central_extra = entry.central_extra;
        // ZIP64 values have a fixed order: uncompressed size, compressed size, then offset. A
        // local header has no offset, so its field is 16 bytes long and the central one 24.
        if (entry.zip64) {
            std::string field;
            put16(field, 1);
            put16(field, 16);
            put64(field, entry.data.size());
            put64(field, data.size());
            // The ZIP64 field goes ahead of the entry's own extra blocks, so a test can find it
            // straight after the name.
            local_extra = field + local_extra;
            std::string wide;
            put16(wide, 1);
            put16(wide, 24);
            put64(wide, entry.data.size());
            put64(wide, data.size());
            put64(wide, offset);
            central_extra = wide + central_extra;
        }

        std::string local;
        put32(local, 0x04034b50);
        // Version needed to extract: 4.5 for ZIP64 and 2.0 for deflate.
        put16(local, entry.zip64 ? 45 : 20);
        put16(local, flags);
        put16(local, entry.method);
        put16(local, entry.time);
        put16(local, entry.date);
        put32(local, entry.descriptor ? 0 : crc);
        // Compressed size comes before uncompressed here, the reverse of the ZIP64 field. The
        // ZIP64 marker wins over the zero of a descriptor.
        put32(local, entry.zip64 ? MAX32 : entry.descriptor ? 0 : data.size());
        put32(local, entry.zip64 ? MAX32 : entry.descriptor ? 0 : entry.data.size());
        put16(local, entry.name.size());
        put16(local, local_extra.size());
        local += entry.name + local_extra + data;
        if (entry.descriptor) {
            if (entry.descriptor_signature) {
                put32(local, 0x08074b50);
            }
            put32(local, crc);
            put_le(local, data.size(), entry.zip64 ? 8 : 4);
            put_le(local, entry.data.size(), entry.zip64 ? 8 : 4);
        }
        // Includes the descriptor, so comparing a copied entry with this string covers the bytes
        // after its data too.
        archive.local_records.push_back(local);
        archive.bytes += local;

        std::string record;
        put32(record, 0x02014b50);
        put16(record, entry.version_made_by);
        put16(record, entry.zip64 ? 45 : 20);
        put16(record, flags);
        put16(record, entry.method);
        put16(record, entry.time);
        put16(record, entry.date);
        // The central record carries the true checksum even when the local header left it at zero.
        put32(record, crc);
        put32(record, entry.zip64 ? MAX32 : data.size());
        put32(record, entry.zip64 ? MAX32 : entry.data.size());
        put16(record, entry.name.size());
        put16(record, central_extra.size());
        put16(record, entry.comment.size());
        put16(record, 0);
        put16(record, entry.internal_attributes);
        put32(record, entry.external_attributes);
        put32(record, entry.zip64 ? MAX32 : offset);
        record += entry.name + central_extra + entry.comment;
        archive.central_records.push_back(record);
        central += record;
    }
    archive.directory_offset = archive.bytes.size();
    archive.bytes += central;
    if (zip64_end) {
        // Noted before anything is appended, because the locator below has to point back to this
        // record.
        const size_t record_at = archive.bytes.size();
        put32(archive.bytes, 0x06064b50);
        // The length of the rest of the record, leaving out the 4-byte signature and this 8-byte
        // field: 2 + 2 + 4 + 4 + 4 times 8 makes 44.
        put64(archive.bytes, 44);
        put16(archive.bytes, 45);
        put16(archive.bytes, 45);
        put32(archive.bytes, 0);
        put32(archive.bytes, 0);
        put64(archive.bytes, entries.size());
        put64(archive.bytes, entries.size());
        put64(archive.bytes, central.size());
        put64(archive.bytes, archive.directory_offset);
        // The locator is 20 bytes long and sits directly before the end record, which is how a
        // reader finds the ZIP64 record.
        put32(archive.bytes, 0x07064b50);
        put32(archive.bytes, 0);
        put64(archive.bytes, record_at);
        put32(archive.bytes, 1);
    }
    put32(archive.bytes, 0x06054b50);
    put16(archive.bytes, 0);
    put16(archive.bytes, 0);
    // Counts, size and offset at their largest values send a reader to the ZIP64 record for the
    // real ones.
    put16(archive.bytes, zip64_end ? 0xFFFF : entries.size());
    put16(archive.bytes, zip64_end ? 0xFFFF : entries.size());
    put32(archive.bytes, zip64_end ? MAX32 : central.size());
    put32(archive.bytes, zip64_end ? MAX32 : archive.directory_offset);
    put16(archive.bytes, comment.size());
    archive.bytes += comment;
    return archive;
}

// The root is the name of the entry whose text is to be replaced. The bytes are copied, so a
// temporary archive may be passed.
MxlSource package_of(std::string_view bytes, std::string root) {
    return MxlSource{std::move(root), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

// An entry of a rebuilt archive as its central record describes it.
struct ReadEntry {
    std::string name;
    uint16_t version_made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    // The 32-bit field as it stands: MAX32 if the real offset is in the entry's ZIP64 field.
    uint64_t local_offset = 0;
    // The whole record with name, extra blocks and comment, for comparing byte for byte.
    std::string central_record;
};

struct ReadArchive {
    std::vector<ReadEntry> entries;
    std::string comment;
};

// Reads a rebuilt archive, which has no ZIP64 records and whose comment length is known.
ReadArchive read_back(std::string_view bytes, size_t comment_size) {
    ReadArchive archive;
    // The end record is 22 bytes plus the comment. Counting back by the known length avoids a
    // search for the signature, which a comment may itself contain.
    const size_t end = bytes.size() - 22 - comment_size;
    EXPECT_EQ(get32(bytes, end), 0x06054b50u);
    archive.comment = std::string(bytes.substr(end + 22));
    const size_t count = get16(bytes, end + 10);
    EXPECT_EQ(get16(bytes, end + 8), count);
    size_t at = get32(bytes, end + 16);
    // The directory must stop exactly where the end record starts, with no gap and no overlap.
    EXPECT_EQ(at + get32(bytes, end + 12), end);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(get32(bytes, at), 0x02014b50u);
        ReadEntry entry;
        entry.version_made_by = get16(bytes, at + 4);
        entry.flags = get16(bytes, at + 8);
        entry.method = get16(bytes, at + 10);
        entry.time = get16(bytes, at + 12);
        entry.date = get16(bytes, at + 14);
        entry.crc = get32(bytes, at + 16);
        entry.compressed_size = get32(bytes, at + 20);
        entry.uncompressed_size = get32(bytes, at + 24);
        const size_t name_size = get16(bytes, at + 28);
        const size_t extra_size = get16(bytes, at + 30);
        const size_t comment = get16(bytes, at + 32);
        entry.external_attributes = get32(bytes, at + 38);
        entry.local_offset = get32(bytes, at + 42);
        entry.name = std::string(bytes.substr(at + 46, name_size));
        // 46 fixed bytes, then three parts of variable length; the next record starts right after
        // them.
        const size_t record_size = 46 + name_size + extra_size + comment;
        entry.central_record = std::string(bytes.substr(at, record_size));
        archive.entries.push_back(entry);
        at += record_size;
    }
    return archive;
}

// The data of an entry whose sizes are in its local header.
std::string local_data(std::string_view bytes, const ReadEntry& entry) {
    const size_t at = entry.local_offset;
    EXPECT_EQ(get32(bytes, at), 0x04034b50u);
    // Skips the 30 fixed bytes, the name and the extra blocks. Their lengths are read from the
    // local header because the central extra part can have another length.
    const size_t data_at = at + 30 + get16(bytes, at + 26) + get16(bytes, at + 28);
    return std::string(bytes.substr(data_at, entry.compressed_size));
}

std::vector<std::string> names_of(const ReadArchive& archive) {
    std::vector<std::string> names;
    for (const ReadEntry& entry : archive.entries) {
        names.push_back(entry.name);
    }
    return names;
}

class MxlRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in the buffer it is given, so the pattern has to be a string
        // that can be changed.
        std::string pattern = (fs::temp_directory_path() / "tavrin-mxl-rebuild-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // Keeps a failed cleanup from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(fs::file_size(path), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(static_cast<size_t>(in.gcount()), bytes.size());
        return bytes;
    }

    // Rebuilds into a fresh atomic file and commits it on success; on failure checks that
    // nothing reached the file and the target is as it was.
    std::expected<std::string, ScoreError> rebuild(const MxlSource& package,
                                                   std::optional<std::string_view> text) {
        // The same path on each call, so a second rebuild in one test finds the first one's result
        // there, and a refusal must leave that file untouched.
        const fs::path target = folder_ / "rebuilt.mxl";
        const std::optional<std::string> before =
            fs::exists(target) ? std::optional(read_file(target)) : std::nullopt;
        auto file = AtomicOutputFile::create(target, true);
        EXPECT_TRUE(file.has_value());
        if (!file) {
            return std::unexpected(ScoreError{ScoreError::InvalidRequest{"no output file"}});
        }
        auto result = rebuild_mxl_package(package, *file, text);
        if (!result) {
            // Looks at the temporary file while it still exists. A size of zero shows that the
            // refusal came before the first byte was written, not after a partial write.
            EXPECT_EQ(fs::file_size(file->temporary_path()), 0u);
            file = std::unexpected(std::error_code()); // drops the temporary file
            EXPECT_EQ(fs::exists(target) ? std::optional(read_file(target)) : std::nullopt, before);
            return std::unexpected(result.error());
        }
        EXPECT_TRUE(file->commit().has_value());
        return read_file(target);
    }

    // Rebuilds into an atomic file that is dropped without a commit.
    std::expected<void, ScoreError> rebuild_and_drop(const MxlSource& package,
                                                     std::string_view text) {
        // Skips the commit and the reading back, which suits loops that rebuild once for each byte
        // of an archive.
        auto file = AtomicOutputFile::create(folder_ / "dropped.mxl", true);
        EXPECT_TRUE(file.has_value());
        if (!file) {
            return std::unexpected(ScoreError{ScoreError::InvalidRequest{"no output file"}});
        }
        auto result = rebuild_mxl_package(package, *file, text);
        if (!result) {
            EXPECT_EQ(fs::file_size(file->temporary_path()), 0u);
        }
        return result;
    }

    fs::path folder_;
};

// Lets an assertion print the reason for a refusal, and can be called on a success as well, where
// there is no error to read.
std::string user_text(const std::expected<std::string, ScoreError>& result) {
    return result ? std::string("(rebuilt)") : result.error().user_message();
}

const std::string CONTAINER = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container><rootfiles>"
                              "<rootfile full-path=\"score.musicxml\"/></rootfiles></container>\n";
const std::string OLD_SCORE = "<score-partwise version=\"3.1\"><part-list/></score-partwise>\n";
// The old score with a title added, so it is longer and the size, checksum and later offsets
// cannot match the old ones by chance.
const std::string NEW_SCORE =
    "<score-partwise version=\"3.1\"><work><work-title>Corrected</work-title></work>"
    "<part-list/></score-partwise>\n";
const std::string MIMETYPE = "application/vnd.recordare.musicxml";

// An archive as some makers write it: the container first, then the score, an image with
// extra fields, data descriptors in both forms, "mimetype" late, entry comments.
std::vector<TestEntry> varied_entries() {
    std::string unix_extra;
    put16(unix_extra, 0x7875); // Info-ZIP new Unix extra field
    put16(unix_extra, 11);
    // The length is given because the bytes include zeros, at which a plain literal would be cut
    // off.
    unix_extra += std::string("\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 11);
    std::string time_extra;
    put16(time_extra, 0x5455); // extended timestamp
    put16(time_extra, 5);
    time_extra += std::string("\x01\x10\x20\x30\x40", 5);

    // The tests rely on these positions: 1 is the score, 2 the image, 3 the mimetype and 4 the
    // readme.
    std::vector<TestEntry> entries(5);
    entries[0].name = "META-INF/container.xml";
    entries[0].data = CONTAINER;
    entries[0].descriptor = true;
    entries[1].name = "score.musicxml";
    entries[1].data = OLD_SCORE;
    // Differs from the default, as do the attributes below, so a test can tell values carried over
    // from the root entry from ones made up anew.
    entries[1].version_made_by = 0x0314;
    entries[1].external_attributes = 0x8180'0000;
    entries[1].comment = "the score";
    entries[2].name = "images/cover.png";
    entries[2].data = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');
    entries[2].method = STORED;
    entries[2].local_extra = time_extra + unix_extra;
    // Takes the 4-byte block header and the one flags byte. The central extra part is then 5 + 15
    // = 20 bytes long against 24 in the local header.
    entries[2].central_extra = time_extra.substr(0, 4 + 1) + unix_extra;
    entries[2].central_extra[2] = 1; // the central timestamp holds the flags only
    entries[2].internal_attributes = 1;
    entries[3].name = "mimetype";
    entries[3].data = MIMETYPE;
    entries[3].method = STORED;
    entries[4].name = "notes/readme.txt";
    entries[4].data = std::string(2000, 'n');
    entries[4].descriptor = true;
    // The readme has a descriptor without a signature, while the container's has one.
    entries[4].descriptor_signature = false;
    entries[4].comment = "kept";
    // Marks the name as UTF-8; with the descriptor bit the written flags become 0x0808.
    entries[4].flags = 0x0800;
    return entries;
}

// No text means no change. The bytes must pass through as they are, even when they are no archive
// or are empty, so this path cannot depend on parsing them.
TEST_F(MxlRebuild, UnchangedTextWritesTheOpenedBytesWithoutReadingThem) {
    const TestArchive archive = build_archive(varied_entries(), "comment");
    const std::string not_a_zip = "PK\x03\x04 but nothing after it";
    for (const std::string& bytes : {archive.bytes, not_a_zip, std::string()}) {
        const auto rebuilt = rebuild(package_of(bytes, "score.musicxml"), std::nullopt);
        ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
        EXPECT_EQ(*rebuilt, bytes);
    }
}

TEST_F(MxlRebuild, PutsMimetypeFirstAndCopiesOtherEntriesAsStored) {
    const std::vector<TestEntry> entries = varied_entries();
    const TestArchive archive = build_archive(entries, "archive comment");
    const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
    ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);

    // The length of "archive comment" is 15.
    const ReadArchive read = read_back(*rebuilt, 15);
    EXPECT_EQ(names_of(read),
              (std::vector<std::string>{"mimetype", "META-INF/container.xml", "score.musicxml",
                                        "images/cover.png", "notes/readme.txt"}));
    EXPECT_EQ(read.comment, "archive comment");
    // Where each original entry went in the rebuilt archive.
    const size_t original_of[] = {3, 0, 1, 2, 4};
    for (size_t i = 0; i < read.entries.size(); ++i) {
        const ReadEntry& entry = read.entries[i];
        const size_t original = original_of[i];
        if (entry.name == "score.musicxml") {
            continue;
        }
        SCOPED_TRACE(entry.name);
        const std::string& local = archive.local_records[original];
        // Matching the whole local record shows that the header, the extra blocks, the compressed
        // data and the descriptor were copied and not made again.
        EXPECT_EQ(rebuilt->substr(entry.local_offset, local.size()), local);
        // The central record is the original one with only the offset changed.
        std::string expected = archive.central_records[original];
        // The offset is at byte 42 of a central record. It has to change because entries moved and
        // the new score has another length.
        set_le(expected, 42, entry.local_offset, 4);
        EXPECT_EQ(entry.central_record, expected);
    }
    // The local records follow each other with nothing between them.
    EXPECT_EQ(read.entries[0].local_offset, 0u);
    EXPECT_EQ(read.entries[1].local_offset, archive.local_records[3].size());

    // The score is third now that the mimetype has moved to the front.
    const ReadEntry& root = read.entries[2];
    EXPECT_EQ(root.method, DEFLATED);
    EXPECT_EQ(root.crc, crc_of(NEW_SCORE));
    EXPECT_EQ(root.uncompressed_size, NEW_SCORE.size());
    EXPECT_EQ(inflate_raw(local_data(*rebuilt, root), NEW_SCORE.size()), NEW_SCORE);
    EXPECT_EQ(root.date, SAMPLE_DATE);
    EXPECT_EQ(root.time, SAMPLE_TIME);
    EXPECT_EQ(root.version_made_by, 0x0314);
    EXPECT_EQ(root.external_attributes, 0x8180'0000u);
    // The image starts right after the root's 30-byte header, name and data, so the root is
    // written with no extra blocks and no descriptor.
    EXPECT_EQ(read.entries[3].local_offset,
              root.local_offset + 30 + root.name.size() + root.compressed_size);
}

TEST_F(MxlRebuild, KeepsTheRootEntrysCompressionMethod) {
    // The long run of spaces compresses well, while NEW_SCORE is short and the third text is
    // empty, so the sizes range widely.
    const std::string long_score = NEW_SCORE + std::string(5000, ' ') + "<!-- end -->\n";
    for (const uint16_t method : {STORED, DEFLATED}) {
        for (const std::string& text : {NEW_SCORE, long_score, std::string()}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << text.size());
            std::vector<TestEntry> entries = varied_entries();
            entries[1].method = method;
            const TestArchive archive = build_archive(entries);
            const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), text);
            ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
            const ReadEntry root = read_back(*rebuilt, 0).entries.at(2);
            ASSERT_EQ(root.name, "score.musicxml");
            EXPECT_EQ(root.method, method);
            EXPECT_EQ(root.crc, crc_of(text));
            EXPECT_EQ(root.uncompressed_size, text.size());
            const std::string data = local_data(*rebuilt, root);
            if (method == STORED) {
                EXPECT_EQ(data, text);
            } else {
                // Deflate may add a few bytes to a text it cannot shrink, and even an empty text
                // needs a short stream, hence the margin of 8.
                EXPECT_LT(data.size(), text.size() + 8);
                EXPECT_EQ(inflate_raw(data, text.size()), text);
            }
        }
    }
}

TEST_F(MxlRebuild, GivesAnInvalidRootDateTheEarliestDosDate) {
    struct Case {
        const char* what;
        uint16_t date;
        uint16_t time;
        bool valid;
    };
    const auto date = [](unsigned year, unsigned month, unsigned day) {
        return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    };
    // Halves the seconds, as the format does, so an odd second is rounded down.
    const auto time = [](unsigned hour, unsigned minute, unsigned second) {
        return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    };
    // The year has 7 bits, so it runs from 1980 to 1980 + 127 = 2107. The cases include both ends
    // and both sides of the leap day: 2024 has a 29 February, 2023 does not.
    const Case cases[] = {
        {"month 0", date(2020, 0, 10), time(10, 0, 0), false},
        {"month 13", date(2020, 13, 10), time(10, 0, 0), false},
        {"day 0", date(2020, 3, 0), time(10, 0, 0), false},
        {"30 February", date(2020, 2, 30), time(10, 0, 0), false},
        {"29 February 2023", date(2023, 2, 29), time(10, 0, 0), false},
        {"31 April", date(2021, 4, 31), time(10, 0, 0), false},
        {"hour 24", date(2020, 3, 1), time(24, 0, 0), false},
        {"minute 60", date(2020, 3, 1), time(23, 60, 0), false},
        {"second 60", date(2020, 3, 1), static_cast<uint16_t>(time(23, 59, 0) | 30), false},
        {"29 February 2024", date(2024, 2, 29), time(23, 59, 58), true},
        {"1980-01-01", EARLIEST_DATE, 0, true},
        {"31 December 2107", date(2107, 12, 31), time(0, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestEntry> entries = varied_entries();
        entries[1].date = c.date;
        entries[1].time = c.time;
        const TestArchive archive = build_archive(entries);
        const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
        ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
        const ReadEntry root = read_back(*rebuilt, 0).entries.at(2);
        // One bad part replaces both fields: hour 24 on 1 March 2020 becomes midnight on 1 January
        // 1980, although the date alone was valid.
        EXPECT_EQ(root.date, c.valid ? c.date : EARLIEST_DATE);
        EXPECT_EQ(root.time, c.valid ? c.time : 0);
        const size_t local = root.local_offset;
        // The local header repeats time and date at bytes 10 and 12, and both must agree with the
        // central record.
        EXPECT_EQ(get16(*rebuilt, local + 10), root.time);
        EXPECT_EQ(get16(*rebuilt, local + 12), root.date);
    }
}

TEST_F(MxlRebuild, AcceptsA64MibTextAndRefusesOneByteMoreBeforeWriting) {
    std::vector<TestEntry> entries = varied_entries();
    entries[1].method = STORED;
    const MxlSource package = package_of(build_archive(entries).bytes, "score.musicxml");
    // 64 times 1024 times 1024 bytes, the largest text accepted.
    std::string text(67'108'864, 'x');

    const auto accepted = rebuild(package, text);
    ASSERT_TRUE(accepted.has_value()) << user_text(accepted);
    const ReadEntry root = read_back(*accepted, 0).entries.at(2);
    EXPECT_EQ(root.uncompressed_size, text.size());
    EXPECT_EQ(root.crc, crc_of(text));

    text.push_back('x');
    // Runs against the target left by the accepted rebuild, so the helper also checks that the
    // large file survives the refusal.
    const auto refused = rebuild(package, text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (ScoreError{ScoreError::InvalidRequest{TOO_LARGE}}));
    EXPECT_EQ(refused.error().user_message(), TOO_LARGE);

    // The limit comes before any look at the archive.
    const auto refused_damaged = rebuild(package_of("not an archive", "score.musicxml"), text);
    ASSERT_FALSE(refused_damaged.has_value());
    EXPECT_EQ(refused_damaged.error().user_message(), TOO_LARGE);
}

TEST_F(MxlRebuild, CarriesTheArchiveCommentOver) {
    // The third comment starts with the end record's signature and is 22 bytes long, the size of
    // an end record without a comment, so a search backwards from the end of the file meets it
    // before the real one. The last has the greatest length a 16-bit field can give.
    const std::string comments[] = {"", "Made with a notation program",
                                    std::string("PK\x05\x06 looks like an end", 22),
                                    std::string(65535, 'c')};
    for (const std::string& comment : comments) {
        SCOPED_TRACE(comment.size());
        const TestArchive archive = build_archive(varied_entries(), comment);
        const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
        ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
        const ReadArchive read = read_back(*rebuilt, comment.size());
        EXPECT_EQ(read.comment, comment);
        EXPECT_EQ(read.entries.size(), 5u);
    }
}

// The mimetype moves to the front only as a copied entry. When it is itself the root, it is
// rewritten where it stood, keeping its stored method. The container still names score.musicxml,
// so the name in the MxlSource is what counts.
TEST_F(MxlRebuild, RootNamedMimetypeKeepsItsPlace) {
    std::vector<TestEntry> entries = varied_entries();
    entries[1].name = "other.musicxml";
    const TestArchive archive = build_archive(entries);
    const auto rebuilt = rebuild(package_of(archive.bytes, "mimetype"), NEW_SCORE);
    ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
    const ReadArchive read = read_back(*rebuilt, 0);
    EXPECT_EQ(names_of(read),
              (std::vector<std::string>{"META-INF/container.xml", "other.musicxml",
                                        "images/cover.png", "mimetype", "notes/readme.txt"}));
    EXPECT_EQ(local_data(*rebuilt, read.entries[3]), NEW_SCORE);
    EXPECT_EQ(read.entries[3].method, STORED);
    // The order is unchanged here, so the same index serves for the old and the new archive.
    for (const size_t i : {0, 1, 2, 4}) {
        const std::string& local = archive.local_records[i];
        EXPECT_EQ(rebuilt->substr(read.entries[i].local_offset, local.size()), local);
    }
}

TEST_F(MxlRebuild, MimetypeAlreadyFirstStaysWhereItWas) {
    std::vector<TestEntry> entries = varied_entries();
    // Brings entry 3 to the front and shifts the first three back by one: 3, 0, 1, 2, 4.
    std::rotate(entries.begin(), entries.begin() + 3, entries.begin() + 4);
    const TestArchive archive = build_archive(entries);
    const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
    ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
    const ReadArchive read = read_back(*rebuilt, 0);
    EXPECT_EQ(names_of(read),
              (std::vector<std::string>{"mimetype", "META-INF/container.xml", "score.musicxml",
                                        "images/cover.png", "notes/readme.txt"}));
    EXPECT_EQ(rebuilt->substr(0, archive.local_records[0].size()), archive.local_records[0]);
}

TEST_F(MxlRebuild, ReadsZip64RecordsAndKeepsAnOffsetInItsZip64Field) {
    std::vector<TestEntry> entries = varied_entries();
    // With ZIP64 and a descriptor together, the sizes after the data take 8 bytes each instead of
    // 4.
    entries[2].zip64 = true;
    entries[2].descriptor = true;
    entries[4].zip64 = true;
    entries[1].zip64 = true; // the root's sizes were in ZIP64 form too
    const TestArchive archive = build_archive(entries, "z", true);
    const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
    ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);
    const ReadArchive read = read_back(*rebuilt, 1);
    ASSERT_EQ(read.entries.size(), 5u);
    const ReadEntry& image = read.entries[3];
    ASSERT_EQ(image.name, "images/cover.png");
    // The copied record keeps its marker in the 32-bit field, so the new offset has to go into the
    // ZIP64 field behind it.
    EXPECT_EQ(image.local_offset, MAX32);
    // The ZIP64 field holds uncompressed size, compressed size, then the new offset.
    const size_t field = 46 + image.name.size();
    EXPECT_EQ(get16(image.central_record, field), 1);
    // Skips the 4-byte block header and the two 8-byte sizes to reach the offset.
    const uint64_t offset = get_le(image.central_record, field + 4 + 16, 8);
    EXPECT_EQ(rebuilt->substr(offset, archive.local_records[2].size()), archive.local_records[2]);

    // The root's sizes were small, though written in ZIP64 form: it is written plainly.
    const ReadEntry& root = read.entries[2];
    EXPECT_EQ(root.uncompressed_size, NEW_SCORE.size());
    // Just the fixed part and the name: the rewritten root has neither its ZIP64 field nor the
    // entry comment it had before.
    EXPECT_EQ(root.central_record.size(), 46 + root.name.size());
}

// The good archive changed in one way, and the root name asked for.
struct DamagedCase {
    const char* what;
    std::string bytes;
    // Most cases ask for the entry that exists; the ones about a wrong name set their own.
    std::string root = "score.musicxml";
};

std::vector<DamagedCase> damaged_archives() {
    const std::vector<TestEntry> entries = varied_entries();
    const TestArchive good = build_archive(entries, "c");
    // The end record's 22 bytes plus the one-byte comment "c".
    const size_t end = good.bytes.size() - 23;
    const size_t directory = good.directory_offset;
    // Patches a fresh copy each time, so a case carries its own damage and nothing from the
    // others.
    const auto changed = [&](size_t at, uint64_t value, size_t width) {
        std::string bytes = good.bytes;
        set_le(bytes, at, value, width);
        return bytes;
    };
    // Start of each central record. The patches below add the field's position in the record, such
    // as 20 for the compressed size or 42 for the offset.
    size_t record_at[5] = {};
    for (size_t i = 0, at = directory; i < 5; at += good.central_records[i].size(), ++i) {
        record_at[i] = at;
    }
    // The image is the third entry, so its local record starts after the first two.
    const size_t image_local = good.local_records[0].size() + good.local_records[1].size();

    std::vector<DamagedCase> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"only an end record", good.bytes.substr(end)});
    // The first record is 46 + 22 = 68 bytes long, so 60 bytes end inside its name while the end
    // record still states the full size.
    cases.push_back({"cut in the central directory",
                     good.bytes.substr(0, directory + 60) + good.bytes.substr(end)});
    // Takes away the comment and the two bytes that give its length.
    cases.push_back({"cut before the end", good.bytes.substr(0, good.bytes.size() - 3)});
    // Both counts say 6, so they agree with each other and only the directory, with its five
    // records, contradicts them.
    cases.push_back({"one entry more counted", [&] {
                         std::string bytes = changed(end + 8, 6, 2);
                         set_le(bytes, end + 10, 6, 2);
                         return bytes;
                     }()});
    cases.push_back({"entry counts disagree", changed(end + 10, 4, 2)});
    cases.push_back({"directory size past the end record", changed(end + 12, 10'000, 4)});
    cases.push_back({"directory shorter than its records", changed(end + 12, 100, 4)});
    cases.push_back({"directory offset past the end", changed(end + 16, 0xFFFF'FFF0, 4)});
    cases.push_back({"second disk", changed(end + 4, 1, 2)});
    // Claims two bytes of comment where one follows.
    cases.push_back({"comment past the end", changed(end + 20, 2, 2)});
    cases.push_back({"local offset past the end", changed(record_at[2] + 42, 0x7FFF'FFFF, 4)});
    cases.push_back({"local offset into the directory", changed(record_at[2] + 42, directory, 4)});
    cases.push_back(
        {"compressed size past the directory", changed(record_at[2] + 20, 0x00FF'FFFF, 4)});
    cases.push_back({"name running past the directory", changed(record_at[4] + 28, 0x7FFF, 2)});
    cases.push_back({"bad central signature", changed(record_at[3], 0x02014b51, 4)});
    cases.push_back({"bad local signature", changed(image_local, 0x04034b51, 4)});
    cases.push_back({"local name size past the data", changed(image_local + 26, 0xFFFF, 2)});
    // 46 fixed bytes and the 16 of "images/cover.png" lead to the first extra block; 2 more skip
    // its id to reach its size, which then claims 255 bytes in a part of 20.
    cases.push_back(
        {"extra field longer than its block", changed(record_at[2] + 46 + 16 + 2, 0x00FF, 2)});
    // The descriptor is the last 16 bytes of the first record: signature, checksum and two sizes.
    // Twelve from the end is the checksum.
    cases.push_back({"descriptor with the wrong CRC",
                     changed(good.local_records[0].size() - 12, 0x1234'5678, 4)});
    // Points the readme at the image's local record, so two entries claim the same bytes.
    cases.push_back({"overlapping entries", changed(record_at[4] + 42, image_local, 4)});
    cases.push_back({"entry on another disk", changed(record_at[2] + 34, 2, 2)});
    // The root has to match in full and in case; this name and the two after it come close but
    // must not be found.
    cases.push_back({"missing root", good.bytes, "score.xml"});
    cases.push_back({"root named by a prefix", good.bytes, "score"});
    cases.push_back({"root named with different case", good.bytes, "Score.musicxml"});
    {
        std::vector<TestEntry> twice = entries;
        // With two entries of the root's name it is unclear which to replace, so the archive is
        // refused.
        twice.push_back(entries[1]);
        cases.push_back({"root name twice", build_archive(twice).bytes});
    }
    {
        std::vector<TestEntry> bzip = entries;
        bzip[1].method = STORED;
        const TestArchive built = build_archive(bzip);
        std::string bytes = built.bytes;
        // Changes the method in the second central record to 12, neither stored nor deflated; the
        // local header still says stored.
        set_le(bytes, built.directory_offset + built.central_records[0].size() + 10, 12, 2);
        cases.push_back({"root compressed with another method", bytes});
    }
    {
        std::string bytes = build_archive(entries, "", true).bytes;
        // The comment is empty here, so the 20-byte locator lies directly before the 22-byte end
        // record.
        const size_t locator = bytes.size() - 22 - 20;
        cases.push_back({"ZIP64 record past the end", [&] {
                             std::string b = bytes;
                             set_le(b, locator + 8, 0xFFFF'FFFF'0000ull, 8);
                             return b;
                         }()});
        // The end record now gives a total of 3 instead of the marker, against 5 in the ZIP64
        // record.
        cases.push_back({"ZIP64 record disagreeing with the end record", [&] {
                             std::string b = bytes;
                             set_le(b, bytes.size() - 22 + 10, 3, 2);
                             return b;
                         }()});
        cases.push_back({"ZIP64 record with a huge entry count", [&] {
                             std::string b = bytes;
                             const size_t record = get_le(b, locator + 8, 8);
                             // Both counts are set alike, so they do not contradict each other.
                             // Multiplied by the 46 bytes a record needs at least, the number
                             // would wrap around 64 bits, so a size check done that way could be
                             // fooled.
                             set_le(b, record + 24, 0x0FFF'FFFF'FFFF'FFFFull, 8);
                             set_le(b, record + 32, 0x0FFF'FFFF'FFFF'FFFFull, 8);
                             return b;
                         }()});
    }
    return cases;
}

// Whatever the damage, the error is the same, and the helper checks for each case that the
// temporary file stayed empty.
TEST_F(MxlRebuild, RefusesDamagedArchivesWithoutWriting) {
    for (const DamagedCase& c : damaged_archives()) {
        SCOPED_TRACE(c.what);
        const auto rebuilt = rebuild(package_of(c.bytes, c.root), NEW_SCORE);
        ASSERT_FALSE(rebuilt.has_value());
        EXPECT_EQ(rebuilt.error(), (ScoreError{ScoreError::InvalidRequest{NOT_REBUILT}}));
        EXPECT_EQ(rebuilt.error().user_message(), NOT_REBUILT);
    }
}

TEST_F(MxlRebuild, EveryTruncationOrSingleByteDamageEndsCleanly) {
    const TestArchive good = build_archive(varied_entries(), "comment");
    // Even the longest cut loses the last byte of the comment, so no shortened archive may be
    // accepted.
    for (size_t size = 0; size < good.bytes.size(); ++size) {
        const auto rebuilt =
            rebuild_and_drop(package_of(good.bytes.substr(0, size), "score.musicxml"), NEW_SCORE);
        ASSERT_FALSE(rebuilt.has_value()) << "cut at " << size;
        ASSERT_EQ(rebuilt.error().user_message(), NOT_REBUILT) << "cut at " << size;
    }
    // Any byte of the headers set to 0xFF either still rebuilds or gives the refusal.
    for (size_t at = 0; at < good.bytes.size(); ++at) {
        std::string bytes = good.bytes;
        bytes[at] = static_cast<char>(0xFF);
        const auto rebuilt = rebuild_and_drop(package_of(bytes, "score.musicxml"), NEW_SCORE);
        if (!rebuilt) {
            ASSERT_EQ(rebuilt.error().user_message(), NOT_REBUILT) << "byte " << at;
        }
    }
}

TEST_F(MxlRebuild, ReportsAWriteFailureAsAFileSystemError) {
    const TestArchive archive = build_archive(varied_entries());
    const MxlSource package = package_of(archive.bytes, "score.musicxml");
    // Covers both ways of writing: the opened bytes passed straight through, and the archive put
    // together anew.
    for (const std::optional<std::string_view> text :
         {std::optional<std::string_view>(), std::optional<std::string_view>(NEW_SCORE)}) {
        auto file = AtomicOutputFile::create(folder_ / "spent.mxl", true);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->commit().has_value()); // a committed file takes no more bytes
        const auto result = rebuild_mxl_package(package, *file, text);
        ASSERT_FALSE(result.has_value());
        // The failure must arrive as an Io error with a non-zero code, not as the text for a
        // damaged archive, since the archive here is good.
        const auto* io = std::get_if<ScoreError::Io>(&result.error().value);
        ASSERT_NE(io, nullptr);
        EXPECT_TRUE(io->code);
    }
}

TEST_F(MxlRebuild, RebuiltArchiveReadsBackWithPythonZipfile) {
    const char* python = "/usr/bin/python3";
    // A non-zero status from the trial import also leads to the skip.
    if (!fs::exists(python) || std::system("/usr/bin/python3 -c 'import zipfile' 2>/dev/null")) {
        GTEST_SKIP() << "no /usr/bin/python3 with zipfile";
    }
    std::vector<TestEntry> entries = varied_entries();
    // Makes zipfile follow a new offset that is stored in a ZIP64 field.
    entries[2].zip64 = true;
    const TestArchive archive = build_archive(entries, "archive comment");
    const auto rebuilt = rebuild(package_of(archive.bytes, "score.musicxml"), NEW_SCORE);
    ASSERT_TRUE(rebuilt.has_value()) << user_text(rebuilt);

    const fs::path expected_folder = folder_ / "expected";
    fs::create_directories(expected_folder);
    // The readme's slash becomes an underscore, so the expected files fit in one folder without
    // subfolders.
    for (const std::string name : {"mimetype", "score.musicxml", "notes_readme.txt"}) {
        std::ofstream(expected_folder / name, std::ios::binary)
            << (name == "mimetype"         ? MIMETYPE
                : name == "score.musicxml" ? NEW_SCORE
                                           : entries[4].data);
    }
    // testzip reads each entry and checks its checksum, so the copied entries are tested too, not
    // only the three compared with files.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.namelist() == ['mimetype', 'META-INF/container.xml', 'score.musicxml',"
        " 'images/cover.png', 'notes/readme.txt'], z.namelist()\n"
        "assert z.comment == b'archive comment'\n"
        "d = sys.argv[2]\n"
        "assert z.read('mimetype') == open(d + '/mimetype', 'rb').read()\n"
        "assert z.read('score.musicxml') == open(d + '/score.musicxml', 'rb').read()\n"
        "assert z.read('notes/readme.txt') == open(d + '/notes_readme.txt', 'rb').read()\n"
        "assert z.getinfo('score.musicxml').date_time == (2024, 5, 17, 13, 42, 10)\n";
    const fs::path script_path = folder_ / "check.py";
    std::ofstream(script_path) << script;
    const std::string command = std::string(python) + " " + script_path.string() + " " +
                                (folder_ / "rebuilt.mxl").string() + " " + expected_folder.string();
    // A failed assert in the script ends Python with a non-zero status, so zero means that each
    // check passed.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace

} // namespace mxl_rebuild_test
