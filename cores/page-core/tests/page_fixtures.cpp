/*
 * Builds test input in memory: grey pages with turned staves, PNG, JPEG and BMP files, a TIFF
 * orientation block, and PDFs from plain pages to ones that are tiny on disk but very costly to
 * draw. The encoders return a finished file as bytes, and the splicing helpers take such a file
 * and return a longer copy. The PDF builders return text that bytes_of turns into bytes; each one
 * numbers its objects by the order they are added, so a reference holds only while that order is
 * kept. A few helpers touch the system instead, for a temporary folder, whole-file reads and
 * writes, and running a program.
 */
#include "page_fixtures.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include <jpeglib.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace page_fixtures {

using page_core::PageImage;

PageImage plain_page(uint32_t width, uint32_t height, uint8_t grey) {
    // Widening to 64 bits before multiplying keeps a large width times height from wrapping at 32
    // bits.
    return PageImage::make(page_core::PageOrigin{},
                           std::vector<uint8_t>(uint64_t{width} * height, grey), width, height);
}

// The bounds check covers the whole buffer, not the row: an x past the width lands in a later row,
// and only an index past the last pixel throws.
uint8_t& pixel(PageImage& page, uint32_t x, uint32_t y) {
    return page.pixels.at(uint64_t{y} * page.width + x);
}

// x1 and y1 are exclusive, so a rectangle whose end equals its start paints nothing.
void fill_rect(PageImage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t grey) {
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            pixel(page, x, y) = grey;
        }
    }
}

// Works backwards from each output pixel to the level page and asks whether a line lies there, so
// a turned line has no holes. No greys are blended: a pixel is either black or left white.
PageImage staff_page(uint32_t width, uint32_t height, double degrees, uint32_t thickness) {
    PageImage page = plain_page(width, height);
    // At height 2400 the gap is 20 and staves start 200 apart. Below height 720 the minimum of 6
    // takes over, which keeps the lines of a small page apart.
    const double gap = std::max(6.0, height / 120.0);
    const double staff_step = gap * 10;
    const double r = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The pixel's place on the level page it was turned from.
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            // The inverse of the turn. Along a line ly is constant, so with positive degrees dy
            // must grow as dx grows, and the line falls to the right.
            const double lx = dx * c + dy * s + cx;
            const double ly = -dx * s + dy * c + cy;
            // The 8% margin is tested on the level page, so it turns with the staves. It also
            // keeps the fmod below from seeing a negative value.
            if (lx < width * 0.08 || lx > width * 0.92 || ly < height * 0.08 ||
                ly > height * 0.92) {
                continue;
            }
            const double in_staff = std::fmod(ly - height * 0.08, staff_step);
            // The lower half of each step is the white space between staves. With a gap of 20,
            // offsets 0 to 100 belong to the staff and 100 to 200 are skipped.
            if (in_staff >= gap * 5) {
                continue;
            }
            // Within the staff a line starts at every gap: for gap 20 and thickness 2, at offsets
            // 0, 20, 40, 60 and 80, each covering the next 2 pixels.
            if (std::fmod(in_staff, gap) < thickness) {
                page.pixels[uint64_t{y} * width + x] = 0;
            }
        }
    }
    return page;
}

