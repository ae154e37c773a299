/*
 * Turns two channel vectors into one shared stereo sample. Shape errors are returned before any
 * frame is touched; after that the channels are cleaned in place and moved into the shared handle.
 */
#include "synth_core/signal/instrument/sample_data.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace synth_core::instrument {

using dsp_core::memory::Shared;

std::expected<Shared<SampleData>, engine::OfflineRenderError>
SampleData::from_channels(std::vector<float> left, std::vector<float> right, uint32_t sample_rate) {
    using engine::OfflineRenderError;
    if (sample_rate == 0) {
        return std::unexpected(
            OfflineRenderError::invalid_input("sample data has zero sample rate"));
    }
    // Testing the left channel is enough: an empty right one beside it fails the length comparison
    // that follows.
    if (left.empty()) {
        return std::unexpected(OfflineRenderError::invalid_input("sample data has zero frames"));
    }
    if (left.size() != right.size()) {
        return std::unexpected(OfflineRenderError::invalid_input(
            "stereo sample channel lengths differ: left=" + std::to_string(left.size()) +
            ", right=" + std::to_string(right.size())));
    }
    for (std::vector<float>* channel : {&left, &right}) {
        for (float& sample : *channel) {
            // A single NaN would turn every filter sum that includes it into NaN, so non-finite
            // samples become silence.
            if (!std::isfinite(sample)) {
                sample = 0.0f;
            }
        }
        channel->shrink_to_fit();
    }
    return Shared<SampleData>::create(std::nullopt,
                                      SampleData{sample_rate, std::move(left), std::move(right)});
}

} // namespace synth_core::instrument
