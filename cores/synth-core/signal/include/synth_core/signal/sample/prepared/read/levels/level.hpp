#pragma once

#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/signal/sample/prepared/read/sinc_table.hpp"

#include "dsp_core/memory/shared.hpp"
#include "dsp_core/sample_sinc/sample_sinc.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Prepared samples and their level readers. A prepared sample holds the asset's full-rate
// stereo data (the base, level 0) and decimated copies (levels 1..n, finest first), each with
// its number of base frames per level frame. A read turns a position in base frames and a
// playback rate (base frames per output frame) into one stereo frame: it picks the level that
// suits the rate, reads it through the windowed-sinc reader at a bandwidth that follows the
// rate, and blends linearly into the next coarser level as the rate climbs towards that
// level's factor. Reads run on the audio thread: they allocate nothing and only read.
namespace synth_core::sample {

// How reads treat positions outside the data: hold the edge frames, or wrap around.
enum class SampleEdge : uint8_t { Clamp = 0, Periodic = 1 };

// One decimated copy of the base: channels of equal length (at least one frame) and the
// number of base frames per frame of this level.
struct SampleLevel {
    std::vector<float> left;
    std::vector<float> right;
    double factor = 2.0;

    bool operator==(const SampleLevel&) const = default;
};

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StereoFrame&) const = default;
};

// Immutable once created; shared by players and grain clouds through counted handles.
class PreparedSample {
public:
    // Checks the levels: factors strictly increasing, the first above 1, each level's two
    // channels equal in length and not empty. A breach, or an empty base handle, is a broken
    // invariant and stops the program. The default reader is the process's, built here on
    // the first call: create prepared samples off the audio thread.
    static PreparedSample create(dsp_core::memory::Shared<instrument::SampleData> base,
                                 SampleEdge edge, std::vector<SampleLevel> levels,
                                 const dsp_core::sample_sinc::SincReader& reader = sinc_reader());

    // One level (0 the base, d >= 1 levels[d - 1]) at a position in base frames and a rate
    // (>= 0). A level index past the list stops the program.
    StereoFrame read_level(uint64_t level, double position, double rate) const noexcept;
    // One frame with the level blend; a negative rate reads as its magnitude, a non-finite
    // one as 0, a non-finite position as 0.
    StereoFrame read(double position, double rate) const noexcept;
    // The same for four and eight lanes, read with one batched call per level set.
    std::array<StereoFrame, 4> read_four(const std::array<double, 4>& positions,
                                         const std::array<double, 4>& rates) const noexcept;
    std::array<StereoFrame, 8> read_eight(const std::array<double, 8>& positions,
                                          const std::array<double, 8>& rates) const noexcept;

    const instrument::SampleData& base() const noexcept { return base_.get(); }
    // The counted handle on the base, for holders that keep their own reference.
    const dsp_core::memory::Shared<instrument::SampleData>& base_handle() const noexcept {
        return base_;
    }
    // Frames of the base (at least 1).
    uint64_t frames() const noexcept { return base_->left.size(); }
    uint32_t sample_rate() const noexcept { return base_->sample_rate; }
    SampleEdge edge() const noexcept { return edge_; }
    std::span<const SampleLevel> levels() const noexcept { return levels_; }
    const dsp_core::sample_sinc::SincReader& reader() const noexcept { return reader_; }

    // The level a rate reads first and its blend weight towards the next level (0 for none).
    struct LevelChoice {
        uint64_t level = 0;
        double weight = 0.0;
        double rate = 0.0; // |rate|, 0 when not finite

        bool operator==(const LevelChoice&) const = default;
    };
    LevelChoice choose_level(double rate) const noexcept;

private:
    PreparedSample(dsp_core::memory::Shared<instrument::SampleData> base, SampleEdge edge,
                   std::vector<SampleLevel> levels,
                   const dsp_core::sample_sinc::SincReader& reader);

    // The read of one level as the windowed-sinc reads take it: channels, position in level
    // frames after the edge rule, bandwidth.
    dsp_core::sample_sinc::SincReadRequest request(uint64_t level, double position,
                                                   double rate) const noexcept;
    template <std::size_t N>
    std::array<StereoFrame, N> read_lanes(const std::array<double, N>& positions,
                                          const std::array<double, N>& rates) const noexcept;

    dsp_core::memory::Shared<instrument::SampleData> base_;
    std::vector<SampleLevel> levels_;
    dsp_core::sample_sinc::SincReader reader_;
    SampleEdge edge_ = SampleEdge::Clamp;
};

} // namespace synth_core::sample
