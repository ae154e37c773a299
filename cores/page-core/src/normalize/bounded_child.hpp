#pragma once

#include "page_core/normalize/page_records.hpp"
#include "page_core/normalize/pdf_pages.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

// Work on a page run in a child process within a budget of processor time, memory and time by
// the clock, ended at once when the stop flag is raised: the libraries that draw PDF pages and
// decode photos cannot be interrupted, and a file made to take hours or gigabytes must neither
// hold up a stop nor take the program's memory.
namespace page_core::bounded_child {

// A grey picture handed back by the child: width x height pixels, rows back to back.
struct GreyPixels {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// How the work ended when it gave no picture.
enum class Failure : uint8_t {
    Damaged,     // the work failed, or the child died of something else
    Unsupported, // the work met something this version does not read
    OverTime,    // past the budget's processor seconds or its seconds by the clock
    OverMemory,  // past the budget's memory
    Stopped,     // the stop flag was raised
};

// Runs `work` in a child process limited by `budget`; its picture comes back through a pipe.
// A picture of more than `largest_pixels` pixels, or a side above `largest_side`, is damage.
// `work` runs only in the child, which ends without running the program's exit handlers.
std::expected<GreyPixels, Failure>
run(const PageRenderBudget& budget, const StopFlag* stop, uint32_t largest_side,
    uint64_t largest_pixels, const std::function<std::expected<GreyPixels, Failure>()>& work);

} // namespace page_core::bounded_child
