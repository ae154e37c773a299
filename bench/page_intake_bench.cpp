// Reading a photographed page: a 300-dpi A4 page (2480 x 3508) of twelve staves with note
// heads and stems, turned by 1.5 degrees, stored as PNG and as JPEG, read for recognition
// (decoded, straightened, cropped and fitted to a long side of 2400), then judged for quality.
// Reports the time per page and the peak heap held while it is read.
#include "page_core/normalize/intake.hpp"
#include "page_core/normalize/quality.hpp"
#include "support/heap_peak.hpp"

#include <benchmark/benchmark.h>

#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr uint32_t WIDTH = 2480;
constexpr uint32_t HEIGHT = 3508;
constexpr double TURN_DEGREES = 1.5;

// Grey pixels of the page: twelve staves of five 3-pixel lines 24 pixels apart, a note head
// every 120 pixels with its stem, on slightly grey paper, all turned about the centre.
std::vector<uint8_t> draw_page() {
    std::vector<uint8_t> grey(size_t{WIDTH} * HEIGHT);
    const double r = TURN_DEGREES * std::numbers::pi / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (uint32_t x = 0; x < WIDTH; ++x) {
            // Works backwards from each pixel's centre to its place on the unturned page, so the
            // turned page has no holes. At the right edge, halfway down, ly comes out about 32
            // pixels less than y.
            const double dx = x + 0.5 - WIDTH / 2.0;
            const double dy = y + 0.5 - HEIGHT / 2.0;
            const double lx = dx * c + dy * s + WIDTH / 2.0;
            const double ly = -dx * s + dy * c + HEIGHT / 2.0;
            bool ink = false;
            // The 3000 pixels between 300 and 3300 hold twelve staves at a pitch of 250. Both
            // differences are positive inside these margins, so fmod gives no negative remainders.
            if (lx > 200 && lx < 2280 && ly > 300 && ly < 3300) {
                const double in_staff = std::fmod(ly - 300, 250);
                if (in_staff < 100) {
                    // Lines start at 0, 24, 48, 72 and 96; the limit of 100 above shuts out a
                    // sixth at 120.
                    ink = std::fmod(in_staff, 24) < 3;
                    const double in_bar = std::fmod(lx - 200, 120);
                    const double head_x = (in_bar - 60) / 14;
                    // The head is an ellipse with half-axes of 14 and 11 pixels. Its height
                    // repeats every three notes: the centres at lx 260, 380 and 500 lie 62, 38 and
                    // 50 pixels below the staff's top.
                    const double head_y = (in_staff - 36 - std::fmod(lx / 120, 3) * 12) / 11;
                    ink = ink || head_x * head_x + head_y * head_y < 1 ||
                          (in_bar >= 72 && in_bar < 75 && in_staff > -40 && in_staff < 36);
                }
            }
            // Paper ranges from 235 to 245 in a pattern computed from x and y, so each run draws
            // the same page.
            grey[size_t{y} * WIDTH + x] =
                ink ? 20 : static_cast<uint8_t>(235 + (x * 7 + y * 13) % 11);
        }
    }
    return grey;
}

// Appends, because stb may deliver the encoded file in several pieces.
void to_vector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Drawn and encoded on the first call only; later calls return the same bytes, which live until
// the program ends.
const std::vector<uint8_t>& png_page() {
    static const std::vector<uint8_t> png = [] {
        const std::vector<uint8_t> grey = draw_page();
        std::vector<uint8_t> out;
        // The last argument is the row length in bytes, equal to WIDTH at one byte per pixel.
        stbi_write_png_to_func(to_vector, &out, WIDTH, HEIGHT, 1, grey.data(), WIDTH);
        return out;
    }();
    return png;
}

const std::vector<uint8_t>& jpeg_page() {
    static const std::vector<uint8_t> jpeg = [] {
        const std::vector<uint8_t> grey = draw_page();
        std::vector<uint8_t> rgb;
        rgb.reserve(grey.size() * 3);
        // Each grey value is repeated for red, green and blue, as the three-channel call below
        // expects.
        for (const uint8_t g : grey) {
            rgb.insert(rgb.end(), {g, g, g});
        }
        std::vector<uint8_t> out;
        stbi_write_jpg_to_func(to_vector, &out, WIDTH, HEIGHT, 3, rgb.data(), 90);
        return out;
    }();
    return jpeg;
}

// Ends the program unless exactly one page comes back, so callers may use pages[0] unchecked. The
// stop flag is never raised and progress is ignored.
page_core::PageBatch read_page(const std::vector<uint8_t>& file) {
    const page_core::StopFlag stop = page_core::StopFlag::make();
    const page_core::PageProgress progress = [](uint64_t, uint64_t) {};
    auto batch = page_core::read_page_set(file, 2400, 420, 40, 60'000'000, stop, progress);
    if (!batch || batch->pages.size() != 1) {
        std::abort();
    }
    return std::move(*batch);
}

void read_photo(benchmark::State& state, const std::vector<uint8_t>& file) {
    int64_t peak = 0;
    // Declared outside the loop so that the last page can be described afterwards. The batch of
    // one iteration is still held while the next page is read.
    page_core::PageBatch batch;
    for (auto _ : state) {
        const bench_support::HeapPeak heap;
        batch = read_page(file);
        peak = std::max(peak, heap.bytes());
        benchmark::DoNotOptimize(batch);
    }
    const page_core::PageImage& page = batch.pages[0];
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1024.0 * 1024.0);
    state.counters["page_width"] = page.width;
    state.counters["page_height"] = page.height;
    // Can be compared with TURN_DEGREES to see how well the page was straightened.
    state.counters["rotation_deg"] = page.transform.rotation_degrees;
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_ReadPngPage(benchmark::State& state) {
    // The argument is evaluated before the call, so drawing and encoding stay outside the timed
    // loop.
    read_photo(state, png_page());
}

void BM_ReadJpegPage(benchmark::State& state) {
    read_photo(state, jpeg_page());
}

void BM_AssessQuality(benchmark::State& state) {
    // The page is read once before the loop; only the judging is timed.
    const page_core::PageBatch batch = read_page(jpeg_page());
    page_core::normalize::quality::QualityVerdict verdict;
    for (auto _ : state) {
        verdict = page_core::normalize::quality::assess(batch.pages[0]);
        benchmark::DoNotOptimize(verdict);
    }
    // Counters hold doubles, so the kind is reported as its enumerator's number.
    state.counters["kind"] = static_cast<double>(verdict.kind);
    state.counters["sharpness"] = verdict.sharpness;
}

BENCHMARK(BM_ReadPngPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJpegPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssessQuality)->Unit(benchmark::kMillisecond);

} // namespace
