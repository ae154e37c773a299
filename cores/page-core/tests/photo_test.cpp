/*
 * Decodes small pictures made in memory and checks the grey page that comes out, or the sentence
 * that explains a refusal. The tests follow a photo through its stages: telling the format,
 * checking the size from the header, reading the orientation, decoding the pixels, and turning
 * them to grey over white. Good pictures are compared pixel by pixel, with some room where a
 * format loses detail. Broken ones go through error_text, which keeps damage apart from a format
 * that cannot be read.
 */
#include "page_core/normalize/photo.hpp"
#include "page_core/normalize/photo_header.hpp"

#include "base_core/testing/alloc_counter.hpp"
#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace photo_test {

using namespace page_core;
using namespace page_fixtures;

namespace {

// Used once the format has been recognised but its content is cut short or inconsistent.
const char* const DAMAGED = "the picture is damaged and stops part-way through";
// Used when the format is unknown, or known but with a feature the decoder does not take.
const char* const NOT_A_PICTURE = "these bytes are not a picture this version can read";

// A w x h grey picture of 16 x 16 blocks, each a different grey.
Bytes block_picture(uint32_t width, uint32_t height) {
    Bytes grey(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The greys stay distinct and fit a byte at the sizes used here: the last block of a
            // 48 x 32 picture is 20 + 120 + 25 = 165. A fifth column would reach 260 and wrap.
            grey[size_t{y} * width + x] = static_cast<uint8_t>(20 + 60 * (x / 16) + 25 * (y / 16));
        }
    }
    return grey;
}

// Success also becomes a string, so one comparison covers both outcomes and a mismatch prints what
// happened.
std::string error_text(std::span<const uint8_t> bytes) {
    const auto page = decode_photo(bytes);
    return page ? std::string("decoded") : page.error().text();
}

// A PNG that ends after its signature and header chunk, 33 bytes in all. It can announce any size
// without holding a single pixel, with sizes written high byte first as PNG wants.
Bytes png_header_alone(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes ihdr = png_chunk(
        "IHDR", {static_cast<uint8_t>(width >> 24), static_cast<uint8_t>(width >> 16),
                 static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                 static_cast<uint8_t>(height >> 24), static_cast<uint8_t>(height >> 16),
                 static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), 8, 0, 0, 0, 0});
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    return png;
}

} // namespace

TEST(DecodePhoto, DecodesPngJpegAndBmp) {
    const uint32_t w = 32;
    const uint32_t h = 16;
    const Bytes grey = block_picture(w, h);
    Bytes rgb;
    Bytes grey_alpha;
    Bytes grey16;
    for (const uint8_t g : grey) {
        rgb.insert(rgb.end(), {g, g, g});
        grey_alpha.insert(grey_alpha.end(), {g, 255});
        // PNG stores 16-bit samples high byte first. The low byte 0x80 puts each one halfway to
        // the next grey, hence the tolerance of 1 for this case.
        grey16.insert(grey16.end(), {g, 0x80});
    }
    // A palette picture holding indices into a palette of the two greys 20 and 80.
    Bytes palette_rows;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            palette_rows.push_back(x < 16 ? 0 : 1);
        }
    }
    Bytes expected_palette;
    for (const uint8_t index : palette_rows) {
        // The picture is one block high, so this gives the same greys as the block picture: 20 on
        // the left, 80 on the right.
        expected_palette.push_back(index == 0 ? 20 : 80);
    }

    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;
        // Largest difference allowed for a pixel: 0 where the grey is stored exactly, 1 where
        // samples are converted, 3 for JPEG, which is lossy.
        int tolerance;
    };
    const Case cases[] = {
        {"grey PNG", encode_png(w, h, 0, 8, grey), grey, 0},
        {"interlaced grey PNG", encode_png(w, h, 0, 8, grey, {}, true), grey, 0},
        {"16-bit grey PNG", encode_png(w, h, 0, 16, grey16), grey, 1},
        {"grey and alpha PNG", encode_png(w, h, 4, 8, grey_alpha), grey, 0},
        {"RGB PNG", encode_png(w, h, 2, 8, rgb), grey, 1},
        {"palette PNG", encode_png(w, h, 3, 8, palette_rows, {20, 20, 20, 80, 80, 80}),
         expected_palette, 0},
        {"grey JPEG", encode_jpeg(grey, w, h, 1), grey, 3},
        {"RGB JPEG", encode_jpeg(rgb, w, h, 3), grey, 3},
        {"BMP", encode_bmp(rgb, w, h, 3), grey, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = decode_photo(c.file);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(page->origin, PageOrigin{PageOrigin::Photo{}});
        ASSERT_EQ(page->width, w);
        ASSERT_EQ(page->height, h);
        // Nothing was scaled, moved or turned, so both pairs of sizes are those of the picture.
        EXPECT_EQ(page->transform, (PageTransform{w, h, w, h, 0.0f, 0.0f, 0.0f, 1.0f}));
        ASSERT_EQ(page->pixels.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_NEAR(page->pixels[i], c.expected[i], c.tolerance) << "pixel " << i;
        }
    }
}

