#include "page_core/normalize/photo.hpp"

#include "page_core/normalize/geometry.hpp"
#include "page_core/normalize/photo_header.hpp"

#include "bounded_child.hpp"
#include "page_memory.hpp"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>

namespace page_core {

namespace {

// Where a JPEG's end marker must lie: within its last bytes.
constexpr size_t JPEG_END_WINDOW = 16;

bool has_jpeg_end(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    for (size_t at = n > JPEG_END_WINDOW ? n - JPEG_END_WINDOW : 0; at + 2 <= n; ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xD9) {
            return true;
        }
    }
    return false;
}

// The decoded grey rows of a photo, filled by the decoders below. The decoders' error
// handlers jump back with longjmp, so everything they touch lives outside their frames.
struct GreyTarget {
    std::vector<uint8_t> grey;
    std::vector<uint8_t> rgba;  // one row, or the whole picture of an interlaced PNG
    std::vector<uint8_t*> rows; // the rows of an interlaced PNG
    PhotoSize size;
};

// ----- PNG (libpng)

constexpr png_alloc_size_t PNG_CHUNK_BYTES = png_alloc_size_t{32} << 20;
constexpr png_uint_32 PNG_CHUNK_COUNT = 1000;

// Whether every chunk before the end chunk holds no more data than the file has left, by the
// lengths the chunks state. A chunk that says it is longer than the file is damage, told
// before the decoder reserves memory for it.
bool png_chunks_within(std::span<const uint8_t> bytes) {
    constexpr size_t SIGNATURE = 8;
    constexpr size_t HEAD = 8; // length and type
    constexpr size_t CHECK = 4;
    size_t at = SIGNATURE;
    while (at + HEAD <= bytes.size()) {
        const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                                (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
        if (length > bytes.size() - at - HEAD) {
            return false;
        }
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += HEAD + length + CHECK;
    }
    return true;
}

struct PngSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool unsupported = false;
};

void png_read_bytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->pos) {
        png_error(png, "the data ends early");
    }
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
}

void png_fail(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    // A critical chunk the decoder does not know is a feature this version cannot read;
    // every other failure is damage.
    if (std::string_view(message).find("unhandled critical chunk") != std::string_view::npos) {
        source->unsupported = true;
    }
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Fills `target` from the PNG; false on failure. No object with a destructor lives in this
// frame, so the decoder's longjmp skips nothing.
bool run_png(png_structp png, png_infop info, PngSource* source, GreyTarget* target) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, source, png_read_bytes);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Metadata chunks (text, profiles) are held whole: a chunk, or what a compressed one
    // inflates to, may not pass PNG_CHUNK_BYTES, and a file may not hold more than
    // PNG_CHUNK_COUNT of them.
    png_set_chunk_malloc_max(png, PNG_CHUNK_BYTES);
    png_set_chunk_cache_max(png, PNG_CHUNK_COUNT);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width != target->size.width || height != target->size.height) {
        return false;
    }
    const png_byte colour = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{width} * 4) {
        return false;
    }
    target->grey.resize(size_t{width} * height);
    if (passes == 1) {
        target->rgba.resize(size_t{width} * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, target->rgba.data(), nullptr);
            normalize::geometry::rgba_to_grey_into(target->rgba, 4,
                                                   target->grey.data() + size_t{y} * width);
        }
    } else {
        target->rgba.resize(size_t{width} * 4 * height);
        target->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) {
            target->rows[y] = target->rgba.data() + size_t{y} * width * 4;
        }
        png_read_image(png, target->rows.data());
        normalize::geometry::rgba_to_grey_into(target->rgba, 4, target->grey.data());
    }
    return true;
}

std::expected<void, PageError> decode_png(std::span<const uint8_t> bytes, GreyTarget& target) {
    PngSource source{bytes.data(), bytes.size(), 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_quiet);
    if (png == nullptr) {
        return std::unexpected(unsupported_picture());
    }
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && run_png(png, info, &source, &target);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!ok) {
        return std::unexpected(source.unsupported ? unsupported_picture() : damaged_picture());
    }
    return {};
}

// ----- JPEG (libjpeg-turbo)

// The most scans a JPEG may have. A progressive photo has about ten; every scan passes over
// the whole picture again, so a file of thousands of tiny scans takes minutes.
constexpr int JPEG_SCAN_LIMIT = 500;

struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool ended_early = false;
    bool too_many_scans = false;
    int failure = 0;
};

// Called by the decoder as it takes in the file: ends the decoding past JPEG_SCAN_LIMIT
// scans.
void jpeg_count_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor == 0) {
        return;
    }
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > JPEG_SCAN_LIMIT) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->too_many_scans = true;
        std::longjmp(errors->jump, 1);
    }
}

