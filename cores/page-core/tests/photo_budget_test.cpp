#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/photo.hpp"

#include "base_core/testing/sanitizers.hpp"
#include "page_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace photo_budget_test {

// Photos made to hurt: chunks that say they are gigabytes long, JPEGs of hundreds of scans,
// and a PNG whose pixels take seconds to inflate, decoded within a budget and stopped.
using namespace page_core;
using namespace page_fixtures;

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;
const char* const DAMAGED = "the picture is damaged and stops part-way through";

void put_u32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A grey JPEG written progressively by libjpeg.
Bytes progressive_jpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(width);
    while (cinfo.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x) {
            row[x] = static_cast<uint8_t>((x * 7 + cinfo.next_scanline * 3) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// The JPEG with its first scan (the marker, its header and its coded data) repeated until the
// file holds `scans` more than before.
Bytes with_repeated_first_scan(const Bytes& jpeg, size_t extra) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)) {
        at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    }
    size_t end = at + 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    while (end + 1 < jpeg.size() &&
           !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
        ++end;
    }
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(end));
    for (size_t i = 0; i < extra; ++i) {
        out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at),
                   jpeg.begin() + static_cast<ptrdiff_t>(end));
    }
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(end), jpeg.end());
    return out;
}

// An 8000 x 8000 PNG of 16-bit RGBA zeros: 512 MB of pixel data in about 500 KB that take
// seconds to inflate and turn grey. Made once, streamed through zlib.
const Bytes& slow_png() {
    static const Bytes png = [] {
        constexpr uint32_t SIDE = 8000;
        Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes ihdr;
        put_u32(ihdr, SIDE);
        put_u32(ihdr, SIDE);
        ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
        const Bytes header = png_chunk("IHDR", ihdr);
        out.insert(out.end(), header.begin(), header.end());
        z_stream z{};
        // Runs of one byte are all there is: the run-length strategy packs them as tightly
        // as the full search, many times faster.
        deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
        const Bytes row(1 + size_t{SIDE} * 8, 0);
        Bytes packed(1 << 20);
        Bytes idat;
        for (uint32_t y = 0; y < SIDE; ++y) {
            z.next_in = const_cast<Bytef*>(row.data());
            z.avail_in = static_cast<uInt>(row.size());
            const int flush = y + 1 == SIDE ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = packed.data();
                z.avail_out = static_cast<uInt>(packed.size());
                deflate(&z, flush);
                idat.insert(idat.end(), packed.begin(),
                            packed.begin() + static_cast<ptrdiff_t>(packed.size() - z.avail_out));
            } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
        }
        deflateEnd(&z);
        const Bytes data = png_chunk("IDAT", idat);
        out.insert(out.end(), data.begin(), data.end());
        const Bytes end = png_chunk("IEND", {});
        out.insert(out.end(), end.begin(), end.end());
        return out;
    }();
    return png;
}

} // namespace

// A text chunk whose length says 2 GB in a file of 145 bytes is damage, told from the
// lengths before any memory is taken for it; so is any chunk running past the file's end.
TEST(PhotoBudget, AChunkLongerThanTheFileIsDamage) {
    const Bytes png = encode_png(8, 8, 0, 8, Bytes(64, 200));
    for (const char* type : {"tEXt", "zTXt", "iTXt", "IDAT"}) {
        SCOPED_TRACE(type);
        Bytes chunk;
        put_u32(chunk, 0x7FFF'FFF0);
        chunk.insert(chunk.end(), type, type + 4);
        chunk.insert(chunk.end(), {'k', 'e', 'y', 0, 'v'});
        const Bytes hostile = insert_png_chunk(png, chunk);
        EXPECT_LT(hostile.size(), 200u);
        const auto page = decode_photo(hostile);
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error().text(), DAMAGED);
        const auto bounded = decode_photo(hostile, PageRenderBudget{}, nullptr);
        ASSERT_FALSE(bounded.has_value());
        EXPECT_EQ(bounded.error().text(), DAMAGED);
    }
    // A text chunk of ordinary length is read past as before.
    Bytes text{'k', 'e', 'y', 0};
    text.resize(1000, 'v');
    EXPECT_TRUE(decode_photo(insert_png_chunk(png, png_chunk("tEXt", text))).has_value());
}