TEST(DecodePhoto, ColourTurnsToWeightedGreyOverWhite) {
    // Opaque red, green and blue, then a black pixel with alpha 0. That last one must come out as
    // white paper, 255; ignoring alpha would give 0.
    const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
    const auto page = decode_photo(encode_png(4, 1, 6, 8, rgba));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels, (std::vector<uint8_t>{76, 149, 29, 255}));
}

TEST(DecodePhoto, FourInkJpegsBecomeColourFirst) {
    // Adobe's convention, as libjpeg writes it with its marker: the inks are stored inverted.
    const uint32_t w = 48;
    const uint32_t h = 16;
    Bytes inks;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (x < 16) {
                inks.insert(inks.end(), {255, 255, 255, 255}); // no ink: white
            } else if (x < 32) {
                inks.insert(inks.end(), {0, 255, 255, 255}); // cyan: (0, 255, 255)
            } else {
                inks.insert(inks.end(), {255, 255, 255, 0}); // black
            }
        }
    }
    const auto page = decode_photo(encode_cmyk_jpeg(inks, w, h));
    ASSERT_TRUE(page) << page.error().text();
    // Samples row 8 in the middle of each band, eight pixels from its edges, where JPEG would blur
    // neighbouring colours. Cyan is full green plus full blue, 149 + 29 = 178 in grey.
    EXPECT_NEAR(page->pixels[8 * w + 8], 255, 2);
    EXPECT_NEAR(page->pixels[8 * w + 24], 178, 3);
    EXPECT_NEAR(page->pixels[8 * w + 40], 0, 2);
}

TEST(DecodePhoto, AJpegIsCheckedForItsEndMarkerBeforeDecoding) {
    const Bytes jpeg = encode_jpeg(block_picture(32, 32), 32, 32, 1);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg.back(), 0xD9);

    // Twenty bytes less take the end marker away, though most of the picture is still there.
    EXPECT_EQ(error_text(Bytes(jpeg.begin(), jpeg.end() - 20)), DAMAGED);
    Bytes tail = jpeg;
    tail.insert(tail.end(), 14, 0); // the end marker at the 16th byte from the end: still found
    EXPECT_EQ(error_text(tail), "decoded");
    // The fifteenth zero moves the start of the marker to the 17th byte from the end, just out of
    // reach.
    tail.push_back(0);
    EXPECT_EQ(error_text(tail), DAMAGED);
    // The start marker alone is enough to be taken for a JPEG, so this is damage and not an
    // unknown format.
    EXPECT_EQ(error_text(Bytes{0xFF, 0xD8}), DAMAGED);
}

TEST(DecodePhoto, BytesOfNoKnownFormatAreNotAPicture) {
    EXPECT_EQ(error_text(bytes_of("just some notes, saved as notes.png\n")), NOT_A_PICTURE);
    // The first byte of a PNG signature is not enough to be taken for a PNG.
    EXPECT_EQ(error_text(Bytes{0x89}), NOT_A_PICTURE);
}

