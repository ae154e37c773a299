#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Pages, photos and PDFs made by the tests themselves.
namespace page_fixtures {

using Bytes = std::vector<uint8_t>;

// A w x h page of one grey level with a fresh transform.
page_core::PageImage plain_page(uint32_t width, uint32_t height, uint8_t grey = 255);
uint8_t& pixel(page_core::PageImage& page, uint32_t x, uint32_t y);
void fill_rect(page_core::PageImage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
               uint8_t grey);

// Groups of five black horizontal lines, `thickness` pixels thick, drawn turned by
// `degrees` about the page centre (positive falls to the right, as the deskew measures it).
page_core::PageImage staff_page(uint32_t width, uint32_t height, double degrees,
                                uint32_t thickness = 2);

// PNG files: the rows as stored (no filter byte), compressed with zlib. Interlacing (Adam7)
// is for 8-bit samples only.
Bytes encode_png(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t bit_depth,
                 const Bytes& rows, const Bytes& palette = {}, bool interlaced = false);
Bytes png_chunk(const char type[4], const Bytes& data);
// Inserts a chunk right after IHDR.
Bytes insert_png_chunk(const Bytes& png, const Bytes& chunk);

// Photos written by stb_image_write from 8-bit samples with `channels` per pixel.
Bytes encode_jpeg(const Bytes& samples, uint32_t width, uint32_t height, int channels,
                  int quality = 100);
Bytes encode_bmp(const Bytes& samples, uint32_t width, uint32_t height, int channels);
// A four-ink JPEG written by libjpeg, with or without Adobe's marker (inverted inks).
Bytes encode_cmyk_jpeg(const Bytes& inks, uint32_t width, uint32_t height);

// A TIFF block holding IFD0 with the orientation tag, as EXIF stores it.
Bytes tiff_with_orientation(uint16_t orientation, bool big_endian = true);
// Splices an APP1 "Exif" segment holding `tiff` right after a JPEG's start marker.
Bytes with_jpeg_exif(const Bytes& jpeg, const Bytes& tiff);

// A PDF page: its size in PDF units and its content stream.
struct PdfPage {
    double width = 612;
    double height = 792;
    std::string content;
};
// A whole PDF with a correct cross-reference table; `prefix` bytes come before "%PDF".
std::string make_pdf(const std::vector<PdfPage>& pages, const std::string& prefix = "");
// `count` letter pages, each holding a few staves.
std::string music_pdf(size_t count);
// One letter page that strokes a line `fan_out` to the power `depth` times: a form drawing
// one line, and `depth` forms each drawing the one below `fan_out` times. A few KB that take
// hours to draw at depth 4 and fan-out 100.
std::string nested_forms_pdf(int depth, int fan_out);
// `pages` letter pages that all draw one content stream of such nested forms, as a file made
// slow in every page at the cost of one, then a page of `last_page` content.
std::string shared_nested_forms_pdf(size_t pages, int depth, int fan_out,
                                    const std::string& last_page);
// One letter page whose content saves the graphics state `count` times and never restores
// it, compressed: every save costs the renderer some KB, so 200,000 take gigabytes.
std::string unmatched_saves_pdf(size_t count);
Bytes bytes_of(const std::string& text);

// A folder under the system's temporary folder, removed with the value.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path(const std::string& name) const;

private:
    std::string root_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// Runs a program with its arguments (no shell); true when it exits with 0.
bool run_program(const std::vector<std::string>& arguments);

} // namespace page_fixtures