namespace {

// Highest byte first, the order PNG uses for its numbers: 600 (0x258) becomes 00 00 02 58.
void put_be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void append(Bytes& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// Write callback for stb_image_write, which may hand over a file in several pieces. The context is
// the Bytes being filled, so each piece must be appended and never replace the last.
void to_vector(void* context, void* data, int size) {
    append(*static_cast<Bytes*>(context), data, static_cast<size_t>(size));
}

} // namespace

Bytes png_chunk(const char type[4], const Bytes& data) {
    Bytes chunk;
    // The length field counts the data alone, without the type or the checksum.
    put_be32(chunk, static_cast<uint32_t>(data.size()));
    append(chunk, type, 4);
    append(chunk, data.data(), data.size());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put_be32(chunk, static_cast<uint32_t>(crc));
    return chunk;
}

// The rows are taken as already packed for the given colour type and bit depth, and nothing here
// checks that they match. A palette is written only when one is given.
Bytes encode_png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t bit_depth,
                 const Bytes& rows, const Bytes& palette, bool interlaced) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    // With the two sizes these five bytes make the 13 of IHDR: depth, colour type, compression
    // method 0, filter method 0 and the interlace flag.
    header.insert(header.end(),
                  {bit_depth, colour_type, 0, 0, interlaced ? uint8_t{1} : uint8_t{0}});

    // Each stored row starts with filter type 0.
    const size_t row_bytes = height == 0 ? 0 : rows.size() / height;
    Bytes filtered;
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y) {
            filtered.push_back(0);
            append(filtered, rows.data() + y * row_bytes, row_bytes);
        }
    } else {
        // The seven passes of Adam7: start column and row, then their steps.
        constexpr uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        // Whole bytes per pixel, which is why interlacing cannot take samples packed below 8 bits.
        // The width must not be zero here.
        const size_t pixel_bytes = row_bytes / width;
        for (const auto& pass : passes) {
            // A pass without columns has no rows in the file either. In an image 4 pixels wide the
            // second pass starts at column 4, and without this skip it would leave stray filter
            // bytes in the data.
            if (pass[0] >= width) {
                continue;
            }
            for (uint32_t y = pass[1]; y < height; y += pass[3]) {
                filtered.push_back(0);
                for (uint32_t x = pass[0]; x < width; x += pass[2]) {
                    append(filtered, rows.data() + y * row_bytes + x * pixel_bytes, pixel_bytes);
                }
            }
        }
    }
    // compressBound gives the worst case, so the buffer is large enough. compress then overwrites
    // packed_size with the real length, and the resize below cuts off the unused tail.
    uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
    Bytes packed(packed_size);
    if (compress(packed.data(), &packed_size, filtered.data(),
                 static_cast<uLong>(filtered.size())) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    packed.resize(packed_size);

    Bytes png = signature;
    const Bytes ihdr = png_chunk("IHDR", header);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    // The palette has to stand before the image data, so it goes in between IHDR and IDAT.
    if (!palette.empty()) {
        const Bytes plte = png_chunk("PLTE", palette);
        png.insert(png.end(), plte.begin(), plte.end());
    }
    const Bytes idat = png_chunk("IDAT", packed);
    png.insert(png.end(), idat.begin(), idat.end());
    const Bytes iend = png_chunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

Bytes insert_png_chunk(const Bytes& png, const Bytes& chunk) {
    // 33 is the 8 signature bytes plus an IHDR chunk of 4 length, 4 type, 13 data and 4 checksum
    // bytes. The input must be at least that long.
    Bytes out(png.begin(), png.begin() + 33); // signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

Bytes encode_jpeg(const Bytes& samples, uint32_t width, uint32_t height, int channels,
                  int quality) {
    Bytes out;
    stbi_write_jpg_to_func(to_vector, &out, static_cast<int>(width), static_cast<int>(height),
                           channels, samples.data(), quality);
    return out;
}

Bytes encode_bmp(const Bytes& samples, uint32_t width, uint32_t height, int channels) {
    Bytes out;
    stbi_write_bmp_to_func(to_vector, &out, static_cast<int>(width), static_cast<int>(height),
                           channels, samples.data());
    return out;
}

// Expects 4 bytes per pixel, rows without padding. The standard libjpeg error handler ends the
// process on a fatal error, so there is no failure path to clean up.
Bytes encode_cmyk_jpeg(const Bytes& inks, uint32_t width, uint32_t height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate the memory and grow it as needed. The
    // pointer and size are final only after jpeg_finish_compress, and the caller has to free the
    // buffer.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults are derived from the input colour space, so that must be set first. They also
    // reset the quality, so the quality call must come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        // libjpeg's row type is not const, though the encoder only reads the row. next_scanline is
        // advanced by each write, which is what ends the loop.
        JSAMPROW row = const_cast<uint8_t*>(inks.data()) + size_t{cinfo.next_scanline} * width * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied out before the free below, since destroying the compressor does not release this
    // buffer.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// The result is 26 bytes: an 8-byte header, a 2-byte entry count, one 12-byte entry and a 4-byte
// link. The two lambdas write every number after the byte-order mark in the chosen order.
Bytes tiff_with_orientation(uint16_t orientation, bool big_endian) {
    const auto u16 = [&](Bytes& out, uint16_t v) {
        if (big_endian) {
            out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        } else {
            out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        }
    };
    const auto u32 = [&](Bytes& out, uint32_t v) {
        if (big_endian) {
            u16(out, static_cast<uint16_t>(v >> 16));
            u16(out, static_cast<uint16_t>(v));
        } else {
            u16(out, static_cast<uint16_t>(v));
            u16(out, static_cast<uint16_t>(v >> 16));
        }
    };
    Bytes tiff = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    u16(tiff, 42);
    u32(tiff, 8);      // IFD0
    u16(tiff, 1);      // one entry
    u16(tiff, 0x0112); // orientation
    u16(tiff, 3);      // SHORT
    // The entry holds one value.
    u32(tiff, 1);
    u16(tiff, orientation);
    // A SHORT fills only the first two bytes of the 4-byte value field in either byte order, so
    // the padding always follows it.
    u16(tiff, 0);
    u32(tiff, 0); // no next IFD
    return tiff;
}

Bytes with_jpeg_exif(const Bytes& jpeg, const Bytes& tiff) {
    // A segment's length counts its own 2 bytes and the 6 of the "Exif" header, but not the
    // marker. A 26-byte block gives 34, stored as 00 22. It must fit in 16 bits, so the block can
    // be at most 65527 bytes.
    const size_t length = 2 + 6 + tiff.size();
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(),
               {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& prefix) {
    std::string pdf = prefix + "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // An object's number is its place in the offsets list, so the calls below must run in the
    // order the references assume: catalog 1, page tree 2, then page i as 3 + 2i and its content
    // as 4 + 2i. The second page is therefore object 5 with content 6. Offsets count from the
    // start of the string, prefix included.
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        char box[96];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", pages[i].width, pages[i].height);
        object("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
               std::to_string(4 + 2 * i) + " 0 R /Resources << >> >>");
        object("<< /Length " + std::to_string(pages[i].content.size()) + " >>\nstream\n" +
               pages[i].content + "\nendstream");
    }
    const size_t xref = pdf.size();
    // One more entry than there are objects, because the table opens with the free entry for
    // object 0.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char line[24];
        // Each entry must be exactly 20 bytes, so the space before the newline is part of the
        // format.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string music_pdf(size_t count) {
    // Staves of five lines 0.8 units thick, 8 units apart, with a few note heads.
    std::string content = "0 g\n";
    for (int staff = 0; staff < 9; ++staff) {
        // Tops run from 720 down to 144 units, so the lowest line of the last staff sits at 112,
        // still on the page.
        const double top = 720 - staff * 72;
        for (int line = 0; line < 5; ++line) {
            char rect[64];
            std::snprintf(rect, sizeof rect, "60 %.1f 492 0.8 re f\n", top - line * 8);
            content += rect;
        }
        // Heads step 38 units to the right and cycle through five heights 4 units apart, so they
        // fall both on lines and between them.
        for (int note = 0; note < 12; ++note) {
            char head[64];
            std::snprintf(head, sizeof head, "%d %.1f 9 7 re f\n", 90 + note * 38,
                          top - 4 - (note % 5) * 4);
            content += head;
        }
    }
    return make_pdf(std::vector<PdfPage>(count, PdfPage{612, 792, content}));
}

namespace {

// A PDF from its numbered objects (object n is `objects[n - 1]`), object 1 the catalog.
std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Length is the size of the data as stored. Compressed data must therefore be passed in already
// packed, with its filter named in the dictionary.
std::string stream_object(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Binary data in a string: zero bytes are fine, because the size is carried along and nothing
// treats it as a C string.
std::string deflated(const std::string& data) {
    uLongf packed_size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    packed.resize(packed_size);
    return packed;
}

} // namespace

// The file grows with depth times fan_out while the strokes grow as a power. With 4 and 100 there
// are about 400 short draw commands, yet 100 x 100 x 100 x 100 = 100,000,000 strokes.
std::string nested_forms_pdf(int depth, int fan_out) {
    // Objects: 1 catalog, 2 pages, 3 page, 4 its content, then form k (0..depth) as 5 + k.
    const auto form = [](int k) { return std::to_string(5 + k) + " 0 R"; };
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
        "<< /XObject << /F" +
            std::to_string(depth) + " " + form(depth) + " >> >> >>",
        stream_object("", "/F" + std::to_string(depth) + " Do\n"),
    };
    const std::string form_dictionary = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    // Form 0 is the only one that draws. It must be the fifth object pushed, since form() counts
    // from 5.
    objects.push_back(stream_object(form_dictionary, "0 0 m 612 792 l S\n"));
    for (int k = 1; k <= depth; ++k) {
        std::string body;
        for (int i = 0; i < fan_out; ++i) {
            body += "/F" + std::to_string(k - 1) + " Do\n";
        }
        // Each form names just the one below it in its resources, so the nesting ends at form 0
        // and never loops.
        objects.push_back(stream_object(form_dictionary + " /Resources << /XObject << /F" +
                                            std::to_string(k - 1) + " " + form(k - 1) + " >> >>",
                                        body));
    }
    return pdf_of_objects(objects);
}

std::string shared_nested_forms_pdf(size_t pages, int depth, int fan_out,
                                    const std::string& last_page) {
    // Objects: 1 catalog, 2 pages, 3 the shared content, form k (0..depth) as 4 + k, then
    // the pages, then the last page and its content.
    const auto form = [](int k) { return std::to_string(4 + k) + " 0 R"; };
    // The forms take objects 4 to 4 + depth, so the pages start right after. With depth 4 and 4
    // pages, the forms are 4 to 8, the slow pages 9 to 12, the last page 13 and its content 14.
    const size_t first_page = 5 + static_cast<size_t>(depth);
    std::string kids;
    // Runs one past the slow pages so that the last page is listed too.
    for (size_t p = 0; p <= pages; ++p) {
        kids += (p == 0 ? "" : " ") + std::to_string(first_page + p) + " 0 R";
    }
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages + 1) + " >>",
        stream_object("", "/F" + std::to_string(depth) + " Do\n"),
    };
    const std::string form_dictionary = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    objects.push_back(stream_object(form_dictionary, "0 0 m 612 792 l S\n"));
    for (int k = 1; k <= depth; ++k) {
        std::string body;
        for (int i = 0; i < fan_out; ++i) {
            body += "/F" + std::to_string(k - 1) + " Do\n";
        }
        objects.push_back(stream_object(form_dictionary + " /Resources << /XObject << /F" +
                                            std::to_string(k - 1) + " " + form(k - 1) + " >> >>",
                                        body));
    }
    for (size_t p = 0; p < pages; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
                          "/Resources << /XObject << /F" +
                          std::to_string(depth) + " " + form(depth) + " >> >> >>");
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(first_page + pages + 1) + " 0 R /Resources << >> >>");
    objects.push_back(stream_object("", last_page));
    return pdf_of_objects(objects);
}

// Two bytes per save make 400,000 bytes for 200,000 saves. Such repetition packs very well, so the
// file stays small while the renderer still has to run every save.
std::string unmatched_saves_pdf(size_t count) {
    std::string content;
    content.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        content += "q\n";
    }
    return pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> "
        ">>",
        stream_object("/Filter /FlateDecode", deflated(content)),
    });
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TempFolder::TempFolder() {
    // mkdtemp replaces the X's in place and creates the folder under that name, so it needs a
    // writable string, and root_ is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-page-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    root_ = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Only joins the names; nothing is created.
std::string TempFolder::path(const std::string& name) const {
    return root_ + "/" + name;
}

// Replaces the content of an existing file. Binary mode keeps the bytes as given.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, the same as an empty file.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first argument is the program, looked up on PATH when it has no slash, so the list must not
// be empty. Blocks until the program ends.
bool run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow from the caller's strings. execvp takes non-const pointers but does
        // not change the text.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execvp finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    // In the child, execvp returns only on failure. Leaving with _exit keeps the child from
    // running on as a second copy of the test program, and status 127 makes the parent return
    // false.
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return false;
    }
    // A program ended by a signal has no exit status, so that is checked first and counts as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace page_fixtures