TEST(DecodePhoto, ThePixelLimitIsCheckedOnTheHeaderAlone) {
    {
        base_core::testing::CountAllocations counter;
        // 10000 x 6401 is 64,010,000 pixels, one row over the limit of 64,000,000.
        const auto page = decode_photo(png_header_alone(10000, 6401));
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().text(),
                  "this photo is too large to read: 10000x6401 pixels is more than this version "
                  "reads at once (64 megapixels)");
        // Even one row of 10000 grey pixels would exceed 4096 bytes, so this catches a decoder
        // that takes memory for pixels before it checks the size.
        EXPECT_LT(counter.counts().largest, 4096u);
    }
    {
        base_core::testing::CountAllocations counter;
        // Exactly 64,000,000 pixels is still allowed, so the refusal now comes from the missing
        // pixel data. Memory must stay small here too.
        const auto page = decode_photo(png_header_alone(10000, 6400));
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().text(), DAMAGED); // past the gate, then cut short
        EXPECT_LT(counter.counts().largest, 4096u);
    }
}

TEST(DecodePhoto, JpegOrientationSixTurnsThePictureClockwise) {
    const uint32_t w = 48;
    const uint32_t h = 32;
    const Bytes grey = block_picture(w, h);
    const Bytes jpeg = with_jpeg_exif(encode_jpeg(grey, w, h, 1), tiff_with_orientation(6));
    const auto page = decode_photo(jpeg);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->width, h);
    ASSERT_EQ(page->height, w);
    // The page's top-left block is the picture's bottom-left block, and so on around.
    for (uint32_t by = 0; by < h / 16; ++by) {
        for (uint32_t bx = 0; bx < w / 16; ++bx) {
            const uint32_t x = bx * 16 + 8;
            const uint32_t y = by * 16 + 8;
            // A clockwise quarter turn: the old row, counted from the bottom, becomes the column,
            // and the old column becomes the row. The block centre (8, 24) lands at (7, 8), with
            // grey 45.
            const uint32_t page_x = h - 1 - y;
            const uint32_t page_y = x;
            EXPECT_NEAR(page->pixels[size_t{page_y} * page->width + page_x],
                        grey[size_t{y} * w + x], 3);
        }
    }
    // The block centres would hide a shift of a few pixels between blocks of one grey; the corner
    // has to come from the last stored row.
    EXPECT_NEAR(page->pixels[0], grey[size_t{h - 1} * w], 3);
}

TEST(DecodePhoto, PngOrientationFourFlipsTheRows) {
    const uint32_t w = 32;
    const uint32_t h = 32;
    const Bytes grey = block_picture(w, h);
    // Passing false writes the orientation block low byte first, so this test covers the other
    // byte order as well.
    const Bytes png = insert_png_chunk(encode_png(w, h, 0, 8, grey),
                                       png_chunk("eXIf", tiff_with_orientation(4, false)));
    const auto page = decode_photo(png);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->width, w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ(page->pixels[size_t{y} * w + x], grey[size_t{h - 1 - y} * w + x]);
        }
    }
}

TEST(DecodePhoto, AnOrientationThatCannotBeReadIsDamage) {
    Bytes tiff = tiff_with_orientation(6);
    // The picture itself is intact. Byte 7 is the low byte of the directory's offset, and an
    // offset that leads nowhere refuses the whole photo; it is not drawn unturned.
    tiff[7] = 200; // IFD0 beyond the block
    const Bytes jpeg = with_jpeg_exif(encode_jpeg(block_picture(16, 16), 16, 16, 1), tiff);
    EXPECT_EQ(error_text(jpeg), DAMAGED);

    // An eXIf chunk whose data runs past the end of the file.
    Bytes png = encode_png(16, 16, 0, 8, block_picture(16, 16));
    png = insert_png_chunk(png, png_chunk("eXIf", tiff_with_orientation(3)));
    // Keeps the 33 bytes of signature and header, the 8 bytes of the eXIf chunk's length and type,
    // and just 10 of its 26 data bytes.
    png.resize(33 + 8 + 10);
    EXPECT_EQ(error_text(png), DAMAGED);
}

