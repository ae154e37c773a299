/*
 * Reads a photo's format, pixel size and stored orientation from its header bytes, and checks that
 * a BMP's rows are present, without decoding a pixel. The format has to be sniffed first, since
 * the size and orientation readers rely on its opening bytes having matched. A JPEG's size and
 * orientation come from the same walk over its marker segments, made anew for each call; a PNG's
 * chunks are walked only for its Exif block. Both formats hand that block to one TIFF directory
 * reader. Nothing is kept between calls, and a photo that stores no orientation counts as 1.
 */
#include "page_core/normalize/photo_header.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cstring>

namespace page_core {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t EXIF_PREFIX[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t ORIENTATION_TAG = 0x0112;
constexpr uint16_t TIFF_SHORT = 3;
constexpr uint16_t TIFF_LONG = 4;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would reach the sign bit. The caller checks that four bytes are there. Bytes 00 00 01 2C give
// 300.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool has_prefix(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The parts of a JPEG's marker segments before its first scan that intake reads.
struct JpegLayout {
    // Empty until the first frame header is met, so a scan that comes before any frame leaves it
    // empty.
    std::optional<PhotoSize> size;
    // A view into the caller's bytes, valid only as long as they are. It starts after the Exif
    // prefix, at the TIFF header, because the offsets inside the block count from there.
    std::optional<std::span<const uint8_t>> exif;
};

// Frame headers carry the picture size. C4, C8 and CC lie in the same range of codes but do not
// start a frame, so reading a size from them would give nonsense.
bool is_frame_marker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::expected<JpegLayout, PageError> read_jpeg_layout(std::span<const uint8_t> bytes) {
    JpegLayout layout;
    const size_t n = bytes.size();
    // Skips the two-byte start marker, which sniff_photo_format has already matched.
    size_t pos = 2;
    while (true) {
        if (pos >= n || bytes[pos] != 0xFF) {
            return std::unexpected(damaged_picture());
        }
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        while (pos < n && bytes[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= n) {
            return std::unexpected(damaged_picture());
        }
        const uint8_t marker = bytes[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // markers without a segment
        }
        if (marker == 0xD9) {
            return std::unexpected(damaged_picture()); // the end before any scan
        }
        if (n - pos < 2) {
            return std::unexpected(damaged_picture());
        }
        // The stated length counts its own two bytes, so less than 2 is damage and the data is
        // length - 2 bytes long. With pos still on the length field, adding length lands on the
        // next marker.
        const size_t length = be16(bytes.data() + pos);
        if (length < 2 || length > n - pos) {
            return std::unexpected(damaged_picture());
        }
        const std::span<const uint8_t> segment = bytes.subspan(pos + 2, length - 2);
        if (is_frame_marker(marker) && !layout.size) {
            if (segment.size() < 5) {
                return std::unexpected(damaged_picture());
            }
            // The data holds one byte of sample precision, then the height, then the width, hence
            // the swapped offsets. A later frame header does not replace the first size.
            layout.size = PhotoSize{be16(segment.data() + 3), be16(segment.data() + 1)};
        } else if (marker == 0xE1 && !layout.exif && has_prefix(segment, EXIF_PREFIX)) {
            layout.exif = segment.subspan(sizeof EXIF_PREFIX);
        } else if (marker == 0xDA) {
            return layout; // the first scan: no header segment follows before the pixels
        }
        pos += length;
    }
}

// Walks a PNG's chunks for its first eXIf chunk. A chunk list cut short ends the walk (the
// decoder reports that damage); an eXIf chunk whose data leaves the file is damaged.
std::expected<std::optional<std::span<const uint8_t>>, PageError>
find_png_exif(std::span<const uint8_t> bytes) {
    uint64_t pos = sizeof PNG_SIGNATURE;
    const uint64_t n = bytes.size();
    while (n - pos >= 8) {
        const uint64_t length = be32(bytes.data() + pos);
        const uint8_t* type = bytes.data() + pos + 4;
        const bool is_exif = std::memcmp(type, "eXIf", 4) == 0;
        // Compared by subtraction from what is left, which the loop condition keeps at 8 or more,
        // so a huge stated length cannot wrap the sum.
        if (length > n - pos - 8) {
            if (is_exif) {
                return std::unexpected(damaged_picture());
            }
            break;
        }
        if (is_exif) {
            return bytes.subspan(pos + 8, length);
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 8 + length;
        // Tested before stepping over the CRC so that pos never passes n; otherwise the unsigned n
        // - pos in the loop condition would wrap to a huge number. A 13-byte IHDR at 8 puts the
        // next chunk at 8 + 8 + 13 + 4 = 33.
        if (n - pos < 4) {
            break;
        }
        pos += 4; // the chunk's CRC
    }
    return std::optional<std::span<const uint8_t>>{};
}

} // namespace

std::optional<PhotoFormat> sniff_photo_format(std::span<const uint8_t> bytes) {
    if (has_prefix(bytes, PNG_SIGNATURE)) {
        return PhotoFormat::Png;
    }
    constexpr uint8_t jpeg_start[3] = {0xFF, 0xD8, 0xFF};
    if (has_prefix(bytes, jpeg_start)) {
        return PhotoFormat::Jpeg;
    }
    constexpr uint8_t bmp_start[2] = {'B', 'M'};
    if (has_prefix(bytes, bmp_start)) {
        return PhotoFormat::Bmp;
    }
    return std::nullopt;
}

std::expected<PhotoSize, PageError> read_photo_size(std::span<const uint8_t> bytes,
                                                    PhotoFormat format) {
    switch (format) {
    case PhotoFormat::Png: {
        // The signature, then IHDR: length 13, type, width, height.
        if (bytes.size() < 8 + 8 + 13 || be32(bytes.data() + 8) != 13 ||
            std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
            return std::unexpected(damaged_picture());
        }
        return PhotoSize{be32(bytes.data() + 16), be32(bytes.data() + 20)};
    }
    case PhotoFormat::Jpeg: {
        auto layout = read_jpeg_layout(bytes);
        if (!layout) {
            return std::unexpected(layout.error());
        }
        if (!layout->size) {
            return std::unexpected(damaged_picture());
        }
        return *layout->size;
    }
    case PhotoFormat::Bmp: {
        // The 14-byte file header, then the info header: its size, width and height.
        if (bytes.size() < 18) {
            return std::unexpected(damaged_picture());
        }
        const uint32_t info_size = le32(bytes.data() + 14);
        // The 12-byte info header stores width and height as 16-bit numbers; the longer ones use
        // signed 32-bit numbers.
        if (info_size == 12) {
            if (bytes.size() < 22) {
                return std::unexpected(damaged_picture());
            }
            return PhotoSize{le16(bytes.data() + 18), le16(bytes.data() + 20)};
        }
        if (info_size < 16) {
            return std::unexpected(unsupported_picture());
        }
        if (bytes.size() < 26) {
            return std::unexpected(damaged_picture());
        }
        const auto width = static_cast<int32_t>(le32(bytes.data() + 18));
        const auto height = static_cast<int32_t>(le32(bytes.data() + 22));
        // INT32_MIN is refused because its negation below does not fit in an int32_t.
        if (width < 0 || height == INT32_MIN) {
            return std::unexpected(damaged_picture());
        }
        // A negative height stores the rows from the top down.
        return PhotoSize{static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height < 0 ? -height : height)};
    }
    }
    return std::unexpected(unsupported_picture());
}

// Compares the bytes the rows need with the bytes after the pixel offset, so that a file cut short
// is told as damage before decode_bmp calls the decoder.
bool bmp_rows_present(std::span<const uint8_t> bytes, PhotoSize size) {
    if (bytes.size() < 18) {
        return false;
    }
    const uint32_t info_size = le32(bytes.data() + 14);
    uint64_t bits = 0;
    uint32_t compression = 0;
    if (info_size == 12) {
        if (bytes.size() < 26) {
            return false;
        }
        bits = le16(bytes.data() + 24);
    } else {
        if (bytes.size() < 34) {
            return false;
        }
        bits = le16(bytes.data() + 28);
        compression = le32(bytes.data() + 30);
    }
    if (compression != 0 && compression != 3 && compression != 6) {
        return true; // compressed rows: the decoder judges them
    }
    const uint64_t pixels_at = le32(bytes.data() + 10);
    // Rows are padded to whole four-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 units, so 12 bytes.
    const uint64_t row_bytes = (bits * size.width + 31) / 32 * 4;
    // The offset is checked first, since the subtraction would wrap if it lay past the end. The
    // product saturates so that an enormous size fails the test rather than wrapping to a small
    // one.
    return pixels_at <= bytes.size() &&
           base_core::saturating_mul(row_bytes, size.height) <= bytes.size() - pixels_at;
}

// Looks up the orientation tag in the block's first directory. Offsets that leave the block are
// damage, but a missing tag, an unusable type or a value outside 1 to 8 just gives 1, so odd
// metadata does not cost the user the photo.
std::expected<uint16_t, PageError> read_tiff_orientation(std::span<const uint8_t> tiff) {
    const uint64_t n = tiff.size();
    if (n < 8) {
        return std::unexpected(damaged_picture());
    }
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    const auto u16 = [&](uint64_t at) {
        return little ? le16(tiff.data() + at) : be16(tiff.data() + at);
    };
    const auto u32 = [&](uint64_t at) {
        return little ? le32(tiff.data() + at) : be32(tiff.data() + at);
    };
    if ((!little && !big) || u16(2) != 42) {
        return uint16_t{1}; // not a TIFF block: no orientation stored
    }
    const uint64_t directory = u32(4);
    // Leaves room for the two-byte entry count; n is at least 8 here, so n - 2 cannot wrap.
    if (directory > n - 2) {
        return std::unexpected(damaged_picture());
    }
    const uint64_t entries = u16(directory);
    // Once all 12-byte entries are known to fit, the loop can read any field of an entry, its
    // inline value included, without another check.
    if (entries * 12 > n - directory - 2) {
        return std::unexpected(damaged_picture());
    }
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + i * 12;
        if (u16(entry) != ORIENTATION_TAG) {
            continue;
        }
        const uint16_t type = u16(entry + 2);
        const uint64_t count = u32(entry + 4);
        uint64_t value = 0;
        if (count == 0 || (type != TIFF_SHORT && type != TIFF_LONG)) {
            return uint16_t{1};
        }
        const uint64_t item = type == TIFF_SHORT ? 2 : 4;
        // Values of at most four bytes sit in the entry; longer ones at an offset.
        uint64_t at = entry + 8;
        // Two SHORTs fill exactly four bytes and stay inline; three need 6 and are found through
        // the offset. Only the first value is read, so only that one has to lie inside the block.
        if (count * item > 4) {
            at = u32(entry + 8);
            if (at > n || item > n - at) {
                return std::unexpected(damaged_picture());
            }
        }
        value = type == TIFF_SHORT ? u16(at) : u32(at);
        return value >= 1 && value <= 8 ? static_cast<uint16_t>(value) : uint16_t{1};
    }
    return uint16_t{1};
}

std::expected<uint16_t, PageError> read_photo_orientation(std::span<const uint8_t> bytes,
                                                          PhotoFormat format) {
    switch (format) {
    case PhotoFormat::Png: {
        auto exif = find_png_exif(bytes);
        if (!exif) {
            return std::unexpected(exif.error());
        }
        return *exif ? read_tiff_orientation(**exif) : uint16_t{1};
    }
    case PhotoFormat::Jpeg: {
        auto layout = read_jpeg_layout(bytes);
        if (!layout) {
            return std::unexpected(layout.error());
        }
        // Damage in the marker segments is still an error here, while a JPEG without an Exif
        // segment is simply taken as stored.
        return layout->exif ? read_tiff_orientation(*layout->exif) : uint16_t{1};
    }
    case PhotoFormat::Bmp:
        return uint16_t{1};
    }
    return uint16_t{1};
}

} // namespace page_core
