/*
 * Keeps, for the whole process, the last decoded photo and a bounded queue of PDF pages that ran
 * over their budget. A page is looked up by file key, index and budget before it is drawn, and its
 * budget failure is recorded afterwards; the photo is matched by its full bytes instead. Both live
 * in one object behind one mutex, and lookups hand out copies, so a result stays valid after the
 * lock is released.
 */
#include "page_memory.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace page_core::page_memory {

namespace page_memory_detail {

// The failed pages kept, oldest dropped first: a few files' worth.
constexpr size_t FAILED_PAGES_KEPT = 256;
// The photo kept: a phone photo is a few MB and 12 to 24 megapixels.
constexpr size_t PHOTO_BYTES_KEPT = size_t{32} << 20;
constexpr uint64_t PHOTO_PIXELS_KEPT = 24'000'000;

struct KeptPage {
    FileKey file;
    uint64_t index = 0;
    PageRenderBudget budget;
    FailedPage failed;
};

// `lock` guards the other fields; hold it for reads as well as writes.
struct Memory {
    std::mutex lock;
    std::deque<KeptPage> failed;
    std::vector<uint8_t> photo_bytes;
    std::optional<PageImage> photo;
};

// Built on the first call, which C++ makes thread-safe, so only the fields need the lock.
Memory& memory() {
    static Memory shared;
    return shared;
}

// Whether a page that passed `kept` would pass `asked` as well: `asked` is no larger in the
// way the page passed it.
bool passes_again(const PageError& error, const PageRenderBudget& kept,
                  const PageRenderBudget& asked) {
    const auto* damaged = std::get_if<PageError::DamagedPdfPage>(&error.value);
    if (damaged == nullptr) {
        return false;
    }
    switch (damaged->over) {
    case PageError::DamagedPdfPage::Budget::Time:
        // Both clocks must be no larger, since the error does not tell which one ran out. After a
        // failure at 10 CPU and 30 wall seconds, 5 and 15 match but 5 and 40 do not.
        return asked.cpu_seconds <= kept.cpu_seconds && asked.wall_seconds <= kept.wall_seconds;
    case PageError::DamagedPdfPage::Budget::Memory:
        return asked.memory_bytes <= kept.memory_bytes;
    case PageError::DamagedPdfPage::Budget::None:
        break;
    }
    return false;
}

} // namespace page_memory_detail

FileKey key_of(std::span<const uint8_t> bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return FileKey{bytes.size(), std::hash<std::string_view>{}(view)};
}

std::optional<FailedPage> failed_page(const FileKey& file, uint64_t index,
                                      const PageRenderBudget& budget) {
    using namespace page_memory_detail;
    Memory& m = memory();
    const std::lock_guard guard(m.lock);
    for (const KeptPage& page : m.failed) {
        if (page.file == file && page.index == index &&
            passes_again(page.failed.error, page.budget, budget)) {
            return page.failed;
        }
    }
    return std::nullopt;
}

void remember_failed_page(const FileKey& file, uint64_t index, const PageRenderBudget& budget,
                          const PageError& error, std::chrono::steady_clock::duration taken) {
    using namespace page_memory_detail;
    // A budget is never larger than itself, so this tests only the kind of error.
    if (!passes_again(error, budget, budget)) {
        return; // not a budget failure
    }
    Memory& m = memory();
    const std::lock_guard guard(m.lock);
    // Dropping one before adding holds the queue to 256 entries.
    if (m.failed.size() >= FAILED_PAGES_KEPT) {
        m.failed.pop_front();
    }
    m.failed.push_back(KeptPage{file, index, budget, FailedPage{error, taken}});
}

std::optional<PageImage> decoded_photo(std::span<const uint8_t> bytes) {
    using namespace page_memory_detail;
    Memory& m = memory();
    const std::lock_guard guard(m.lock);
    // Sizes are compared first because std::equal reads as many kept bytes as `bytes` holds.
    if (!m.photo || m.photo_bytes.size() != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), m.photo_bytes.begin())) {
        return std::nullopt;
    }
    return *m.photo;
}

void remember_decoded_photo(std::span<const uint8_t> bytes, const PageImage& page) {
    using namespace page_memory_detail;
    // Widened to 64 bits so that the product cannot wrap; 6000x4000 is exactly the limit and is
    // kept.
    if (bytes.size() > PHOTO_BYTES_KEPT || uint64_t{page.width} * page.height > PHOTO_PIXELS_KEPT) {
        return;
    }
    Memory& m = memory();
    const std::lock_guard guard(m.lock);
    m.photo_bytes.assign(bytes.begin(), bytes.end());
    m.photo = page;
}

} // namespace page_core::page_memory
