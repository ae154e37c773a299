/*
 * Lays out a ZIP archive byte by byte: a local header, name and payload per entry, then the
 * central directory, then the end record. build_zip drives this from a list of ZipEntry values,
 * using raw_deflate and crc_of for the payload and put16 and put32 for the little-endian fields.
 * Overrides in a ZipEntry alter header fields and leave the payload as it is, which is how a test
 * gets a header that contradicts its data. container_for supplies the text of the index entry an
 * .mxl archive needs.
 */
#pragma once

// Builds small ZIP archives in memory for tests, with every header field that the archive
// reader checks under the test's control.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace score_file_test {

struct ZipEntry {
    // The constructor lets tests write entries as short brace lists. An empty {} leaves an
    // override unset, so {name, data, true, {}, 0x12345678} changes the checksum and keeps the
    // real size.
    ZipEntry(std::string entry_name, std::string entry_data, bool deflated = false,
             std::optional<uint32_t> size = {}, std::optional<uint32_t> checksum = {},
             std::optional<uint32_t> mode = {})
        : name(std::move(entry_name)), data(std::move(entry_data)), deflate(deflated),
          declared_size(size), crc(checksum), unix_mode(mode) {}

    std::string name;
    std::string data;
    bool deflate = false;                  // deflated when set, stored otherwise
    std::optional<uint32_t> declared_size; // the uncompressed size written (default: real)
    std::optional<uint32_t> crc;           // the CRC-32 written (default: real)
    std::optional<uint32_t> unix_mode;     // when set, the entry is marked as made on Unix
};

// Computes zlib's CRC-32 over the uncompressed data. Empty data skips the loop and gives 0.
inline uint32_t crc_of(const std::string& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        // zlib takes the length as a uInt, so larger data is passed in pieces of at most 1 GiB and
        // the running value is carried along.
        const auto step = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), step);
        done += step;
    }
    return static_cast<uint32_t>(crc);
}

inline std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream without its header and trailer,
    // which is the form ZIP method 8 stores.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for the whole output, so a single deflate call with Z_FINISH
    // completes the stream. The string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Writes the low byte first and drops anything above 16 bits: 0x0314 becomes 14 03.
inline void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first, so the signature 0x04034b50 comes out as 50 4B 03 04, which begins with "PK".
inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

inline std::vector<uint8_t> build_zip(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> deflated(entries.size());
    // The end record takes 22 bytes, which is also the whole size of an archive without entries.
    size_t total = 22;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].deflate) {
            deflated[i] = raw_deflate(entries[i].data);
        }
        // A local header has 30 fixed bytes and a directory record 46, and the name is written in
        // both.
        total += 30 + 46 + 2 * entries[i].name.size() +
                 (entries[i].deflate ? deflated[i] : entries[i].data).size();
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    std::vector<uint8_t> directory;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        const std::string& payload = entry.deflate ? deflated[i] : entry.data;
        // The checksum covers the data before compression. The same crc and size go into both
        // headers, so an override never makes the two disagree with each other.
        const uint32_t crc = entry.crc.value_or(crc_of(entry.data));
        const uint32_t size =
            entry.declared_size.value_or(static_cast<uint32_t>(entry.data.size()));
        const uint32_t method = entry.deflate ? 8 : 0;
        // Taken before the local header is written, because the directory record must point at
        // that header's first byte.
        const auto offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put16(out, 0);
        // The date field packs month and day as month * 32 + day, so 0x21 is 1 January, in the
        // format's base year 1980. A fixed date keeps the output the same on every run.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(payload.size()));
        put32(out, size);
        put16(out, static_cast<uint32_t>(entry.name.size()));
        put16(out, 0);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), payload.begin(), payload.end());

        put32(directory, 0x02014b50);
        // The high byte 3 names Unix as the system that made the entry, which tells a reader to
        // look for a file mode in the external attributes below. The low byte 20 stands for
        // version 2.0.
        put16(directory, entry.unix_mode ? (3u << 8) | 20u : 20u);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(payload.size()));
        put32(directory, size);
        put16(directory, static_cast<uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode fills the upper 16 bits: 0120777 becomes 0xA1FF0000.
        put32(directory, entry.unix_mode ? *entry.unix_mode << 16 : 0);
        put32(directory, offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    // Must be read before the directory is appended, while out still ends at the last payload.
    const auto directory_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice, once for this disk and once for the whole archive, which are the
    // same here.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

// An index naming `path` as the primary score.
inline std::string container_for(const std::string& path) {
    // The path is inserted without escaping, so a caller with special characters must pass them
    // already escaped for XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container><rootfiles><rootfile "
           "full-path=\"" +
           path +
           "\" media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles>"
           "</container>\n";
}

} // namespace score_file_test