void jpeg_fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->failure = cinfo->err->msg_code;
    std::longjmp(errors->jump, 1);
}

void jpeg_note(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level < 0 &&
        (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
        errors->ended_early = true;
    }
}

void jpeg_quiet(j_common_ptr) {}

// The decoder's own failures that mean a feature this version does not read, not damage.
bool is_unsupported_jpeg(int code) {
    switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_DCTSIZE:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_COMPONENT_COUNT:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_EMPTY_IMAGE:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_IMAGE_TOO_BIG:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_OUT_OF_MEMORY:
    case JERR_SOF_UNSUPPORTED:
    case JERR_WIDTH_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// Turns a row of CMYK samples into opaque RGBA in place. Adobe's files store the inks
// inverted; others store them as they are.
void cmyk_row_to_rgba(uint8_t* row, size_t width, bool inverted) {
    for (size_t x = 0; x < width; ++x) {
        uint8_t* p = row + x * 4;
        uint32_t c = p[0];
        uint32_t m = p[1];
        uint32_t y = p[2];
        uint32_t k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<uint8_t>(c * k / 255);
        p[1] = static_cast<uint8_t>(m * k / 255);
        p[2] = static_cast<uint8_t>(y * k / 255);
        p[3] = 255;
    }
}

// Fills `target` from the JPEG; false on failure. No object with a destructor lives in this
// frame, so the decoder's longjmp skips nothing.
bool run_jpeg(jpeg_decompress_struct* cinfo, JpegErrors* errors, std::span<const uint8_t> bytes,
              GreyTarget* target) {
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    // Creating the decoder clears everything but its error handler.
    cinfo->progress = &errors->progress;
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->image_width != target->size.width || cinfo->image_height != target->size.height) {
        return false;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    const size_t width = cinfo->output_width;
    const size_t height = cinfo->output_height;
    if (width != target->size.width || height != target->size.height ||
        cinfo->output_components != 4) {
        return false;
    }
    target->grey.resize(width * height);
    target->rgba.resize(width * 4);
    while (cinfo->output_scanline < height) {
        const size_t y = cinfo->output_scanline;
        JSAMPROW row = target->rgba.data();
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            return false;
        }
        if (cmyk) {
            cmyk_row_to_rgba(target->rgba.data(), width, cinfo->saw_Adobe_marker != 0);
        }
        normalize::geometry::rgba_to_grey_into(target->rgba, 4, target->grey.data() + y * width);
    }
    return !errors->ended_early;
}

std::expected<void, PageError> decode_jpeg(std::span<const uint8_t> bytes, GreyTarget& target) {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.emit_message = jpeg_note;
    errors.manager.output_message = jpeg_quiet;
    errors.progress.progress_monitor = jpeg_count_scans;
    const bool ok = run_jpeg(&cinfo, &errors, bytes, &target);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        return std::unexpected(is_unsupported_jpeg(errors.failure) && !errors.too_many_scans
                                   ? unsupported_picture()
                                   : damaged_picture());
    }
    return {};
}

// ----- BMP (stb_image)

std::expected<void, PageError> decode_bmp(std::span<const uint8_t> bytes, GreyTarget& target) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(unsupported_picture());
    }
    if (!bmp_rows_present(bytes, target.size)) {
        return std::unexpected(damaged_picture());
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                              &channels, 4),
        stbi_image_free);
    if (rgba == nullptr) {
        const std::string_view reason = stbi_failure_reason() ? stbi_failure_reason() : "";
        const bool not_read = reason == "BMP RLE" || reason == "BMP JPEG/PNG" ||
                              reason == "outofmem" || reason == "too large" ||
                              reason == "unknown image type";
        return std::unexpected(not_read ? unsupported_picture() : damaged_picture());
    }
    if (static_cast<uint32_t>(width) != target.size.width ||
        static_cast<uint32_t>(height) != target.size.height) {
        return std::unexpected(damaged_picture());
    }
    const size_t count = size_t{target.size.width} * target.size.height;
    target.grey.resize(count);
    normalize::geometry::rgba_to_grey_into(std::span<const uint8_t>(rgba.get(), count * 4), 4,
                                           target.grey.data());
    return {};
}

} // namespace

Upright upright_for_orientation(uint16_t orientation) {
    constexpr Upright by_orientation[9] = {
        {0, false}, // not an orientation
        {0, false}, {0, true}, {2, false}, {2, true}, {1, true}, {1, false}, {3, true}, {3, false},
    };
    return by_orientation[orientation <= 8 ? orientation : 0];
}

