/*
 * Finds the symbols on a page with two models run in sequence. The page is scaled, padded and made
 * into a tensor; the trunk turns it into an objectness map, a feature map and a box map. Local
 * maxima of the objectness become the peaks, whose coordinates go to the verifier together with
 * the two other maps, and its outputs are decoded into detections. The peak list ties the stages
 * together, because its order fixes which verifier row belongs to which peak. The stop flag is
 * looked at between the costly steps, and failures come back as errors.
 */
#include "omr_core/engine/lumerra/detect/symbol_detection.hpp"

#include "omr_core/engine/lumerra/detect/lanczos.hpp"
#include "omr_core/engine/lumerra/inference.hpp"
#include "omr_core/engine/lumerra/metadata/metadata.hpp"
#include "omr_core/engine/lumerra/order/orders.hpp"

#include "base_core/check.hpp"
#include "page_core/normalize/page_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace omr_core::lumerra::detect {
namespace {

namespace onnx = model_core::onnx;

// ln(1/39) as float32: an objectness of 0.025 or less is no peak.
constexpr float PEAK_FLOOR = -3.6635616f;
constexpr uint32_t MIN_SIDE = 32;
// Both sides of the tensor are filled up to a multiple of this.
constexpr uint64_t PAD = 32;

LumerraError stopped() {
    return {LumerraError::Stopped{}};
}

uint32_t saturate_u32(float value) noexcept {
    // Also catches a value that is not a number, whose conversion to an integer would be
    // undefined.
    if (!(value > 0.0f)) {
        return 0;
    }
    // This is the largest float below 2^32; anything above it does not fit, and converting it
    // would be undefined.
    if (value > 4294967040.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

uint64_t round_up_to_pad(uint32_t side) noexcept {
    // Widened before adding, so a side near the 32-bit limit cannot wrap. 32 stays 32, while 33
    // becomes 64.
    return (uint64_t{side} + PAD - 1) / PAD * PAD;
}

std::string dimensions_text(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    }
    return text + "]";
}

bool dimension_is(int64_t dimension, uint64_t expected) noexcept {
    // The sign is tested first because a negative dimension would turn into a huge unsigned
    // number.
    return dimension >= 0 && static_cast<uint64_t>(dimension) == expected;
}

} // namespace

DetectorSessions::DetectorSessions() = default;
// Takes ownership of both sessions. They must not be null when detection runs, as both are
// dereferenced there without a check.
DetectorSessions::DetectorSessions(std::unique_ptr<InferenceSession> trunk_session,
                                   std::unique_ptr<InferenceSession> verifier_session)
    : trunk(std::move(trunk_session)), verifier(std::move(verifier_session)) {}
DetectorSessions::DetectorSessions(DetectorSessions&&) noexcept = default;
DetectorSessions& DetectorSessions::operator=(DetectorSessions&&) noexcept = default;
DetectorSessions::~DetectorSessions() = default;

InputSize input_size(uint32_t width, uint32_t height, uint32_t target) noexcept {
    // One scale for both axes, chosen so that the longer side meets the target: 2000 by 1000 with
    // a target of 1000 gives 0.5 and an input of 1000 by 500.
    const float scale = static_cast<float>(target) / static_cast<float>(std::max(width, height));
    // fmax gives 32 for a side that is not a number (a page without pixels).
    const auto side = [scale](uint32_t length) {
        return saturate_u32(
            std::fmax(std::nearbyint(static_cast<float>(length) * scale), float{MIN_SIDE}));
    };
    return {scale, side(width), side(height)};
}

std::expected<PageTensor, LumerraError> page_tensor(const page_core::PageImage& page,
                                                    uint32_t target) {
    // Multiplied in 64 bits, since two 32-bit sides can exceed 32 bits.
    const uint64_t pixels = uint64_t{page.width} * page.height;
    // The resize and the copy below index the pixels unchecked, so a buffer that is too short has
    // to be refused here.
    if (pixels == 0 || page.pixels.size() < pixels) {
        return std::unexpected(LumerraError::unreadable("invalid grayscale page"));
    }
    const InputSize size = input_size(page.width, page.height, target);
    const std::span<const uint8_t> source(page.pixels.data(), pixels);
    std::vector<uint8_t> resized;
    std::span<const uint8_t> grey = source;
    // A page already at the input size is read in place, without filtering or copying it.
    if (size.width != page.width || size.height != page.height) {
        resized = resize_lanczos3(source, page.width, page.height, size.width, size.height);
        grey = resized;
    }

    const uint64_t padded_width = round_up_to_pad(size.width);
    const uint64_t padded_height = round_up_to_pad(size.height);
    // A grey value has 256 possible levels, so the division is done once for each and looked up
    // per pixel.
    std::array<float, 256> level{};
    for (size_t g = 0; g < level.size(); ++g) {
        level[g] = static_cast<float>(g) / 255.0f;
    }
    // Starting from 1.0 makes the padding white. It lies to the right and below, so the page keeps
    // its origin and box coordinates need no shift: 1000 by 500 is padded to 1024 by 512.
    std::vector<float> image(padded_width * padded_height, 1.0f);
    for (uint64_t y = 0; y < size.height; ++y) {
        const uint8_t* in = grey.data() + y * size.width;
        float* out = image.data() + y * padded_width;
        for (uint64_t x = 0; x < size.width; ++x) {
            out[x] = level[in[x]];
        }
    }
    // After a resize, the grey span points into this buffer and must not be read from here on.
    resized = {};
    auto tensor = onnx::tensor_from_buffer(
        {1, 1, static_cast<int64_t>(padded_height), static_cast<int64_t>(padded_width)},
        std::move(image));
    if (!tensor) {
        return std::unexpected(LumerraError::unreadable(std::move(tensor.error())));
    }
    return PageTensor{std::move(*tensor), size, static_cast<uint32_t>(padded_width),
                      static_cast<uint32_t>(padded_height)};
}

std::expected<std::vector<Detection>, LumerraError>
detect_symbols(DetectorSessions& models, const page_core::PageImage& page, uint32_t target,
               const metadata::Metadata& metadata, const page_core::StopFlag& stop) {
    // Checked before the resize as well, so that a request already made costs no work on the page.
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    auto tensor = page_tensor(page, target);
    if (!tensor) {
        return std::unexpected(std::move(tensor.error()));
    }
    return detect_in_tensor(models, std::move(*tensor), metadata, stop);
}

std::expected<std::vector<Detection>, LumerraError>
detect_in_tensor(DetectorSessions& models, PageTensor page, const metadata::Metadata& metadata,
                 const page_core::StopFlag& stop) {
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    std::vector<onnx::NamedValue> trunk_inputs;
    // Moves out the image alone; the size held beside it is still needed for decoding at the end.
    trunk_inputs.emplace_back("image", std::move(page.image));
    auto trunk = models.trunk->run(trunk_inputs);
    // Lets go of the input tensor as soon as the trunk is done with it.
    trunk_inputs.clear();
    if (!trunk) {
        return std::unexpected(LumerraError::unreadable(std::move(trunk.error())));
    }
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }

