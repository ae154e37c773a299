#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

// What a photo's header says before any pixel is decoded: its format, its size and its
// stored orientation. The bytes are untrusted: every offset is bounded by the data.
namespace page_core {

enum class PhotoFormat : uint8_t { Png, Jpeg, Bmp };

// The two ways a picture cannot be read: it is damaged, or it uses what this version does
// not read.
inline PageError damaged_picture() {
    return PageError{PageError::UnreadablePicture{false}};
}
inline PageError unsupported_picture() {
    return PageError{PageError::UnreadablePicture{true}};
}

struct PhotoSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhotoSize&) const = default;
};

// The format told by the first bytes, or none for bytes of no format this version reads.
std::optional<PhotoFormat> sniff_photo_format(std::span<const uint8_t> bytes);

// The size from PNG's IHDR, JPEG's frame header or BMP's info header.
std::expected<PhotoSize, PageError> read_photo_size(std::span<const uint8_t> bytes,
                                                    PhotoFormat format);

// Whether an uncompressed BMP holds all the rows its header promises (the decoder would fill
// missing rows without a word). Compressed BMPs are left to the decoder.
bool bmp_rows_present(std::span<const uint8_t> bytes, PhotoSize size);

// The stored EXIF orientation 1..8: 1 without a tag or for a value outside 1..8. A block
// whose offsets leave it is damaged.
std::expected<uint16_t, PageError> read_photo_orientation(std::span<const uint8_t> bytes,
                                                          PhotoFormat format);

// The orientation tag of IFD0 in a TIFF block (the EXIF payload), as above.
std::expected<uint16_t, PageError> read_tiff_orientation(std::span<const uint8_t> tiff);

} // namespace page_core