// A progressive JPEG's scans each pass over the whole picture; past 500 scans the file is
// damage, below that it decodes, whatever the scans repeat.
TEST(PhotoBudget, AJpegOfTooManyScansIsDamage) {
    const Bytes jpeg = progressive_jpeg(64, 48);
    const struct {
        size_t extra;
        bool decodes;
    } cases[] = {{0, true}, {400, true}, {600, false}, {10'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const Bytes file = with_repeated_first_scan(jpeg, c.extra);
        const auto page = decode_photo(file);
        EXPECT_EQ(page.has_value(), c.decodes);
        if (!c.decodes) {
            ASSERT_FALSE(page.has_value());
            EXPECT_EQ(page.error().text(), DAMAGED);
        } else {
            ASSERT_TRUE(page.has_value()) << page.error().text();
            EXPECT_EQ(page->width, 64u);
        }
    }
}

// A photo that takes longer than its processor budget, or more memory, is refused with the
// budget it passed, as a PDF page is.
TEST(PhotoBudget, APhotoPastItsBudgetIsRefusedWithTheLimitItPassed) {
    const Bytes& png = slow_png();
    EXPECT_LT(png.size(), 2 * MIB);
    const auto slow = decode_photo(png, PageRenderBudget{1, 2048 * MIB, 60}, nullptr);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(
        slow.error(),
        (PageError{PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, 1, true}}));
    EXPECT_EQ(slow.error().text(),
              "this photo takes longer than 1 seconds to decode, the most this version gives one "
              "photo");
    if (!base_core::testing::skips_address_space_limit(
            "PhotoBudget.APhotoPastItsBudgetIsRefusedWithTheLimitItPassed (memory)")) {
        // Its 64 megapixels of grey alone are 64 MB.
        const auto large = decode_photo(png, PageRenderBudget{60, 32 * MIB, 120}, nullptr);
        ASSERT_FALSE(large.has_value());
        EXPECT_EQ(large.error(), (PageError{PageError::DamagedPdfPage{
                                     PageError::DamagedPdfPage::Budget::Memory, 32 * MIB, true}}));
    }
}

// A stop ends a photo being decoded; through intake it is the set's Stopped issue.
TEST(PhotoBudget, AStopEndsThePhotoBeingDecoded) {
    const Bytes& png = slow_png();
    const PageRenderBudget hours{36000, 4096 * MIB, 36000, 36000, 36000};
    const StopFlag stop = StopFlag::make();
    auto decoding = std::async(std::launch::async, [&] { return decode_photo(png, hours, &stop); });
    stop.request();
    const auto page = decoding.get();
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().text(), "reading was stopped");

    const StopFlag set_stop = StopFlag::make();
    auto reading = std::async(std::launch::async, [&] {
        return read_page_set(png, 2400, 420, 40, 1'000'000'000, set_stop, {}, hours);
    });
    set_stop.request();
    const auto batch = reading.get();
    ASSERT_TRUE(batch.has_value()) << batch.error().text();
    EXPECT_TRUE(batch->pages.empty());
    EXPECT_EQ(batch->issues, (std::vector<PageIssue>{{0, PageIssue::Stopped{}}}));
}

// A photo decoded within a budget is the photo decoded on the calling thread, and asked for
// again (the view, then the read) it is the same page.
TEST(PhotoBudget, ABoundedDecodeGivesTheSamePage) {
    const Bytes jpeg = progressive_jpeg(120, 90);
    const auto here = decode_photo(jpeg);
    ASSERT_TRUE(here.has_value()) << here.error().text();
    for (int time = 0; time < 2; ++time) {
        const auto bounded = decode_photo(jpeg, PageRenderBudget{}, nullptr);
        ASSERT_TRUE(bounded.has_value()) << bounded.error().text();
        EXPECT_EQ(*bounded, *here);
    }
}

} // namespace photo_budget_test