namespace photo_detail {

// What the photo's header says, read before anything is decoded.
struct PhotoPlan {
    PhotoFormat format = PhotoFormat::Png;
    PhotoSize size;
    uint16_t orientation = 1;
};

std::expected<PhotoPlan, PageError> plan_photo(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 && !has_jpeg_end(bytes)) {
        return std::unexpected(damaged_picture());
    }
    const std::optional<PhotoFormat> format = sniff_photo_format(bytes);
    if (!format) {
        return std::unexpected(unsupported_picture());
    }
    const auto size = read_photo_size(bytes, *format);
    if (!size) {
        return std::unexpected(size.error());
    }
    if (uint64_t{size->width} * size->height > PHOTO_PIXEL_LIMIT) {
        return std::unexpected(PageError{PageError::PhotoTooLarge{size->width, size->height}});
    }
    if (*format == PhotoFormat::Png && !png_chunks_within(bytes)) {
        return std::unexpected(damaged_picture());
    }
    const auto orientation = read_photo_orientation(bytes, *format);
    if (!orientation) {
        return std::unexpected(orientation.error());
    }
    return PhotoPlan{*format, *size, *orientation};
}

// The photo's grey rows as stored (not yet turned upright).
std::expected<std::vector<uint8_t>, PageError> decode_grey(std::span<const uint8_t> bytes,
                                                           const PhotoPlan& plan) {
    GreyTarget target;
    target.size = plan.size;
    std::expected<void, PageError> decoded;
    switch (plan.format) {
    case PhotoFormat::Png:
        decoded = decode_png(bytes, target);
        break;
    case PhotoFormat::Jpeg:
        decoded = decode_jpeg(bytes, target);
        break;
    case PhotoFormat::Bmp:
        decoded = decode_bmp(bytes, target);
        break;
    }
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    return std::move(target.grey);
}

std::expected<PageImage, PageError> upright_page(std::vector<uint8_t> grey, const PhotoPlan& plan) {
    const Upright upright = upright_for_orientation(plan.orientation);
    auto page = normalize::geometry::orient_page(std::move(grey), plan.size.width, plan.size.height,
                                                 upright.quarter_turns, upright.mirror,
                                                 PageOrigin{PageOrigin::Photo{}});
    if (!page) {
        return std::unexpected(PageError{PageError::NotPageBytes{}});
    }
    return std::move(*page);
}

} // namespace photo_detail

std::expected<PageImage, PageError> decode_photo(std::span<const uint8_t> bytes) {
    using namespace photo_detail;
    const auto plan = plan_photo(bytes);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    auto grey = decode_grey(bytes, *plan);
    if (!grey) {
        return std::unexpected(grey.error());
    }
    return upright_page(std::move(*grey), *plan);
}

std::expected<PageImage, PageError>
decode_photo(std::span<const uint8_t> bytes, const PageRenderBudget& budget, const StopFlag* stop) {
    using namespace photo_detail;
    using bounded_child::Failure;
    using bounded_child::GreyPixels;
    if (stop != nullptr && stop->is_requested()) {
        return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
    }
    // The view, the read and the preview of one photo ask for it in turn: it is decoded once.
    if (auto kept = page_memory::decoded_photo(bytes)) {
        return std::move(*kept);
    }
    const auto plan = plan_photo(bytes);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    // The decoders cannot be interrupted and their time grows with what the file asks for
    // (scans, rows), so the photo is decoded in a child process within the budget, as a PDF
    // page is drawn.
    auto decoded = bounded_child::run(
        budget, stop, std::numeric_limits<uint32_t>::max(), PHOTO_PIXEL_LIMIT,
        [&]() -> std::expected<GreyPixels, Failure> {
            auto grey = decode_grey(bytes, *plan);
            if (!grey) {
                const auto* unreadable =
                    std::get_if<PageError::UnreadablePicture>(&grey.error().value);
                return std::unexpected(unreadable != nullptr && unreadable->unsupported
                                           ? Failure::Unsupported
                                           : Failure::Damaged);
            }
            return GreyPixels{std::move(*grey), plan->size.width, plan->size.height};
        });
    if (!decoded) {
        switch (decoded.error()) {
        case Failure::Stopped:
            return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
        case Failure::OverTime:
            return std::unexpected(PageError{PageError::DamagedPdfPage{
                PageError::DamagedPdfPage::Budget::Time, budget.cpu_seconds, true}});
        case Failure::OverMemory:
            return std::unexpected(PageError{PageError::DamagedPdfPage{
                PageError::DamagedPdfPage::Budget::Memory, budget.memory_bytes, true}});
        case Failure::Unsupported:
            return std::unexpected(unsupported_picture());
        case Failure::Damaged:
            break;
        }
        return std::unexpected(damaged_picture());
    }
    if (decoded->width != plan->size.width || decoded->height != plan->size.height) {
        return std::unexpected(damaged_picture());
    }
    auto page = upright_page(std::move(decoded->pixels), *plan);
    if (page) {
        page_memory::remember_decoded_photo(bytes, *page);
    }
    return page;
}

} // namespace page_core