TEST(ReadTiffOrientation, ReadsTheTagWithinItsBlockOnly) {
    const auto orientation = [](const Bytes& tiff) -> std::string {
        const auto value = read_tiff_orientation(tiff);
        return value ? std::to_string(*value) : value.error().text();
    };
    Bytes far_directory = tiff_with_orientation(6);
    // Read from byte 7, the entry count is made of bytes 7 and 0, which is 1792 with the high byte
    // first, far more entries than the block can hold.
    far_directory[7] = 7; // IFD0 at 7: its 12-byte entry leaves the 26-byte block
    Bytes many_entries = tiff_with_orientation(6);
    // Two entries would end at 8 + 2 + 24 = 34, past the block's 26 bytes.
    many_entries[9] = 2; // two entries announced, one present
    Bytes no_tag = tiff_with_orientation(6);
    // Changes the tag from 0x0112, the orientation, to 0x0113, so the directory is sound but has
    // no orientation in it.
    no_tag[11] = 0x13;
    // The value is normally a 16-bit number, but a 32-bit one must be read too. With the low byte
    // first, the 8 goes into byte 18, where the value field starts.
    Bytes as_long = tiff_with_orientation(0, false);
    as_long[12] = 4; // LONG
    as_long[18] = 8;
    Bytes not_tiff = tiff_with_orientation(6);
    not_tiff[0] = 'X';

    EXPECT_EQ(orientation(tiff_with_orientation(6)), "6");
    EXPECT_EQ(orientation(tiff_with_orientation(3, false)), "3");
    // Only 1 to 8 are orientations; other values, a missing tag or a block that is not TIFF all
    // fall back to 1, upright.
    EXPECT_EQ(orientation(tiff_with_orientation(9)), "1");
    EXPECT_EQ(orientation(tiff_with_orientation(0)), "1");
    EXPECT_EQ(orientation(no_tag), "1");
    EXPECT_EQ(orientation(as_long), "8");
    EXPECT_EQ(orientation(not_tiff), "1");
    EXPECT_EQ(orientation(far_directory), DAMAGED);
    EXPECT_EQ(orientation(many_entries), DAMAGED);
    // The byte order and the 42 are right, but the block ends one byte short of a full 8-byte
    // header, so it counts as damage and not as "not TIFF".
    EXPECT_EQ(orientation(Bytes{'M', 'M', 0, 42, 0, 0, 0}), DAMAGED);
}

TEST(DecodePhoto, DamagedAndUnsupportedPictures) {
    const Bytes png = encode_png(32, 16, 0, 8, block_picture(32, 16));
    Bytes cut_png(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
    Bytes bad_crc = png;
    // The last 12 bytes are the end chunk and the 4 before them the checksum of the pixel data, so
    // this flips a bit in the data and leaves the checksum as it was.
    bad_crc[png.size() - 20] ^= 0x40; // inside the pixel data
    // A capital first letter marks a PNG chunk as critical: a decoder that does not know it may
    // not skip it. The file is whole, so it is unsupported, not damaged.
    const Bytes unknown_critical = insert_png_chunk(png, png_chunk("ABCD", Bytes{1, 2, 3}));

    Bytes rgb(32 * 16 * 3, 128);
    const Bytes bmp = encode_bmp(rgb, 32, 16, 3);
    // A row takes 32 x 3 = 96 bytes, so losing 100 costs more than one whole row.
    const Bytes cut_bmp(bmp.begin(), bmp.end() - 100);
    Bytes rle_bmp = bmp;
    rle_bmp[30] = 1; // run-length compression

    EXPECT_EQ(error_text(cut_png), DAMAGED);
    EXPECT_EQ(error_text(bad_crc), DAMAGED);
    EXPECT_EQ(error_text(unknown_critical), NOT_A_PICTURE);
    EXPECT_EQ(error_text(cut_bmp), DAMAGED);
    EXPECT_EQ(error_text(rle_bmp), NOT_A_PICTURE);
    // The signature is complete but the header chunk is cut, so the format is known and the file
    // is damaged.
    EXPECT_EQ(error_text(Bytes(png.begin(), png.begin() + 20)), DAMAGED);
}

} // namespace photo_test
