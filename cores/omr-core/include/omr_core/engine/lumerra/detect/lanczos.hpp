#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace omr_core::lumerra::detect {

// Resizes a grey image (rows back to back, `width` x `height` bytes) to `new_width` x
// `new_height` with a separable Lanczos filter of radius 3 (sinc(x) sinc(x / 3) for |x| < 3),
// widened by the shrink factor when an axis shrinks. Each output is the normalised weighted
// sum of its inputs, rounded and clamped to 0..255. Both sizes must be at least 1 and the
// image must hold width x height bytes.
std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> grey, uint32_t width, uint32_t height,
                                     uint32_t new_width, uint32_t new_height);

} // namespace omr_core::lumerra::detect
