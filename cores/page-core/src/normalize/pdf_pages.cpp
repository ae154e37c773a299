#include "page_core/normalize/pdf_pages.hpp"

#include "page_core/normalize/geometry.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace page_core {

namespace {

constexpr uint32_t LARGEST_RENDER_LONG_SIDE = 4000;
constexpr double LARGEST_RENDER_SCALE = 40.0;
constexpr float FALLBACK_RENDER_SCALE = 2.0f;
constexpr double PDF_UNITS_PER_INCH = 72.0;

void ignore_diagnostic(const std::string&, void*) {}

// The renderer reports damage it works around on the error stream; intake prints nothing.
void silence_renderer() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignore_diagnostic, nullptr); });
}

PageError damaged_page() {
    return PageError{PageError::DamagedPdfPage{}};
}

} // namespace

struct PdfDocument::State {
    std::unique_ptr<poppler::document> document;
    uint64_t pages = 0;
};

PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

uint64_t PdfDocument::page_count() const {
    return state_->pages;
}

std::expected<PdfDocument, PageError> open_pdf(std::span<const uint8_t> bytes) {
    silence_renderer();
    try {
        // The renderer takes the copy over and reads it while the document is open. It
        // rebuilds a damaged cross-reference table by scanning the file by itself.
        poppler::byte_array data(bytes.begin(), bytes.end());
        std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
        if (document == nullptr) {
            return std::unexpected(PageError{PageError::UnreadablePdf{}});
        }
        if (document->is_locked()) {
            return std::unexpected(PageError{PageError::LockedPdf{}});
        }
        const int pages = document->pages();
        if (pages < 0) {
            return std::unexpected(PageError{PageError::UnreadablePdf{}});
        }
        auto state = std::make_unique<PdfDocument::State>();
        state->document = std::move(document);
        state->pages = static_cast<uint64_t>(pages);
        return PdfDocument(std::move(state));
    } catch (const std::exception&) {
        return std::unexpected(PageError{PageError::UnreadablePdf{}});
    }
}

namespace pdf_render_detail {

// What a drawing child process hands back before the pixels: a marker, width and height.
constexpr uint32_t PIXELS_MARKER = 0x47524559; // "GREY"
// The largest side a drawn page may have: the renderer draws at most 4000 pixels on the long
// side, and the short side of any real page is shorter.
constexpr uint32_t LARGEST_DRAWN_SIDE = 16384;
constexpr uint64_t LARGEST_DRAWN_PIXELS =
    uint64_t{LARGEST_RENDER_LONG_SIDE} * LARGEST_RENDER_LONG_SIDE;
// How the child ends, besides 0 for a drawn page.
constexpr int EXIT_DAMAGED = 2;
constexpr int EXIT_OUT_OF_MEMORY = 3;
// How often the parent looks at the stop flag and the clock while the child draws.
constexpr int POLL_MILLISECONDS = 20;

struct GreyPage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Draws the page on white and turns it grey; this runs inside the drawing child.
std::expected<GreyPage, PageError> draw_grey(const PdfDocument::State& state, uint64_t index,
                                             uint32_t long_side) {
    const std::unique_ptr<poppler::page> page(state.document->create_page(static_cast<int>(index)));
    if (page == nullptr) {
        return std::unexpected(damaged_page());
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double width = box.width();
    const double height = box.height();
    const double larger = std::isnan(width)    ? height
                          : std::isnan(height) ? width
                                               : std::max(width, height);
    float scale = FALLBACK_RENDER_SCALE;
    if (larger > 0.0) {
        const uint32_t wanted = long_side == 0 ? 1 : std::min(long_side, LARGEST_RENDER_LONG_SIDE);
        const double s = std::clamp(static_cast<double>(wanted) / larger,
                                    std::numeric_limits<double>::min(), LARGEST_RENDER_SCALE);
        scale = static_cast<float>(s);
    }
    poppler::page_renderer renderer;
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    const double resolution = static_cast<double>(scale) * PDF_UNITS_PER_INCH;
    const poppler::image image = renderer.render_page(page.get(), resolution, resolution);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
        image.format() != poppler::image::format_argb32) {
        return std::unexpected(damaged_page());
    }
    const auto w = static_cast<uint32_t>(image.width());
    const auto h = static_cast<uint32_t>(image.height());
    const auto stride = static_cast<size_t>(image.bytes_per_row());
    if (stride < size_t{w} * 4 || w > LARGEST_DRAWN_SIDE || h > LARGEST_DRAWN_SIDE ||
        uint64_t{w} * h > LARGEST_DRAWN_PIXELS) {
        return std::unexpected(damaged_page());
    }
    // The pixmap is BGRA in memory; each row is put in RGBA order before it turns grey.
    const auto* rows = reinterpret_cast<const uint8_t*>(image.const_data());
    std::vector<uint8_t> rgba(size_t{w} * 4);
    GreyPage grey{std::vector<uint8_t>(size_t{w} * h), w, h};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* bgra = rows + y * stride;
        for (size_t x = 0; x < w; ++x) {
            rgba[x * 4 + 0] = bgra[x * 4 + 2];
            rgba[x * 4 + 1] = bgra[x * 4 + 1];
            rgba[x * 4 + 2] = bgra[x * 4 + 0];
            rgba[x * 4 + 3] = bgra[x * 4 + 3];
        }
        normalize::geometry::rgba_to_grey_into(rgba, 4, grey.pixels.data() + size_t{y} * w);
    }
    return grey;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The address space the process holds now, in bytes; 0 when it cannot be told.
uint64_t address_space_in_use() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void limit(int resource, rlim_t wanted) {
    struct rlimit current {};
    if (::getrlimit(resource, &current) != 0) {
        return;
    }
    // A limit can be lowered but never raised above the hard limit the process was given.
    const rlim_t soft =
        current.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, current.rlim_max);
    struct rlimit next {
        soft, current.rlim_max
    };
    if (resource == RLIMIT_CPU) {
        // The soft limit sends SIGXCPU; one second later the hard limit kills.
        next.rlim_max =
            current.rlim_max == RLIM_INFINITY ? soft + 1 : std::min(soft + 1, current.rlim_max);
    }
    ::setrlimit(resource, &next);
}

