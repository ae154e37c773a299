#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The records that page intake produces and the rest of sheet reading passes around.
namespace page_core {

// The shared stop request of page loading and reading. Copies share one flag.
class StopFlag {
public:
    static StopFlag make() { return StopFlag(std::make_shared<std::atomic<bool>>(false)); }

    void request() const { flag_->exchange(true); }
    void clear() const { flag_->exchange(false); }
    bool is_requested() const { return flag_->load(); }

private:
    explicit StopFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Where a page came from: a photo, or a page of a PDF (0-based index).
struct PageOrigin {
    struct Photo {
        bool operator==(const Photo&) const = default;
    };
    struct PdfPage {
        uint64_t index = 0;
        bool operator==(const PdfPage&) const = default;
    };
    std::variant<Photo, PdfPage> value;
    bool operator==(const PageOrigin&) const = default;
};

// A rectangle in pixels: left, top, right, bottom.
struct PageRect {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    bool operator==(const PageRect&) const = default;
};

// How a page image relates to the picture it was made from: the picture was turned into a
// frame (deskew), cropped within it, then scaled.
struct PageTransform {
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
    float crop_x = 0.0f;
    float crop_y = 0.0f;
    float rotation_degrees = 0.0f;
    float scale = 1.0f;

    // Maps a rectangle on the page back to the picture it came from: the bounding box of
    // its four corners, scaled back, moved by the crop and turned back about the centres.
    PageRect to_source_rect(const PageRect& rect) const;

    bool operator==(const PageTransform&) const = default;
};

// One grey page: 8 bits a pixel, 0 black to 255 white, rows back to back.
struct PageImage {
    PageOrigin origin;
    std::vector<uint8_t> pixels;
    PageTransform transform;
    uint32_t width = 0;
    uint32_t height = 0;

    // A new page: its transform says it is the picture itself (source and frame of its
    // size, no crop, no rotation, scale 1).
    static PageImage make(PageOrigin origin, std::vector<uint8_t> pixels, uint32_t width,
                          uint32_t height);

    // A page whose pixel count is width x height; every pixel operation relies on it.
    bool holds_its_pixels() const { return pixels.size() == uint64_t{width} * height; }
    uint32_t long_side() const { return width > height ? width : height; }
    // The share of pixels of grey 127 or darker; 0 for a page without pixels.
    float dark_fraction() const;

    bool operator==(const PageImage&) const = default;
};

// One page that was not read, or the point where reading ended.
struct PageIssue {
    struct PageLimit {
        uint64_t limit = 0;
        bool operator==(const PageLimit&) const = default;
    };
    struct PixelBudget {
        uint64_t budget = 0;
        bool operator==(const PixelBudget&) const = default;
    };
    struct Unreadable {
        std::string reason;
        bool operator==(const Unreadable&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    using Kind = std::variant<PageLimit, PixelBudget, Unreadable, Stopped>;

    uint64_t page = 0; // 0-based position among every page met
    Kind kind;

    // The issue's sentence; `page_number` is what the message calls the page (page + 1).
    static std::string text(const Kind& kind, uint64_t page_number);

    bool operator==(const PageIssue&) const = default;
};

// The pages and issues of one or more page files, in reading order.
struct PageBatch {
    std::vector<PageImage> pages;
    std::vector<PageIssue> issues;

    // Moves the other batch's pages and issues to the end; issue positions run on.
    void append(PageBatch other);
    uint64_t total_pixels() const;
    bool was_stopped() const;

    bool operator==(const PageBatch&) const = default;
};

// Why a file or page gave no page at all. Texts are lower case without a final period.
struct PageError {
    struct NotPageBytes {
        bool operator==(const NotPageBytes&) const = default;
    };
    struct UnreadablePicture {
        bool unsupported = false;
        bool operator==(const UnreadablePicture&) const = default;
    };
    struct UnreadablePdf {
        bool operator==(const UnreadablePdf&) const = default;
    };
    // A page that could not be drawn: damaged, or one whose drawing passed its budget of
    // processor seconds or of memory (`over`), `limit` being that budget (seconds or bytes).
    // A photo decoded within the same budgets passes them as `photo`.
    struct DamagedPdfPage {
        enum class Budget : uint8_t { None, Time, Memory };
        Budget over = Budget::None;
        uint64_t limit = 0;
        bool photo = false;
        bool operator==(const DamagedPdfPage&) const = default;
    };
    struct LockedPdf {
        bool operator==(const LockedPdf&) const = default;
    };
    struct PageTooSmall {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t needed = 0;
        bool operator==(const PageTooSmall&) const = default;
    };
    // No page at that index; `empty_document` when the PDF holds no page at all.
    struct NoSuchPage {
        bool empty_document = false;
        bool operator==(const NoSuchPage&) const = default;
    };
    struct PhotoTooLarge {
        uint32_t width = 0;
        uint32_t height = 0;
        bool operator==(const PhotoTooLarge&) const = default;
    };
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };
    // Reading ended at the page limit or the pixel budget before any page was read: each
    // page looked at before it, with why it gave nothing, then the issue that ended reading.
    struct NothingRead {
        std::vector<PageIssue> issues;
        bool operator==(const NothingRead&) const = default;
    };
    std::variant<NotPageBytes, UnreadablePicture, UnreadablePdf, DamagedPdfPage, LockedPdf,
                 PageTooSmall, NoSuchPage, PhotoTooLarge, Other, NothingRead>
        value;

    std::string text() const;
    std::string message() const { return text(); }

    bool operator==(const PageError&) const = default;
};

} // namespace page_core
