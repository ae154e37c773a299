/*
 * Writes a compressed MusicXML package again with its root document replaced by corrected text, or
 * byte for byte when there is no new text. The work runs in a fixed order: parse and check the
 * whole archive, build the new root entry, compute the central directory and end records in
 * memory, then write. Since output starts last, a package that fails a check leaves the file
 * untouched. Parsing helpers report Damaged without detail, which the entry point turns into one
 * message, while I/O errors keep their cause. Committing the output file is left to the caller.
 */
#include "tavrin_engine/domain/mxl_rebuild.hpp"

#include "platform_core/dialog/atomic_output_file.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The rebuild reads the archive's central directory from the bytes in memory and writes
// the new archive itself: every entry other than the root is copied as the exact bytes of
// its local header, data and data descriptor, which a general ZIP writer would re-encode.
namespace tavrin_engine::domain {
namespace {

using score_core::ScoreError;
using Bytes = std::span<const uint8_t>;

constexpr std::string_view TOO_LARGE = "The corrected MusicXML is too large to save.";
constexpr std::string_view NOT_REBUILT = "The compressed MusicXML package could not be rebuilt.";
constexpr std::string_view MIMETYPE_NAME = "mimetype";

// Signatures are compared as little-endian numbers: 0x04034b50 stands in the archive as the bytes
// 50 4b 03 04.
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;

// Sizes of the fixed parts; names, extra fields and comments follow them and are added where a
// record is measured.
constexpr uint64_t LOCAL_HEADER_SIZE = 30;
constexpr uint64_t CENTRAL_HEADER_SIZE = 46;
constexpr uint64_t END_RECORD_SIZE = 22;
constexpr uint64_t ZIP64_END_RECORD_SIZE = 56;
constexpr uint64_t ZIP64_LOCATOR_SIZE = 20;
constexpr uint64_t EXTRA_HEADER_SIZE = 4;
constexpr uint64_t MAX_COMMENT_SIZE = 0xFFFF;

// In a plain field these maxima mean that the real value is in a ZIP64 record or field. A value
// equal to the maximum must therefore go there as well, which is why the writers test with >=
// rather than >.
constexpr uint16_t MAX16 = 0xFFFF;
constexpr uint32_t MAX32 = 0xFFFF'FFFF;

constexpr uint16_t FLAG_DATA_DESCRIPTOR = 1u << 3;
constexpr uint16_t FLAG_UTF8_NAME = 1u << 11;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
// ZIP stores the version as ten times its number, so 45 means 4.5, the first version with ZIP64.
constexpr uint16_t VERSION_STORED = 10;
constexpr uint16_t VERSION_DEFLATED = 20;
constexpr uint16_t VERSION_ZIP64 = 45;

// 1980-01-01 00:00:00, the earliest DOS date and time.
constexpr uint16_t EARLIEST_DOS_DATE = (1u << 5) | 1u;
constexpr uint16_t EARLIEST_DOS_TIME = 0;

// Offsets of fields inside the fixed part of the records.
constexpr size_t LOCAL_FLAGS_AT = 6;
constexpr size_t LOCAL_NAME_SIZE_AT = 26;
constexpr size_t LOCAL_EXTRA_SIZE_AT = 28;
constexpr size_t CENTRAL_VERSION_NEEDED_AT = 6;
constexpr size_t CENTRAL_EXTRA_SIZE_AT = 30;
constexpr size_t CENTRAL_OFFSET_AT = 42;

// The archive cannot be rebuilt; the reason is not shown to the user.
struct Damaged {};

// Parsing has this one failure type, so the helpers can pass an error up unchanged.
template <typename T> using Parsed = std::expected<T, Damaged>;

// True when [offset, offset + size) lies inside [0, limit).
bool fits(uint64_t limit, uint64_t offset, uint64_t size) {
    // Subtracts instead of adding, so a huge size taken from the archive cannot wrap round. With
    // limit 10 and offset 8, size 2 fits and 3 does not. An offset equal to the limit fits with
    // size 0.
    return offset <= limit && size <= limit - offset;
}

// Callers must have checked the range already; the check here stops on a programming mistake, not
// on a damaged file. The loop starts at the highest byte, so 50 4b 03 04 becomes 0x04034b50. The
// width may be at most 8.
uint64_t read_le(Bytes bytes, uint64_t at, size_t width) {
    base_core::check(fits(bytes.size(), at, width), "zip field read past the checked range");
    uint64_t value = 0;
    for (size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes[static_cast<size_t>(at) + i - 1];
    }
    return value;
}

uint16_t read16(Bytes bytes, uint64_t at) {
    return static_cast<uint16_t>(read_le(bytes, at, 2));
}
uint32_t read32(Bytes bytes, uint64_t at) {
    return static_cast<uint32_t>(read_le(bytes, at, 4));
}
uint64_t read64(Bytes bytes, uint64_t at) {
    return read_le(bytes, at, 8);
}

// Appends the low width bytes of the value, lowest first; higher bytes are dropped, so callers
// must pick a width that holds the value.
void put_le(std::string& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void put16(std::string& out, uint16_t value) {
    put_le(out, value, 2);
}
void put32(std::string& out, uint32_t value) {
    put_le(out, value, 4);
}
void put64(std::string& out, uint64_t value) {
    put_le(out, value, 8);
}

// Overwrites bytes already in out without changing its length, so offsets computed earlier stay
// valid.
void patch_le(std::string& out, size_t at, uint64_t value, size_t width) {
    base_core::check(at <= out.size() && width <= out.size() - at, "zip field patch in range");
    for (size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Gives a view without copying, so the result lives no longer than the bytes behind it.
std::string_view as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One entry as its central directory record describes it, with the sizes and offset taken
// from its ZIP64 extra field where the record defers to it.
struct CentralEntry {
    uint64_t record_offset = 0; // of the central record in the archive
    uint64_t record_size = 0;
    uint16_t version_made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_offset = 0;
    uint32_t external_attributes = 0;
    // Points into the archive bytes, so the package must outlive the entry.
    std::string_view name;
    // Within the record: the start of the ZIP64 extra field, and of its local offset value.
    std::optional<uint64_t> zip64_field_at;
    // Set only when the plain offset field was full. Being relative to the record, it still holds
    // once the record has been copied to another place.
    std::optional<uint64_t> zip64_offset_at;
    // End of the entry's local record: header, data and any data descriptor.
    uint64_t local_end = 0;
};

// Entries keep the order of the central directory. The comment is a view into the archive bytes,
// like the entry names.
struct Archive {
    std::vector<CentralEntry> entries;
    Bytes comment;
};

struct ExtraField {
    uint64_t at = 0; // of its header, within the extra block
    uint16_t id = 0;
    uint64_t size = 0;
};

// The first extra field with `id`, or none. A field running past the block is damage; up to
// three zero bytes of padding after the last field are allowed.
Parsed<std::optional<ExtraField>> find_extra_field(Bytes extra, uint16_t id) {
    // Each field is a 2-byte id, a 2-byte size and then the data, so a field at 0 with size 8 puts
    // the next one at 12.
    uint64_t at = 0;
    std::optional<ExtraField> found;
    while (fits(extra.size(), at, EXTRA_HEADER_SIZE)) {
        const uint16_t field_id = read16(extra, at);
        const uint16_t field_size = read16(extra, at + 2);
        if (!fits(extra.size(), at + EXTRA_HEADER_SIZE, field_size)) {
            return std::unexpected(Damaged{});
        }
        // A repeated id keeps the first match, but the walk goes on so that damage later in the
        // block is still found.
        if (field_id == id && !found) {
            found = ExtraField{at, field_id, field_size};
        }
        at += EXTRA_HEADER_SIZE + field_size;
    }
    // Fewer than four bytes can be left here, too few for another field header.
    for (; at < extra.size(); ++at) {
        if (extra[static_cast<size_t>(at)] != 0) {
            return std::unexpected(Damaged{});
        }
    }
    return found;
}

// Taken from the plain end record, or from the ZIP64 one when a locator is present.
struct EndRecords {
    uint64_t entry_count = 0;
    uint64_t directory_size = 0;
    uint64_t directory_offset = 0;
    uint64_t directory_limit = 0; // where the central directory must end by
    Bytes comment;
};

// The end-of-central-directory record: searched from the end, preferring one whose comment
// reaches exactly to the end of the archive.
Parsed<uint64_t> find_end_record(Bytes bytes) {
    if (bytes.size() < END_RECORD_SIZE) {
        return std::unexpected(Damaged{});
    }
    // The comment is at most 65535 bytes, which bounds the search. For 100000 bytes, last is 99978
    // and first is 34443; in a small archive first is 0.
    const uint64_t last = bytes.size() - END_RECORD_SIZE;
    const uint64_t first = last - std::min<uint64_t>(last, MAX_COMMENT_SIZE);
    std::optional<uint64_t> fitting;
    // The decrement happens after the test, so the body sees last down to first inclusive, and the
    // unsigned counter does not wrap inside the loop even when first is 0.
    for (uint64_t at = last + 1; at-- > first;) {
        if (read32(bytes, at) != END_SIGNATURE) {
            continue;
        }
        const uint64_t end = at + END_RECORD_SIZE + read16(bytes, at + 20);
        if (end == bytes.size()) {
            return at;
        }
        // The signature can also occur by chance inside a comment, so a record with bytes left
        // over after it is kept merely as a fallback. The one nearest the end wins.
        if (end < bytes.size() && !fitting) {
            fitting = at;
        }
    }
    if (fitting) {
        return *fitting;
    }
    return std::unexpected(Damaged{});
}

// Reads the plain end record and, when a ZIP64 locator stands directly before it, replaces its
// counts and offsets with the wide ones. Archives split over several disks are refused.
Parsed<EndRecords> read_end_records(Bytes bytes) {
    const auto found = find_end_record(bytes);
    if (!found) {
        return std::unexpected(found.error());
    }
    const uint64_t at = *found;
    const uint16_t disk = read16(bytes, at + 4);
    const uint16_t directory_disk = read16(bytes, at + 6);
    const uint16_t disk_entries = read16(bytes, at + 8);
    const uint16_t total_entries = read16(bytes, at + 10);
    const uint32_t directory_size = read32(bytes, at + 12);
    const uint32_t directory_offset = read32(bytes, at + 16);
    const uint16_t comment_size = read16(bytes, at + 20);

    EndRecords end;
    // In range, because find_end_record accepts a record only if its comment ends within the
    // archive.
    end.comment = bytes.subspan(static_cast<size_t>(at + END_RECORD_SIZE), comment_size);
    end.entry_count = total_entries;
    end.directory_size = directory_size;
    end.directory_offset = directory_offset;
    end.directory_limit = at;
    const bool has_locator = at >= ZIP64_LOCATOR_SIZE &&
                             read32(bytes, at - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE;
    // With no locator, the plain values are final, even if one of them is at its maximum.
    if (!has_locator) {
        if (disk != 0 || directory_disk != 0 || disk_entries != total_entries) {
            return std::unexpected(Damaged{});
        }
        return end;
    }

    const uint64_t locator = at - ZIP64_LOCATOR_SIZE;
    const uint32_t record_disk = read32(bytes, locator + 4);
    const uint64_t record_at = read64(bytes, locator + 8);
    const uint32_t disk_count = read32(bytes, locator + 16);
    // The whole ZIP64 record has to lie before its locator, so nothing below reads past the
    // checked range.
    if (record_disk != 0 || disk_count > 1 || !fits(locator, record_at, ZIP64_END_RECORD_SIZE) ||
        read32(bytes, record_at) != ZIP64_END_SIGNATURE) {
        return std::unexpected(Damaged{});
    }
    // The stored size leaves out the signature and the size field itself, 12 bytes together, so
    // the smallest valid value is 56 - 12 = 44.
    const uint64_t record_size = read64(bytes, record_at + 4);
    if (record_size < ZIP64_END_RECORD_SIZE - 12 || !fits(locator, record_at + 12, record_size)) {
        return std::unexpected(Damaged{});
    }
    const uint32_t disk64 = read32(bytes, record_at + 16);
    const uint32_t directory_disk64 = read32(bytes, record_at + 20);
    const uint64_t disk_entries64 = read64(bytes, record_at + 24);
    const uint64_t total_entries64 = read64(bytes, record_at + 32);
    const uint64_t directory_size64 = read64(bytes, record_at + 40);
    const uint64_t directory_offset64 = read64(bytes, record_at + 48);

    // A field of the plain record either defers to the ZIP64 record or agrees with it.
    const auto agrees = [](uint64_t plain, uint64_t deferred, uint64_t wide) {
        return plain == deferred || plain == wide;
    };
    if (disk64 != 0 || directory_disk64 != 0 || disk_entries64 != total_entries64 ||
        !agrees(disk, MAX16, disk64) || !agrees(directory_disk, MAX16, directory_disk64) ||
        !agrees(total_entries, MAX16, total_entries64) ||
        !agrees(directory_size, MAX32, directory_size64) ||
        !agrees(directory_offset, MAX32, directory_offset64)) {
        return std::unexpected(Damaged{});
    }
    end.entry_count = total_entries64;
    end.directory_size = directory_size64;
    end.directory_offset = directory_offset64;
    // The ZIP64 record comes after the central directory, so the directory has to end before it
    // rather than before the plain record.
    end.directory_limit = record_at;
    return end;
}

// Reads one central record at `at`, which must end by `limit`.
Parsed<CentralEntry> read_central_entry(Bytes bytes, uint64_t at, uint64_t limit) {
    if (!fits(limit, at, CENTRAL_HEADER_SIZE) || read32(bytes, at) != CENTRAL_SIGNATURE) {
        return std::unexpected(Damaged{});
    }
    CentralEntry entry;
    entry.record_offset = at;
    entry.version_made_by = read16(bytes, at + 4);
    entry.flags = read16(bytes, at + 8);
    entry.method = read16(bytes, at + 10);
    entry.time = read16(bytes, at + 12);
    entry.date = read16(bytes, at + 14);
    entry.crc = read32(bytes, at + 16);
    entry.compressed_size = read32(bytes, at + 20);
    entry.uncompressed_size = read32(bytes, at + 24);
    const uint16_t name_size = read16(bytes, at + 28);
    const uint16_t extra_size = read16(bytes, at + 30);
    const uint16_t comment_size = read16(bytes, at + 32);
    const uint16_t start_disk = read16(bytes, at + 34);
    entry.external_attributes = read32(bytes, at + 38);
    entry.local_offset = read32(bytes, at + 42);

    // The variable parts follow the 46 fixed bytes: an 8-byte name with no extra field or comment
    // makes a record of 54 bytes. The size is checked before any of these parts is read.
    entry.record_size = CENTRAL_HEADER_SIZE + name_size + extra_size + comment_size;
    if (!fits(limit, at, entry.record_size)) {
        return std::unexpected(Damaged{});
    }
    const uint64_t name_at = at + CENTRAL_HEADER_SIZE;
    entry.name = as_text(bytes.subspan(static_cast<size_t>(name_at), name_size));
    const uint64_t extra_at = name_at + name_size;
    const Bytes extra = bytes.subspan(static_cast<size_t>(extra_at), extra_size);

    const auto zip64 = find_extra_field(extra, ZIP64_EXTRA_ID);
    if (!zip64) {
        return std::unexpected(zip64.error());
    }
    // Starts with the plain value. Without a ZIP64 field a start disk of 0xFFFF stays as it is and
    // is refused below.
    uint64_t disk = start_disk;
    if (*zip64) {
        // The ZIP64 field holds, in this order, exactly the values whose plain field is full.
        const ExtraField field = **zip64;
        const Bytes values = extra.subspan(static_cast<size_t>(field.at + EXTRA_HEADER_SIZE),
                                           static_cast<size_t>(field.size));
        uint64_t cursor = 0;
        // Takes the next value and moves the cursor on, or returns false when the field is too
        // short to hold it.
        const auto take = [&](uint64_t& value, size_t width) {
            if (!fits(values.size(), cursor, width)) {
                return false;
            }
            value = read_le(values, cursor, width);
            cursor += width;
            return true;
        };
        entry.zip64_field_at = CENTRAL_HEADER_SIZE + name_size + field.at;
        // The order of these calls is the order of the values in the field. If the compressed size
        // and the offset are full but the uncompressed size is not, the compressed size is read at
        // 0 and the offset at 8, so zip64_offset_at is the field's start + 4 + 8.
        if ((entry.uncompressed_size == MAX32 && !take(entry.uncompressed_size, 8)) ||
            (entry.compressed_size == MAX32 && !take(entry.compressed_size, 8))) {
            return std::unexpected(Damaged{});
        }
        if (entry.local_offset == MAX32) {
            entry.zip64_offset_at = *entry.zip64_field_at + EXTRA_HEADER_SIZE + cursor;
            if (!take(entry.local_offset, 8)) {
                return std::unexpected(Damaged{});
            }
        }
        if (start_disk == MAX16 && !take(disk, 4)) {
            return std::unexpected(Damaged{});
        }
    }
    if (disk != 0) {
        return std::unexpected(Damaged{});
    }
    return entry;
}

// Finds where the entry's local record ends (header, data, any data descriptor), all of it
// before the central directory at `limit`.
Parsed<uint64_t> find_local_end(Bytes bytes, const CentralEntry& entry, uint64_t limit) {
    const uint64_t at = entry.local_offset;
    if (!fits(limit, at, LOCAL_HEADER_SIZE) || read32(bytes, at) != LOCAL_SIGNATURE) {
        return std::unexpected(Damaged{});
    }
    // Flags and lengths come from the local header, because its extra field may differ in length
    // from the one in the central record. The compressed size comes from the central record, since
    // a local header followed by a data descriptor may leave it zero.
    const uint16_t flags = read16(bytes, at + LOCAL_FLAGS_AT);
    const uint16_t name_size = read16(bytes, at + LOCAL_NAME_SIZE_AT);
    const uint16_t extra_size = read16(bytes, at + LOCAL_EXTRA_SIZE_AT);
    const uint64_t extra_at = at + LOCAL_HEADER_SIZE + name_size;
    const uint64_t data_at = extra_at + extra_size;
    if (data_at > limit || !fits(limit, data_at, entry.compressed_size)) {
        return std::unexpected(Damaged{});
    }
    const uint64_t data_end = data_at + entry.compressed_size;
    if ((flags & FLAG_DATA_DESCRIPTOR) == 0) {
        return data_end;
    }

    // The descriptor: an optional signature, the CRC, then both sizes in 4 or 8 bytes each
    // (8 when the local header has a ZIP64 field). Its CRC and sizes must match the central
    // record, which also tells whether the signature is there.
    const auto zip64 =
        find_extra_field(bytes.subspan(static_cast<size_t>(extra_at), extra_size), ZIP64_EXTRA_ID);
    if (!zip64) {
        return std::unexpected(zip64.error());
    }
    uint64_t crc_at = data_end;
    // A matching signature alone is not proof, as the CRC of an unsigned descriptor could have the
    // same value. It is taken as a signature only when the expected CRC follows it.
    if (fits(limit, data_end, 8) && read32(bytes, data_end) == DESCRIPTOR_SIGNATURE &&
        read32(bytes, data_end + 4) == entry.crc) {
        crc_at = data_end + 4;
    }
    if (!fits(limit, crc_at, 4) || read32(bytes, crc_at) != entry.crc) {
        return std::unexpected(Damaged{});
    }
    // Tries the width that the local header suggests, then the other one, as 12 - 4 = 8 and 12 - 8
    // = 4. With a signature and 4-byte sizes the record ends at data_end + 16, and with 8-byte
    // sizes at data_end + 24.
    const size_t preferred = zip64->has_value() ? 8 : 4;
    for (const size_t width : {preferred, size_t{12} - preferred}) {
        const uint64_t sizes_at = crc_at + 4;
        if (fits(limit, sizes_at, 2 * width) &&
            read_le(bytes, sizes_at, width) == entry.compressed_size &&
            read_le(bytes, sizes_at + width, width) == entry.uncompressed_size) {
            return sizes_at + 2 * width;
        }
    }
    return std::unexpected(Damaged{});
}

// Collects the entries and checks that the parts of the archive fit together. Later code copies
// the ranges found here without checking them again.
Parsed<Archive> read_archive(Bytes bytes) {
    const auto end = read_end_records(bytes);
    if (!end) {
        return std::unexpected(end.error());
    }
    // A central record takes at least 46 bytes, so a directory of 460 bytes can hold at most 10
    // entries. This bounds the count before it is used to reserve memory.
    if (!fits(end->directory_limit, end->directory_offset, end->directory_size) ||
        end->entry_count > end->directory_size / CENTRAL_HEADER_SIZE) {
        return std::unexpected(Damaged{});
    }
    const uint64_t directory_end = end->directory_offset + end->directory_size;

    Archive archive;
    archive.comment = end->comment;
    archive.entries.reserve(static_cast<size_t>(end->entry_count));
    uint64_t at = end->directory_offset;
    for (uint64_t i = 0; i < end->entry_count; ++i) {
        auto entry = read_central_entry(bytes, at, directory_end);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        at += entry->record_size;
        // The limit is the start of the central directory, so a local record cannot reach into it.
        const auto local_end = find_local_end(bytes, *entry, end->directory_offset);
        if (!local_end) {
            return std::unexpected(local_end.error());
        }
        entry->local_end = *local_end;
        archive.entries.push_back(std::move(*entry));
    }
    // The records must fill the directory exactly; left-over bytes would be lost in the rebuilt
    // archive.
    if (at != directory_end) {
        return std::unexpected(Damaged{});
    }

    // Local records may not share bytes: each is copied whole, once.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(archive.entries.size());
    for (const CentralEntry& entry : archive.entries) {
        spans.emplace_back(entry.local_offset, entry.local_end);
    }
    std::sort(spans.begin(), spans.end());
    // With the spans sorted by start, comparing neighbours is enough. Spans 0..50 and 50..90 may
    // touch, but 0..50 and 40..90 overlap and are refused.
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return std::unexpected(Damaged{});
        }
    }
    return archive;
}

bool is_leap_year(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The date packs 7 bits of years since 1980, 4 of month and 5 of day: 0x5A21 is year 45, month 1,
// day 1, so 1 January 2025. Seconds are stored halved, so a stored 29 means 58, and 30 would be 60
// and is refused.
bool is_valid_dos_date_time(uint16_t date, uint16_t time) {
    const uint32_t day = date & 0x1F;
    const uint32_t month = (date >> 5) & 0x0F;
    const uint32_t year = 1980 + (date >> 9);
    const uint32_t seconds = 2 * (time & 0x1F);
    const uint32_t minutes = (time >> 5) & 0x3F;
    const uint32_t hours = time >> 11;
    // The month must be checked before the day, because month 0 or 13 would index outside DAYS.
    if (month < 1 || month > 12 || hours > 23 || minutes > 59 || seconds > 59) {
        return false;
    }
    constexpr uint32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint32_t days = DAYS[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
    return day >= 1 && day <= days;
}

// Compresses the text in one call to the bare deflate stream that ZIP entries hold. The size check
// also keeps the cast to avail_in from losing bits.
Parsed<std::string> deflate_raw(std::string_view text) {
    base_core::check(text.size() <= MAX_REBUILT_ROOT_BYTES, "root text within its limit");
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and checksum, which do not belong in
    // a ZIP entry.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::unexpected(Damaged{});
    }
    // deflateBound gives the worst-case size for this stream, so a single deflate call with
    // Z_FINISH has enough room. Any result other than Z_STREAM_END is therefore a failure.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The total is read before deflateEnd, and the result is tested after it, so the stream is
    // freed on failure as well.
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::unexpected(Damaged{});
    }
    out.resize(written);
    return out;
}

// The root entry as written anew: its local header, and its deflated data when it is
// compressed (stored data is the text itself).
struct RootEntry {
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    // When set, the plain size fields hold MAX32 and the real sizes are in a ZIP64 field, in the
    // local header and the central record alike.
    bool zip64_sizes = false;
    std::string local_header;
    std::optional<std::string> deflated;
};

// Keeps the old entry's name and compression method and works out the rest from the new text.
// Methods other than stored and deflated are refused, because the text could not be written back
// in the same form.
Parsed<RootEntry> make_root_entry(const CentralEntry& opened, std::string_view text) {
    RootEntry root;
    if (opened.method == METHOD_DEFLATED) {
        auto deflated = deflate_raw(text);
        if (!deflated) {
            return std::unexpected(deflated.error());
        }
        root.deflated = std::move(*deflated);
    } else if (opened.method != METHOD_STORED) {
        return std::unexpected(Damaged{});
    }
    root.uncompressed_size = text.size();
    root.compressed_size = root.deflated ? root.deflated->size() : text.size();
    // The CRC covers the uncompressed text, whichever method is used.
    root.crc = static_cast<uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
    // An entry that was a large file stays marked as one.
    root.zip64_sizes = opened.compressed_size >= MAX32 || opened.uncompressed_size >= MAX32;
    root.version_needed = root.zip64_sizes ? VERSION_ZIP64
                          : root.deflated  ? VERSION_DEFLATED
                                           : VERSION_STORED;
    // Keeps just the bit that tells how the name is encoded. The data descriptor bit must go,
    // because the sizes and CRC are now known in advance and no descriptor is written.
    root.flags = opened.flags & FLAG_UTF8_NAME;
    // A date that cannot exist is replaced instead of copied into the new header.
    if (is_valid_dos_date_time(opened.date, opened.time)) {
        root.date = opened.date;
        root.time = opened.time;
    } else {
        root.date = EARLIEST_DOS_DATE;
        root.time = EARLIEST_DOS_TIME;
    }

    std::string& header = root.local_header;
    put32(header, LOCAL_SIGNATURE);
    put16(header, root.version_needed);
    put16(header, root.flags);
    put16(header, opened.method);
    put16(header, root.time);
    put16(header, root.date);
    put32(header, root.crc);
    put32(header, root.zip64_sizes ? MAX32 : static_cast<uint32_t>(root.compressed_size));
    put32(header, root.zip64_sizes ? MAX32 : static_cast<uint32_t>(root.uncompressed_size));
    // The name was read with a 16-bit length, so the cast loses nothing.
    put16(header, static_cast<uint16_t>(opened.name.size()));
    // The extra block is a 4-byte field header and two 8-byte sizes, 20 bytes in all.
    put16(header, root.zip64_sizes ? 20 : 0);
    header.append(opened.name);
    if (root.zip64_sizes) {
        put16(header, ZIP64_EXTRA_ID);
        put16(header, 16);
        // The uncompressed size goes first, the order in which read_central_entry takes the
        // values.
        put64(header, root.uncompressed_size);
        put64(header, root.compressed_size);
    }
    return root;
}

// Repeats the values of the new local header so that the two records agree. The old entry's extra
// fields and comment are not carried over.
void append_root_central_record(std::string& out, const CentralEntry& opened, const RootEntry& root,
                                uint64_t offset) {
    const bool zip64_offset = offset >= MAX32;
    // Gives 0, 8, 16 or 24 bytes. With both sizes and the offset it is 24, and the extra block
    // with its header is 28.
    const uint16_t zip64_size = (root.zip64_sizes ? 16 : 0) + (zip64_offset ? 8 : 0);
    put32(out, CENTRAL_SIGNATURE);
    put16(out, opened.version_made_by);
    // The offset alone can require ZIP64, so this version may be higher than the one in the local
    // header.
    put16(out, zip64_size > 0 ? VERSION_ZIP64 : root.version_needed);
    put16(out, root.flags);
    put16(out, opened.method);
    put16(out, root.time);
    put16(out, root.date);
    put32(out, root.crc);
    put32(out, root.zip64_sizes ? MAX32 : static_cast<uint32_t>(root.compressed_size));
    put32(out, root.zip64_sizes ? MAX32 : static_cast<uint32_t>(root.uncompressed_size));
    put16(out, static_cast<uint16_t>(opened.name.size()));
    put16(out, zip64_size > 0 ? static_cast<uint16_t>(EXTRA_HEADER_SIZE + zip64_size) : 0);
    put16(out, 0); // comment
    put16(out, 0); // start disk
    put16(out, 0); // internal attributes
    put32(out, opened.external_attributes);
    put32(out, zip64_offset ? MAX32 : static_cast<uint32_t>(offset));
    out.append(opened.name);
    if (zip64_size > 0) {
        put16(out, ZIP64_EXTRA_ID);
        put16(out, zip64_size);
        if (root.zip64_sizes) {
            put64(out, root.uncompressed_size);
            put64(out, root.compressed_size);
        }
        if (zip64_offset) {
            put64(out, offset);
        }
    }
}

// Copies an entry's central record with its local header now at `offset`: the offset goes
// where the record kept it, and into a ZIP64 field when it no longer fits the plain field.
Parsed<void> append_copied_central_record(std::string& out, Bytes bytes, const CentralEntry& entry,
                                          uint64_t offset) {
    const size_t start = out.size();
    out.append(as_text(bytes.subspan(static_cast<size_t>(entry.record_offset),
                                     static_cast<size_t>(entry.record_size))));
    // The 8-byte slot is reused even when the new offset would fit in 4 bytes. The copied plain
    // field still holds MAX32 and so still points to it.
    if (entry.zip64_offset_at) {
        patch_le(out, start + static_cast<size_t>(*entry.zip64_offset_at), offset, 8);
        return {};
    }
    if (offset < MAX32) {
        patch_le(out, start + CENTRAL_OFFSET_AT, offset, 4);
        return {};
    }

    // The offset moves into the ZIP64 field, after any sizes held there, or into a new
    // field put first in the extra block.
    const uint16_t extra_size = read16(bytes, entry.record_offset + CENTRAL_EXTRA_SIZE_AT);
    std::string value;
    put64(value, offset);
    size_t insert_at = 0;
    if (entry.zip64_field_at) {
        const auto field_at = static_cast<size_t>(*entry.zip64_field_at);
        const uint16_t field_size = read16(bytes, entry.record_offset + field_at + 2);
        // The field must have room for 8 more bytes in its 16-bit length. On this failure the
        // caller throws away the whole directory text, so a half-finished record in out does no
        // harm.
        if (field_size > MAX16 - 8) {
            return std::unexpected(Damaged{});
        }
        patch_le(out, start + field_at + 2, field_size + 8u, 2);
        const bool holds_uncompressed = read32(bytes, entry.record_offset + 24) == MAX32;
        const bool holds_compressed = read32(bytes, entry.record_offset + 20) == MAX32;
        // Skips the 4-byte field header and the sizes actually held: with both present, the offset
        // goes in at field_at + 4 + 16. A disk number after them moves back and so keeps its place
        // in the order.
        insert_at = field_at + EXTRA_HEADER_SIZE + (holds_uncompressed ? 8 : 0) +
                    (holds_compressed ? 8 : 0);
    } else {
        std::string field;
        put16(field, ZIP64_EXTRA_ID);
        put16(field, 8);
        // With its header in front, the value is now 12 bytes long, which the length checks and
        // the patch below count.
        value.insert(0, field);
        insert_at = CENTRAL_HEADER_SIZE + entry.name.size();
    }
    // The block's length is 16 bits too: with a new 12-byte field, the old block may have at most
    // 65523 bytes.
    if (extra_size > MAX16 - value.size()) {
        return std::unexpected(Damaged{});
    }
    // The fields patched after this are in the fixed 46 bytes, before the insertion point, so
    // their positions do not move.
    out.insert(start + insert_at, value);
    patch_le(out, start + CENTRAL_EXTRA_SIZE_AT, extra_size + value.size(), 2);
    patch_le(out, start + CENTRAL_OFFSET_AT, MAX32, 4);
    // The version is in the low byte, and the high byte is kept as it was. For example 0x0014 (20)
    // becomes 0x002D (45).
    const uint16_t version_needed = read16(bytes, entry.record_offset + CENTRAL_VERSION_NEEDED_AT);
    if ((version_needed & 0xFF) < VERSION_ZIP64) {
        patch_le(out, start + CENTRAL_VERSION_NEEDED_AT, (version_needed & 0xFF00) | VERSION_ZIP64,
                 2);
    }
    return {};
}

// Builds what follows the central directory: the ZIP64 record and its locator if any value needs
// them, then the plain end record and the old archive comment.
std::string end_records(uint64_t entry_count, uint64_t directory_offset, uint64_t directory_size,
                        Bytes comment) {
    std::string out;
    const bool zip64 = entry_count >= MAX16 || directory_offset >= MAX32 || directory_size >= MAX32;
    if (zip64) {
        // The ZIP64 record comes straight after the directory, so its position is the directory's
        // end. The caller must write this text there for the locator to be right.
        const uint64_t record_at = directory_offset + directory_size;
        put32(out, ZIP64_END_SIGNATURE);
        put64(out, ZIP64_END_RECORD_SIZE - 12);
        put16(out, VERSION_ZIP64); // made by
        put16(out, VERSION_ZIP64); // needed
        put32(out, 0);             // this disk
        put32(out, 0);             // directory's disk
        put64(out, entry_count);
        put64(out, entry_count);
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, ZIP64_LOCATOR_SIGNATURE);
        // The disk with the ZIP64 record, then the record's position, then a total of one disk, as
        // read_end_records expects.
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    // Values too large for the plain record are written as the maximum: 70000 entries give 0xFFFF
    // here and the true count in the ZIP64 record.
    const uint16_t count = entry_count >= MAX16 ? MAX16 : static_cast<uint16_t>(entry_count);
    put32(out, END_SIGNATURE);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directory_size >= MAX32 ? MAX32 : static_cast<uint32_t>(directory_size));
    put32(out, directory_offset >= MAX32 ? MAX32 : static_cast<uint32_t>(directory_offset));
    put16(out, static_cast<uint16_t>(comment.size()));
    out.append(as_text(comment));
    return out;
}

ScoreError not_rebuilt() {
    return ScoreError{ScoreError::InvalidRequest{std::string(NOT_REBUILT)}};
}

// Wraps the file's error as an Io cause, so a full disk is not reported as a damaged package.
std::expected<void, ScoreError> write_all(platform_core::dialog::AtomicOutputFile& file,
                                          std::string_view bytes) {
    if (auto written = file.write(bytes); !written) {
        return std::unexpected(ScoreError{ScoreError::Io{written.error()}});
    }
    return {};
}

} // namespace

// The package and the text must stay alive during the call, since names, copied records and stored
// root data are views into them.
std::expected<void, ScoreError> rebuild_mxl_package(const score_core::musicxml::MxlSource& package,
                                                    platform_core::dialog::AtomicOutputFile& file,
                                                    std::optional<std::string_view> text) {
    const Bytes bytes(package.archive_bytes);
    // With no new text the archive is not parsed at all, so a package that the parser would refuse
    // is still written unchanged.
    if (!text) {
        return write_all(file, as_text(bytes));
    }
    // Must come before the root entry is built, because deflate_raw treats a longer text as a
    // programming mistake.
    if (text->size() > MAX_REBUILT_ROOT_BYTES) {
        return std::unexpected(ScoreError{ScoreError::InvalidRequest{std::string(TOO_LARGE)}});
    }

    const auto archive = read_archive(bytes);
    if (!archive) {
        return std::unexpected(not_rebuilt());
    }
    const std::vector<CentralEntry>& entries = archive->entries;
    const auto named = [&](std::string_view name) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const CentralEntry& entry) { return entry.name == name; });
    };
    // Returns entries.size() when there is no such name, which the mimetype code below tests for.
    // The root needs no such test, as exactly one match has just been confirmed.
    const auto index_of = [&](std::string_view name) {
        const auto found =
            std::find_if(entries.begin(), entries.end(),
                         [&](const CentralEntry& entry) { return entry.name == name; });
        return static_cast<size_t>(found - entries.begin());
    };
    // A second entry under the root's name would keep the old text beside the new one.
    if (named(package.entry_path) != 1) {
        return std::unexpected(not_rebuilt());
    }
    const size_t root_index = index_of(package.entry_path);
    const size_t mimetype_index = index_of(MIMETYPE_NAME);

    std::vector<size_t> order;
    order.reserve(entries.size());
    // The mimetype entry moves to the front, and the others keep their order. If it is third of
    // three and the root is second, the order becomes 2, 0, 1.
    if (mimetype_index < entries.size() && mimetype_index != root_index) {
        order.push_back(mimetype_index);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The second condition covers a root that is itself named mimetype: it was not pushed
        // above, so it has to be added here.
        if (i != mimetype_index || i == root_index) {
            order.push_back(i);
        }
    }

    const auto root = make_root_entry(entries[root_index], *text);
    if (!root) {
        return std::unexpected(not_rebuilt());
    }
    const std::string_view root_data = root->deflated ? std::string_view(*root->deflated) : *text;

    // Lay the entries out, writing each one's central record at its new offset.
    std::string central;
    uint64_t offset = 0;
    // The lengths added up here must equal what the write loop below puts out, in the same order.
    // A 77-byte first entry puts the root at 77; with a 45-byte header and 1000 bytes of data, the
    // next entry starts at 1122.
    for (const size_t i : order) {
        const CentralEntry& entry = entries[i];
        if (i == root_index) {
            append_root_central_record(central, entry, *root, offset);
            offset = base_core::saturating_add(
                offset, base_core::saturating_add(uint64_t{root->local_header.size()},
                                                  uint64_t{root_data.size()}));
        } else {
            if (!append_copied_central_record(central, bytes, entry, offset)) {
                return std::unexpected(not_rebuilt());
            }
            // Counts header, data and descriptor. Bytes that lay between local records in the old
            // archive belong to no entry and are left out.
            offset = base_core::saturating_add(offset, entry.local_end - entry.local_offset);
        }
    }
    // Saturated addition stays at the maximum once it is reached, so this one test catches an
    // overflow at any step of the loop.
    if (offset == std::numeric_limits<uint64_t>::max()) {
        return std::unexpected(not_rebuilt());
    }
    // The offset after the last entry is where the directory starts. The entry count is unchanged,
    // as the root is replaced and nothing is added or removed.
    const std::string tail = end_records(entries.size(), offset, central.size(), archive->comment);

    // All structural checks are done, so from here on a write error is the one thing that can stop
    // the rebuild.
    for (const size_t i : order) {
        const CentralEntry& entry = entries[i];
        if (i == root_index) {
            if (auto written = write_all(file, root->local_header); !written) {
                return written;
            }
            if (auto written = write_all(file, root_data); !written) {
                return written;
            }
        } else {
            const Bytes record =
                bytes.subspan(static_cast<size_t>(entry.local_offset),
                              static_cast<size_t>(entry.local_end - entry.local_offset));
            if (auto written = write_all(file, as_text(record)); !written) {
                return written;
            }
        }
    }
    // Directory and end records follow the last entry directly, at the positions already recorded
    // in tail.
    if (auto written = write_all(file, central); !written) {
        return written;
    }
    return write_all(file, tail);
}

} // namespace tavrin_engine::domain