[[noreturn]] void out_of_memory() {
    ::_exit(EXIT_OUT_OF_MEMORY);
}

// The drawing child: limits itself, draws, sends the grey page and ends without running the
// parent's exit handlers.
[[noreturn]] void draw_in_child(const PdfDocument::State& state, uint64_t index, uint32_t long_side,
                                const PageRenderBudget& budget, int out) {
    // Nothing the renderer prints is wanted, and a crash leaves no core file behind.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::dup2(null, STDOUT_FILENO);
    }
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_CPU, std::max<rlim_t>(budget.cpu_seconds, 1));
    const uint64_t in_use = address_space_in_use();
    if (in_use != 0) {
        limit(RLIMIT_AS, static_cast<rlim_t>(in_use + budget.memory_bytes));
    }
    std::set_new_handler(out_of_memory);
    int code = EXIT_DAMAGED;
    try {
        auto grey = draw_grey(state, index, long_side);
        if (grey) {
            const uint32_t header[3] = {PIXELS_MARKER, grey->width, grey->height};
            code = write_all(out, header, sizeof header) &&
                           write_all(out, grey->pixels.data(), grey->pixels.size())
                       ? 0
                       : EXIT_DAMAGED;
        }
    } catch (const std::bad_alloc&) {
        code = EXIT_OUT_OF_MEMORY;
    } catch (...) {
        code = EXIT_DAMAGED;
    }
    ::_exit(code);
}

PageError over_time(const PageRenderBudget& budget) {
    return PageError{
        PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Time, budget.cpu_seconds}};
}

PageError over_memory(const PageRenderBudget& budget) {
    return PageError{
        PageError::DamagedPdfPage{PageError::DamagedPdfPage::Budget::Memory, budget.memory_bytes}};
}

// Ends the child at once and collects it.
void end_child(pid_t child) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace pdf_render_detail

std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side) {
    return render_pdf_page(document, index, long_side, PageRenderBudget{}, nullptr);
}

