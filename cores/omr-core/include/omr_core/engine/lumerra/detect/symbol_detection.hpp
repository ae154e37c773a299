#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include "model_core/onnx/session.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace page_core {
class StopFlag;
struct PageImage;
} // namespace page_core

namespace omr_core::lumerra {
class InferenceSession;
namespace metadata {
struct Metadata;
}
} // namespace omr_core::lumerra

// The two-stage symbol detector: the trunk looks at the whole page and marks where symbols
// are on a coarse grid; the verifier classifies and boxes the strongest of those places.
namespace omr_core::lumerra::detect {

// The detector's two models: the trunk ("image" -> "obj", "f", "reg") and the verifier
// ("f", "reg", "cy", "cx" -> "cls", "refine", "r", "attr").
struct DetectorSessions {
    std::unique_ptr<InferenceSession> trunk;
    std::unique_ptr<InferenceSession> verifier;

    DetectorSessions();
    DetectorSessions(std::unique_ptr<InferenceSession> trunk,
                     std::unique_ptr<InferenceSession> verifier);
    DetectorSessions(DetectorSessions&&) noexcept;
    DetectorSessions& operator=(DetectorSessions&&) noexcept;
    ~DetectorSessions();
};

// The size a page is resized to before detection: its longer side becomes `target`, each
// side rounded to the nearest integer (ties to even) and at least 32.
struct InputSize {
    float scale = 0.0f; // target / longer side
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const InputSize&) const = default;
};
InputSize input_size(uint32_t width, uint32_t height, uint32_t target) noexcept;

// The page as the trunk sees it: [1, 1, Hp, Wp] float32, the resized page (grey / 255) in the
// top-left corner, white (1.0) to the right and below up to multiples of 32.
struct PageTensor {
    model_core::onnx::Value image;
    InputSize size;
    uint32_t padded_width = 0;
    uint32_t padded_height = 0;
};

// Resizes the page (Lanczos-3; unchanged when the size stays) and pads it. A pixel buffer
// shorter than width x height, or a page without pixels, is Unreadable "invalid grayscale page".
std::expected<PageTensor, LumerraError> page_tensor(const page_core::PageImage& page,
                                                    uint32_t target);

// Every symbol on the page, best score first, boxes in page pixels. Unreadable with a text
// when the models answer in an unexpected way; Stopped when the flag is found set at the
// start, before the trunk runs, after it ran, or after the verifier ran.
std::expected<std::vector<Detection>, LumerraError>
detect_symbols(DetectorSessions& models, const page_core::PageImage& page, uint32_t target,
               const metadata::Metadata& metadata, const page_core::StopFlag& stop);

// The detection after the page tensor exists: the stop check before the trunk, both runs,
// the peaks and the decoding.
std::expected<std::vector<Detection>, LumerraError>
detect_in_tensor(DetectorSessions& models, PageTensor page, const metadata::Metadata& metadata,
                 const page_core::StopFlag& stop);

// The local maxima of an H x W map of objectness logits above ln(1/39), strongest first (equal
// strengths by cell), at most `k` of them.
std::vector<Peak> find_peaks(std::span<const float> objectness, uint64_t height, uint64_t width,
                             uint64_t k);

// The named output of a run (the first of that name), as float32.
std::expected<model_core::onnx::F32View, LumerraError>
read_output(std::span<const model_core::onnx::NamedValue> outputs, std::string_view name);

// As read_output, and of shape exactly [1, k, n].
std::expected<model_core::onnx::F32View, LumerraError>
read_peak_output(std::span<const model_core::onnx::NamedValue> outputs, std::string_view name,
                 uint64_t k, uint64_t n);

enum class Axis : uint8_t { Row, Column };

// The peaks' grid rows ("cy") or columns ("cx") as an int64 tensor of shape [K].
std::expected<model_core::onnx::Value, std::string> peak_coordinates(std::span<const Peak> peaks,
                                                                     uint64_t width, Axis axis);

// Turns the verifier's rows into detections: class, score, box in page pixels (grid cells x
// stride / scale) and, for notes and rests, attributes; then drops overlapping boxes.
std::expected<std::vector<Detection>, LumerraError>
decode_detections(std::span<const model_core::onnx::NamedValue> outputs,
                  std::span<const Peak> peaks, uint64_t width, float scale,
                  const metadata::Metadata& metadata);

// Sorts by score (stable) and keeps a detection unless an already kept one of the same class
// overlaps it by an intersection over union above 0.7.
void suppress_overlaps(std::vector<Detection>& detections);

// The length of the verifier's attribute row: the largest offset + size over the attributes.
// A vocabulary shorter than its attribute's size, or a row past the integer range, is refused
// with a text.
std::expected<uint64_t, std::string> attribute_row_length(const metadata::Metadata& metadata);

} // namespace omr_core::lumerra::detect