    auto objectness = read_output(*trunk, "obj");
    if (!objectness) {
        return std::unexpected(std::move(objectness.error()));
    }
    const std::vector<int64_t>& shape = objectness->shape;
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1) {
        return std::unexpected(
            LumerraError::unreadable("Lumerra objectness must have one image and one grey plane"));
    }
    const auto height = static_cast<uint64_t>(shape[2]);
    const auto width = static_cast<uint64_t>(shape[3]);
    // Besides setting the cap on the number of peaks, this call checks that the map really holds
    // height times width cells.
    const std::vector<Peak> peaks =
        find_peaks(objectness->data, height, width, metadata.detectors.two_m.k_infer);
    // Nothing to verify is a valid result, not an error, and it spares the verifier a run on empty
    // inputs.
    if (peaks.empty()) {
        return std::vector<Detection>{};
    }

    const onnx::Value* features = find_output(*trunk, "f");
    if (features == nullptr) {
        return std::unexpected(LumerraError::unreadable("Lumerra feature map is missing"));
    }
    const onnx::Value* boxes = find_output(*trunk, "reg");
    if (boxes == nullptr) {
        return std::unexpected(LumerraError::unreadable("Lumerra box map is missing"));
    }
    // Both coordinate lists are built from the same peaks in the same order, which the verifier's
    // rows are matched against later.
    auto rows = peak_coordinates(peaks, width, Axis::Row);
    if (!rows) {
        return std::unexpected(LumerraError::unreadable(std::move(rows.error())));
    }
    auto columns = peak_coordinates(peaks, width, Axis::Column);
    if (!columns) {
        return std::unexpected(LumerraError::unreadable(std::move(columns.error())));
    }
    // "f" and "reg" go back in as the trunk made them: shared, not copied.
    const std::vector<onnx::NamedValue> verifier_inputs{
        {"f", *features}, {"reg", *boxes}, {"cy", std::move(*rows)}, {"cx", std::move(*columns)}};
    auto verified = models.verifier->run(verifier_inputs);
    if (!verified) {
        return std::unexpected(LumerraError::unreadable(std::move(verified.error())));
    }
    if (stop.is_requested()) {
        return std::unexpected(stopped());
    }
    // Needs the very peaks and map width used above, and the scale that page_tensor applied, to
    // bring boxes back to page pixels.
    return decode_detections(*verified, peaks, width, page.size.scale, metadata);
}