std::expected<PageImage, PageError> render_pdf_page(const PdfDocument& document, uint64_t index,
                                                    uint32_t long_side,
                                                    const PageRenderBudget& budget,
                                                    const StopFlag* stop) {
    using namespace pdf_render_detail;
    const PdfDocument::State& state = document.state();
    if (index >= state.pages || index > static_cast<uint64_t>(INT_MAX)) {
        return std::unexpected(PageError{PageError::NoSuchPage{}});
    }
    if (stop != nullptr && stop->is_requested()) {
        return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
    }
    // The page is drawn in a child process of its own: the renderer has no way to be
    // interrupted, and a page made to take hours or gigabytes must neither stall a stop nor
    // take the program's memory. The child limits its own processor time and address space;
    // this side watches the clock and the stop flag and ends the child when either calls.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return std::unexpected(damaged_page());
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::unexpected(damaged_page());
    }
    if (child == 0) {
        ::close(channel[0]);
        draw_in_child(state, index, long_side, budget, channel[1]);
    }
    ::close(channel[1]);
    const int in = channel[0];

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(std::max<uint32_t>(budget.wall_seconds, 1));
    uint32_t header[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
    size_t header_filled = 0;
    size_t pixels_filled = 0;
    bool complete = false;
    bool malformed = false;
    // Why the wait ended before the child did.
    enum class Ended : uint8_t { No, Stopped, OverTime, Failed };
    Ended ended_early = Ended::No;
    while (!complete) {
        if (stop != nullptr && stop->is_requested()) {
            ended_early = Ended::Stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ended_early = Ended::OverTime;
            break;
        }
        struct pollfd wait_for {
            in, POLLIN, 0
        };
        const int ready = ::poll(&wait_for, 1, POLL_MILLISECONDS);
        if (ready < 0 && errno != EINTR) {
            ended_early = Ended::Failed;
            break;
        }
        if (ready <= 0) {
            continue;
        }
        ssize_t got = 0;
        if (header_filled < sizeof header) {
            got = ::read(in, reinterpret_cast<uint8_t*>(header) + header_filled,
                         sizeof header - header_filled);
        } else {
            got = ::read(in, pixels.data() + pixels_filled, pixels.size() - pixels_filled);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // the child has finished (or failed); its status says which
        }
        if (header_filled < sizeof header) {
            header_filled += static_cast<size_t>(got);
            if (header_filled == sizeof header) {
                if (header[0] != PIXELS_MARKER || header[1] == 0 || header[2] == 0 ||
                    header[1] > LARGEST_DRAWN_SIDE || header[2] > LARGEST_DRAWN_SIDE ||
                    uint64_t{header[1]} * header[2] > LARGEST_DRAWN_PIXELS) {
                    malformed = true;
                    break;
                }
                pixels.resize(size_t{header[1]} * header[2]);
            }
        } else {
            pixels_filled += static_cast<size_t>(got);
            // Everything arrived; the child ends right after.
            complete = pixels_filled == pixels.size();
        }
    }
    ::close(in);
    if (ended_early != Ended::No || malformed) {
        end_child(child);
        if (ended_early == Ended::Stopped) {
            return std::unexpected(PageError{PageError::Other{"reading was stopped"}});
        }
        return std::unexpected(ended_early == Ended::OverTime ? over_time(budget) : damaged_page());
    }

    int status = 0;
    struct rusage usage {};
    pid_t waited = -1;
    while ((waited = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // A child that someone else collected (a process that ignores SIGCHLD) still sent all.
    const bool collected_elsewhere = waited < 0 && errno == ECHILD;
    if (complete && (collected_elsewhere ||
                     (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
        return PageImage::make(PageOrigin{PageOrigin::PdfPage{index}}, std::move(pixels), header[1],
                               header[2]);
    }
    if (waited != child) {
        return std::unexpected(damaged_page());
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        return std::unexpected(over_time(budget));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_OUT_OF_MEMORY) {
        return std::unexpected(over_memory(budget));
    }
    // The renderer aborts when an allocation fails (and the system may kill a process that
    // takes too much): a child that died near its memory budget ran out of it.
    const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    if (WIFSIGNALED(status) && peak >= budget.memory_bytes / 2) {
        return std::unexpected(over_memory(budget));
    }
    // The hard processor limit kills one second after the soft one warned.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return std::unexpected(over_time(budget));
    }
    return std::unexpected(damaged_page());
}

} // namespace page_core