std::vector<Peak> find_peaks(std::span<const float> objectness, uint64_t height, uint64_t width,
                             uint64_t k) {
    // Compared by division because the product of height and width could overflow and pass by
    // mistake.
    base_core::check(height == 0 || width <= objectness.size() / height,
                     "objectness map holds its cells");
    std::vector<Peak> peaks;
    for (uint64_t row = 0; row < height; ++row) {
        for (uint64_t column = 0; column < width; ++column) {
            const float logit = objectness[row * width + column];
            // Infinite logits are refused along with those that are not numbers, so every peak has
            // a finite score.
            if (!std::isfinite(logit) || logit <= PEAK_FLOOR) {
                continue;
            }
            bool highest = true;
            // The neighbourhood is three by three cells, cut off at the borders of the map; cells
            // there compete with fewer neighbours.
            const uint64_t top = row == 0 ? 0 : row - 1;
            const uint64_t bottom = std::min(row + 1, height - 1);
            const uint64_t left = column == 0 ? 0 : column - 1;
            const uint64_t right = std::min(column + 1, width - 1);
            // The cell is compared with itself too, which passes. Equal neighbours also pass, so
            // in a row of 1, 2, 2, 0 both cells with 2 become peaks.
            for (uint64_t r = top; r <= bottom && highest; ++r) {
                for (uint64_t c = left; c <= right; ++c) {
                    // A greater neighbour, or one that is not a number, rejects the cell.
                    if (!(objectness[r * width + c] <= logit)) {
                        highest = false;
                        break;
                    }
                }
            }
            if (highest) {
                // The sigmoid turns the logit into a probability, so 0 becomes 0.5. The cell is
                // stored as a row-by-row index, which the width splits back into row and column.
                peaks.push_back({row * width + column, 1.0f / (1.0f + std::exp(-logit))});
            }
        }
    }
    // Sorting has to come before the cut; otherwise the cap would keep the peaks nearest the top
    // of the page rather than those first by score.
    order::sort_peaks_by_score(peaks);
    if (peaks.size() > k) {
        peaks.resize(k);
    }
    return peaks;
}

std::expected<onnx::F32View, LumerraError> read_output(std::span<const onnx::NamedValue> outputs,
                                                       std::string_view name) {
    const onnx::Value* value = find_output(outputs, name);
    if (value == nullptr) {
        return std::unexpected(
            LumerraError::unreadable("Lumerra output " + std::string(name) + " is missing"));
    }
    auto view = onnx::extract_f32(*value);
    if (!view) {
        return std::unexpected(LumerraError::unreadable(std::move(view.error())));
    }
    return std::move(*view);
}

std::expected<onnx::F32View, LumerraError>
read_peak_output(std::span<const onnx::NamedValue> outputs, std::string_view name, uint64_t k,
                 uint64_t n) {
    auto view = read_output(outputs, name);
    if (!view) {
        return view;
    }
    const std::vector<int64_t>& shape = view->shape;
    // The shape must be 1 by k by n. The decoder slices the data by peak and column counts without
    // looking again, so a mismatch has to stop here, and the message shows the shape received.
    if (shape.size() != 3 || shape[0] != 1 || !dimension_is(shape[1], k) ||
        !dimension_is(shape[2], n)) {
        return std::unexpected(LumerraError::unreadable("unexpected Lumerra " + std::string(name) +
                                                        " shape " + dimensions_text(shape)));
    }
    return view;
}

std::expected<onnx::Value, std::string> peak_coordinates(std::span<const Peak> peaks,
                                                         uint64_t width, Axis axis) {
    // A width of 0 would divide by zero below; with no peaks the loop does not run, so it is
    // allowed then.
    base_core::check(width > 0 || peaks.empty(), "peaks lie on a map with columns");
    std::vector<int64_t> coordinates;
    coordinates.reserve(peaks.size());
    for (const Peak& peak : peaks) {
        // On a map 100 cells wide, cell 205 gives row 2 and column 5.
        coordinates.push_back(
            static_cast<int64_t>(axis == Axis::Row ? peak.cell / width : peak.cell % width));
    }
    return onnx::tensor_from_buffer({static_cast<int64_t>(peaks.size())}, std::move(coordinates));
}

} // namespace omr_core::lumerra::detect
