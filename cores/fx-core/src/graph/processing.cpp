/*
 * Runs audio through a compiled effect graph, one stereo frame at a time in general and a block at
 * a time when the graph is a single unbranched chain. A node first steps its parameter smoothers
 * and hands the new values to its processor, then transforms the samples; once the values have
 * settled, the stepping is skipped. Outputs are stored per node, and later nodes in the processing
 * order sum their inputs from them. Both routes are meant to give identical samples, so the order
 * of operations, the clamping and the clearing of non-finite values must stay matched. A chain can
 * also be cut into consecutive parts of similar work.
 */
#include "fx_core/graph/processing.hpp"

#include "filter_core/eq/eq_biquad.hpp"
#include "fx_core/delay/echo.hpp"
#include "fx_core/graph/compressor.hpp"
#include "fx_core/graph/runtime.hpp"
#include "fx_core/graph/stereo_bus.hpp"
#include "fx_core/modulation/chorus.hpp"
#include "fx_core/modulation/phaser.hpp"
#include "fx_core/reverb/plate_reverb.hpp"

#include "base_core/check.hpp"
#include "base_core/lane_math.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fx_core::graph {

namespace {

using filter_core::eq::EqBand;
using filter_core::eq::EqBiquad;

// Compares bit patterns, not numbers: a NaN matches the same NaN, so it does not force a
// reconfigure on each frame, while -0.0 and 0.0 count as different. `a` must hold at least `count`
// values, and `count` may be at most 6.
bool same_bits(std::span<const double> a, const std::array<double, 6>& b, size_t count) noexcept {
    return std::memcmp(a.data(), b.data(), sizeof(double) * count) == 0;
}

// Takes exactly the first N values; `values` must hold that many, and further ones are ignored.
template <size_t N> void copy_into(std::array<double, N>& cache, std::span<const double> values) {
    std::copy_n(values.begin(), N, cache.begin());
}

} // namespace

// Soft clipper

float soft_clip(SoftClipperMode curve, float x) noexcept {
    // The outer limit keeps tanh and the exponentials within a small range: tanh(3) is about
    // 0.995, so that curve stays just short of full scale.
    x = std::clamp(x, -3.0f, 3.0f);
    switch (curve) {
    case SoftClipperMode::Cubic:
        // The polynomial needs this tighter limit. At 1 it peaks at 1 - 1/3 = 2/3 with slope zero,
        // so the flat part joins smoothly; past 1 it would fold back, 2 giving 2 - 8/3 = -2/3.
        x = std::clamp(x, -1.0f, 1.0f);
        return x - x * x * x / 3.0f;
    case SoftClipperMode::Tanh:
        return std::tanh(x);
    case SoftClipperMode::Asymmetric:
        return x > 0.0f ? 1.0f - std::exp(-2.0f * x) : std::exp(2.0f * x) - 1.0f;
    // Leaves the switch for the plain clamp below, which also catches a mode value outside the
    // enumeration.
    case SoftClipperMode::Hard:
        break;
    }
    return std::clamp(x, -1.0f, 1.0f);
}

namespace {

using Lanes4 = base_core::lane_math::F4;

// Every sample of a span in place: `four` takes them four at a time, `one` the rest, each
// giving a sample the same value.
template <typename Four, typename One>
void in_place_by_fours(std::span<float> samples, Four&& four, One&& one) noexcept {
    float* const x = samples.data();
    const size_t n = samples.size();
    size_t i = 0;
    // Written as `i + 4 <= n` because `n - 4` would wrap for fewer than four samples. With n = 10
    // the groups start at 0 and 4, i stops at 8, and the loop below takes samples 8 and 9.
    for (; i + 4 <= n; i += 4) {
        base_core::lane_math::store4(x + i, four(base_core::lane_math::load4(x + i)));
    }
    for (; i < n; ++i) {
        x[i] = one(x[i]);
    }
}

// A channel's cubic clipping over a span in place: SoftClipper::process's value of every
// sample, four at a time with the same operations.
void cubic_clip_span(const SoftClipperChannel& channel, std::span<float> samples) noexcept {
    in_place_by_fours(
        samples,
        [&](Lanes4 v) {
            using base_core::lane_math::clamp4;
            // The same two limits as `soft_clip` applies in cubic mode, followed by the polynomial
            // in the same order of operations. Rearranging either version alone could round
            // differently, and a sample's value would then depend on whether it fell in a group of
            // four or in the tail.
            v = clamp4(clamp4(v * channel.drive_gain, -3.0f, 3.0f), -1.0f, 1.0f);
            return (v - v * v * v / 3.0f) * channel.level;
        },
        [&](float x) {
            return soft_clip(SoftClipperMode::Cubic, x * channel.drive_gain) * channel.level;
        });
}

} // namespace

SoftClipper SoftClipper::create(SoftClipperMode curve, double drive_db, double level) noexcept {
    SoftClipper clipper;
    clipper.left.curve = curve;
    clipper.right.curve = curve;
    // A NaN pair does not match the bits of ordinary settings, so the refresh below computes the
    // gains instead of returning early.
    clipper.cached_pair = {std::nanf(""), std::nanf("")};
    clipper.refresh(drive_db, level);
    return clipper;
}

// Brings both channels to the given settings. The comparison is made after narrowing to float, so
// a change in the doubles too small to alter either float skips the costly `pow`.
void SoftClipper::refresh(double drive_db, double level) noexcept {
    const std::array<float, 2> pair{static_cast<float>(drive_db), static_cast<float>(level)};
    if (std::memcmp(pair.data(), cached_pair.data(), sizeof pair) == 0) {
        return;
    }
    // Decibels to amplitude: 20 dB gives 10^1 = 10, 0 dB gives 1, and -20 dB gives 0.1.
    const float drive_gain = std::pow(10.0f, pair[0] / 20.0f);
    left.drive_gain = right.drive_gain = drive_gain;
    left.level = right.level = pair[1];
    cached_pair = pair;
}

// Drive multiplies before the curve and so sets how hard a sample is pushed into it; level
// multiplies afterwards and can take the result past the curve's own range. No state carries over
// between samples, which is what lets `cubic_clip_span` work on one channel at a time.
std::pair<float, float> SoftClipper::process(float left_sample, float right_sample) const noexcept {
    return {soft_clip(left.curve, left_sample * left.drive_gain) * left.level,
            soft_clip(right.curve, right_sample * right.drive_gain) * right.level};
}

// One node

bool EffectNodeRuntime::slots_at_target() const noexcept {
    // The equality is exact, so a value merely close to its target still counts as gliding. A node
    // without slots is at its target by definition.
    return std::all_of(slots.begin(), slots.end(), [](const ParameterSlot& slot) {
        return slot.smoother.current == slot.smoother.target;
    });
}

// Advances a node by one frame: steps each smoother once, then gives the processor the new values.
// It has to run once per frame, before `process`, for as long as the node glides; calling it more
// often would shorten the glide.
void EffectNodeRuntime::advance_parameters() noexcept {
    const size_t count = slots.size();
    const auto at_target = [this] { return slots_at_target(); };
    // A smoother at its target steps to the same value, and every processor's refresh with
    // the values it already holds changes nothing.
    if (parameters_at_rest != 0 && at_target()) {
        // Both conditions matter. The flag says the processor has already been given its settled
        // values, and the slot test notices a target that has moved since.
        return;
    }
    // Slot counts are held to this capacity when the graph is created, so the loop stays inside
    // the array.
    std::array<double, EffectParameterSpecList::CAPACITY> values{};
    for (size_t s = 0; s < count; ++s) {
        values[s] = slots[s].smoother.next();
    }
    // Values are addressed by position from here on, in the same slot order `build_processor`
    // uses; the two must change together. Gain and mixer have nothing to refresh because `process`
    // reads their smoothers directly.
    const std::span<const double> c(values.data(), count);
    std::visit(base_core::Overloaded{
                   [](InputProcessor&) {},
                   [](GainProcessor&) {},
                   [](MixerProcessor&) {},
                   [&](std::unique_ptr<EqBiquad>& eq) {
                       // The mode is not a smoothed value, so it is taken from the band in use. A
                       // mode without gain has one slot fewer: its second value goes into the
                       // band's third field, and the gain is fixed at zero.
                       const EqBandType mode = eq->band.band_type;
                       eq->set_band(equalizer_has_gain(mode) ? EqBand{c[0], c[1], c[2], mode}
                                                             : EqBand{c[0], 0.0, c[1], mode});
                   },
                   [&](EchoProcessor& echo) {
                       // Configures only when some bit of the six settings has changed. The sixth
                       // acts as a switch, so a glide from 0 to 1 turns it on when the value
                       // reaches 0.5.
                       if (!same_bits(c, echo.cached_settings, 6)) {
                           echo.state->configure({c[0], c[1], c[2], c[3], c[4], c[5] >= 0.5});
                           copy_into(echo.cached_settings, c);
                       }
                   },
                   [&](ReverbProcessor& reverb) {
                       if (std::memcmp(c.data(), reverb.cached_settings.data(),
                                       sizeof reverb.cached_settings) != 0) {
                           reverb.state->apply_settings(c[0], c[1], c[2], c[3]);
                           copy_into(reverb.cached_settings, c);
                       }
                   },
                   [&](std::unique_ptr<float>& width) {
                       *width = std::clamp(static_cast<float>(c[0]), 0.0f, 2.0f);
                   },
                   [&](std::unique_ptr<LinkedBusDynamics>& bus) { bus->configure(c); },
                   [&](std::unique_ptr<Compressor>& compressor) { compressor->refresh(c); },
                   [&](std::unique_ptr<SoftClipper>& clipper) { clipper->refresh(c[0], c[1]); },
                   [&](std::unique_ptr<modulation::StereoChorus>& chorus) { chorus->refresh(c); },
                   [&](std::unique_ptr<modulation::StereoPhaser>& phaser) { phaser->refresh(c); },
               },
               processor);
    // Set only after the refresh above has seen these values. If the flag were raised earlier, on
    // the step that reaches the target, the next call would return at once and leave the processor
    // one step behind.
    parameters_at_rest = at_target() ? 1 : 0;
}

// Transforms one frame with the values the processor holds now; it does not step the parameters.
// Only the gain and mixer cases sanitize their result here, so the caller has to sanitize the
// others before storing them.
StereoFrame EffectNodeRuntime::process(StereoFrame in) noexcept {
    return std::visit(
        base_core::Overloaded{
            [&](InputProcessor&) { return in; },
            [&](GainProcessor&) {
                // Pan only attenuates the opposite side: 0.5 scales left by 0.5 and leaves right
                // at 1, and -1 silences right with left unchanged. At 0 both sides get the plain
                // level.
                const double level = slots[0].smoother.current;
                const double pan = slots[1].smoother.current;
                return StereoFrame{sanitize_sample(static_cast<double>(in.left) * level *
                                                   (1.0 - std::max(pan, 0.0))),
                                   sanitize_sample(static_cast<double>(in.right) * level *
                                                   (1.0 + std::min(pan, 0.0)))};
            },
            [&](MixerProcessor&) {
                const double level = slots[0].smoother.current;
                return StereoFrame{sanitize_sample(static_cast<double>(in.left) * level),
                                   sanitize_sample(static_cast<double>(in.right) * level)};
            },
            [&](std::unique_ptr<EqBiquad>& eq) {
                const auto [l, r] = eq->process(in.left, in.right);
                return StereoFrame{l, r};
            },
            [&](EchoProcessor& echo) {
                // The echo works in place on spans, so the frame is copied and each channel is
                // passed as a span of length one.
                StereoFrame out = in;
                echo.state->process({&out.left, 1}, {&out.right, 1});
                return out;
            },
            [&](ReverbProcessor& reverb) {
                const auto [l, r] = reverb.state->process(in.left, in.right);
                return StereoFrame{l, r};
            },
            [&](std::unique_ptr<float>& width) {
                // Scales the difference between the channels and keeps their average. For left 1
                // and right 0, width 1 returns the input, width 0 gives 0.5 on both sides, and
                // width 2 gives 1.5 and -0.5.
                const float mid = (in.left + in.right) * 0.5f;
                const float side = (in.left - in.right) * 0.5f * *width;
                return StereoFrame{mid + side, mid - side};
            },
            [&](std::unique_ptr<LinkedBusDynamics>& bus) {
                const auto [l, r] = bus->process(in.left, in.right);
                return StereoFrame{l, r};
            },
            [&](std::unique_ptr<Compressor>& compressor) {
                const auto [l, r] = compressor->process(in.left, in.right);
                return StereoFrame{l, r};
            },
            [&](std::unique_ptr<SoftClipper>& clipper) {
                const auto [l, r] = clipper->process(in.left, in.right);
                return StereoFrame{l, r};
            },
            [&](std::unique_ptr<modulation::StereoChorus>& chorus) {
                StereoFrame out = in;
                chorus->left.process({&out.left, 1});
                chorus->right.process({&out.right, 1});
                return out;
            },
            [&](std::unique_ptr<modulation::StereoPhaser>& phaser) {
                return StereoFrame{phaser->left.process(in.left), phaser->right.process(in.right)};
            },
        },
        processor);
}

// Processes a block in place, with the result of calling `advance_parameters` and `process` for
// each frame. Other than in the gain and mixer cases the samples may leave unsanitized, as they do
// from `process`.
void EffectNodeRuntime::process_span(std::span<float> left, std::span<float> right) noexcept {
    // With unequal lengths, samples past the shorter span are left untouched.
    const size_t n = std::min(left.size(), right.size());
    if (parameters_at_rest == 0 || !slots_at_target()) {
        // Gliding: the per-frame refresh, frame by frame (the node may come to rest on the way).
        for (size_t i = 0; i < n; ++i) {
            // Parameters step before the samples, as in `process_frame`; swapping the two would
            // delay each change by a frame. If the node settles midway, the remaining calls return
            // early.
            advance_parameters();
            const StereoFrame out = process(StereoFrame{left[i], right[i]});
            left[i] = out.left;
            right[i] = out.right;
        }
        return;
    }
    // At rest nothing reads or changes a slot within the span: the processor runs over it
    // with the values it holds.
    // Below `n`, within both spans: the frame loops index them unchecked.
    float* const left_samples = left.data();
    float* const right_samples = right.data();
    // Runs a per-frame step over the block in time order, which processors with memory depend on.
    // Both results are held in `l` and `r` before either sample is overwritten.
    const auto each_frame = [&](auto&& step) {
        for (size_t i = 0; i < n; ++i) {
            const auto [l, r] = step(left_samples[i], right_samples[i]);
            left_samples[i] = l;
            right_samples[i] = r;
        }
    };
    std::visit(base_core::Overloaded{
                   [](InputProcessor&) {},
                   [&](GainProcessor&) {
                       const double level = slots[0].smoother.current;
                       const double pan = slots[1].smoother.current;
                       // The side gains can be worked out once because the slots stand still here.
                       // Each sample is still multiplied by level first and side gain second, as
                       // in `process`; folding the two into one factor could change the rounding.
                       const double left_gain = 1.0 - std::max(pan, 0.0);
                       const double right_gain = 1.0 + std::min(pan, 0.0);
                       each_frame([&](float l, float r) {
                           return std::pair{
                               sanitize_sample(static_cast<double>(l) * level * left_gain),
                               sanitize_sample(static_cast<double>(r) * level * right_gain)};
                       });
                   },
                   [&](MixerProcessor&) {
                       const double level = slots[0].smoother.current;
                       each_frame([&](float l, float r) {
                           return std::pair{sanitize_sample(static_cast<double>(l) * level),
                                            sanitize_sample(static_cast<double>(r) * level)};
                       });
                   },
                   [&](std::unique_ptr<EqBiquad>& eq) {
                       eq->process_block(left_samples, right_samples, n);
                   },
                   [&](EchoProcessor& echo) { echo.state->process(left.first(n), right.first(n)); },
                   [&](ReverbProcessor& reverb) {
                       reverb.state->process_block(left.first(n), right.first(n));
                   },
                   [&](std::unique_ptr<float>& width) {
                       // A local copy, since the width and the samples are all floats: read
                       // through the pointer, it would have to be loaded again after each store
                       // that might have overwritten it.
                       const float w = *width;
                       each_frame([w](float l, float r) {
                           const float mid = (l + r) * 0.5f;
                           const float side = (l - r) * 0.5f * w;
                           return std::pair{mid + side, mid - side};
                       });
                   },
                   [&](std::unique_ptr<LinkedBusDynamics>& bus) {
                       LinkedBusDynamics& dynamics = *bus;
                       each_frame([&](float l, float r) { return dynamics.process(l, r); });
                   },
                   [&](std::unique_ptr<Compressor>& compressor) {
                       Compressor& c = *compressor;
                       each_frame([&](float l, float r) { return c.process(l, r); });
                   },
                   [&](std::unique_ptr<SoftClipper>& clipper) {
                       const SoftClipper& c = *clipper;
                       // The cubic curve needs only arithmetic that works on four lanes at once.
                       // Other curves, or channels whose curves differ, take the per-frame path.
                       if (c.left.curve == SoftClipperMode::Cubic &&
                           c.right.curve == SoftClipperMode::Cubic) {
                           cubic_clip_span(c.left, left.first(n));
                           cubic_clip_span(c.right, right.first(n));
                           return;
                       }
                       each_frame([&](float l, float r) { return c.process(l, r); });
                   },
                   [&](std::unique_ptr<modulation::StereoChorus>& chorus) {
                       chorus->process(left.first(n), right.first(n));
                   },
                   [&](std::unique_ptr<modulation::StereoPhaser>& phaser) {
                       modulation::StereoPhaser& p = *phaser;
                       // The two phaser channels keep separate state, so only the order of frames
                       // within each channel matters.
                       each_frame([&](float l, float r) {
                           return std::pair{p.left.process(l), p.right.process(r)};
                       });
                   },
               },
               processor);
}

// The graph

namespace graph_block_detail {

using LaneMasks = base_core::lane_math::I4;

// `sanitize_sample` of each sample as a double: for a binary32 sample that is the same test
// and clamp in binary32, four at a time: the clamp through the processor's maximum and
// minimum (low < v ? ... as the comparisons choose), a non-finite lane cleared to +0 by its
// mask.
void sanitize_block(std::span<float> samples) noexcept {
    constexpr auto LIMIT = static_cast<float>(SAMPLE_LIMIT); // exact
    const Lanes4 high{LIMIT, LIMIT, LIMIT, LIMIT};
    // The limits are symmetric, so negating the upper one gives the lower.
    const Lanes4 low = -high;
    const Lanes4 zero{};
    in_place_by_fours(
        samples,
        [&](Lanes4 v) {
            // A finite value minus itself is 0, while infinity or NaN minus itself is NaN, which
            // equals nothing; each lane becomes all ones or all zeros. This relies on ordinary NaN
            // rules, so a compiler mode that assumes finite arithmetic would break it.
            const LaneMasks finite = (v - v) == zero;
            const Lanes4 clamped =
                base_core::lane_math::min4(high, base_core::lane_math::max4(low, v));
            // The mask comes from the sample before clamping, because clamping would have turned
            // an infinity into an ordinary limit value. Clearing every bit of a lane leaves +0.
            return reinterpret_cast<Lanes4>(reinterpret_cast<LaneMasks>(clamped) & finite);
        },
        [](float x) { return sanitize_sample(static_cast<double>(x)); });
}

// A node's input from its one connection: sanitize(0 + gain x) of the source's sanitized
// output. With gain 1 that is the sample itself, a negative zero made positive.
void connect_block(std::span<float> samples, double gain) noexcept {
    // The multiplication is done in double and narrowed by the sanitizer, matching the sum in
    // `process_frame`. The leading 0.0 stands for that sum's starting value and turns a product of
    // -0.0 into +0.0.
    if (gain != 1.0) {
        for (float& x : samples) {
            x = sanitize_sample(0.0 + gain * static_cast<double>(x));
        }
        return;
    }
    // Adding zero is not redundant: -0.0 + 0.0 is +0.0, and other values stay as they are. No
    // clamp is needed, because the source's output was sanitized already.
    in_place_by_fours(
        samples, [](Lanes4 v) { return v + Lanes4{}; }, [](float x) { return x + 0.0f; });
}

} // namespace graph_block_detail

// Runs the whole graph for one frame and returns the output node's result. A node's number indexes
// `nodes_`, `connections_` and the outputs alike. A source must come earlier in `order_` than its
// readers, or they would read what it stored for the previous frame.
StereoFrame EffectGraphRuntime::process_frame(float left, float right) noexcept {
    const StereoFrame input{sanitize_sample(static_cast<double>(left)),
                            sanitize_sample(static_cast<double>(right))};
    StereoFrame* outputs = outputs_.begin();
    for (const uint64_t g : order_) {
        EffectNodeRuntime& node = nodes_[g];
        StereoFrame in = input;
        if (node.kind_data.kind != 0) { // every node but the input sums its connections
            // Sums are kept in double and sanitized only once complete, so large sources of
            // opposite sign can cancel before the limit applies. A node without connections gets
            // silence.
            double sum_left = 0.0;
            double sum_right = 0.0;
            for (const Connection& connection : connections_[g]) {
                const StereoFrame& source = outputs[connection.source];
                sum_left += connection.gain * static_cast<double>(source.left);
                sum_right += connection.gain * static_cast<double>(source.right);
            }
            in = StereoFrame{sanitize_sample(sum_left), sanitize_sample(sum_right)};
        }
        node.advance_parameters();
        const StereoFrame out = node.process(in);
        // Sanitizing before storing keeps a non-finite result from one processor out of the nodes
        // that read it.
        outputs[g] = StereoFrame{sanitize_sample(static_cast<double>(out.left)),
                                 sanitize_sample(static_cast<double>(out.right))};
    }
    // Read only after all nodes have run, so nodes that do not feed the output also advance their
    // state.
    return outputs[output_index_];
}

std::expected<void, EffectGraphError>
EffectGraphRuntime::process_block(std::span<float> left, std::span<float> right) noexcept {
    // Tested before a sample is touched, so on this error both spans keep their contents.
    if (left.size() != right.size()) {
        return std::unexpected(EffectGraphError{EffectGraphError::UnequalStereo{}});
    }
    // A graph with branches or sums needs the outputs of several nodes at the same frame, so it
    // cannot work in place on one block and goes frame by frame.
    if (single_chain_ == 0 || left.empty()) {
        for (size_t i = 0; i < left.size(); ++i) {
            const StereoFrame out = process_frame(left[i], right[i]);
            left[i] = out.left;
            right[i] = out.right;
        }
        return {};
    }
    return process_chain_part(left, right, 0, order_.size());
}

// Runs the nodes at positions `first` up to but not including `end` of the order, in place. A part
// that starts past 0 expects the spans to hold the preceding part's output for the same block, so
// the parts of a block must run in ascending order. Equal bounds run no node and leave the samples
// alone.
std::expected<void, EffectGraphError> EffectGraphRuntime::process_chain_part(std::span<float> left,
                                                                             std::span<float> right,
                                                                             size_t first,
                                                                             size_t end) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(EffectGraphError{EffectGraphError::UnequalStereo{}});
    }
    base_core::check(single_chain_ != 0 && first <= end && end <= order_.size(),
                     "a part of an effect chain lies within a graph that is one chain");
    // Returns before the last frame is stored below, where `n - 1` would wrap for an empty block.
    if (left.empty()) {
        return {};
    }
    // One chain: each node takes the whole block from the one before it, in place. Every
    // node still sees, frame by frame, exactly the input `process_frame` would give it, and
    // its own state advances in the same order, so the samples are the same.
    const size_t n = left.size();
    for (size_t k = first; k < end; ++k) {
        const uint64_t g = order_[k];
        EffectNodeRuntime& node = nodes_[g];
        if (k == 0) {
            graph_block_detail::sanitize_block(left); // the graph input
            graph_block_detail::sanitize_block(right);
        } else {
            // Index 0 is valid because a graph counts as a chain only if each node after the input
            // has exactly one connection, coming from the node before it in the order.
            graph_block_detail::connect_block(left, connections_[g][0].gain);
            graph_block_detail::connect_block(right, connections_[g][0].gain);
        }
        node.process_span(left, right);
        // Input, gain and mixer nodes give sanitized samples already.
        if (node.kind_data.kind > 2) {
            graph_block_detail::sanitize_block(left);
            graph_block_detail::sanitize_block(right);
        }
        // Keeps the block's last frame as the node's output, the same value `process_frame` would
        // have left there.
        outputs_[g] = StereoFrame{left[n - 1], right[n - 1]};
    }
    return {};
}

// Picks cuts that make the heaviest part of a chain as light as possible. The extras are work
// added to the first and last part, in the same units as the node costs. Input, equalizer, reverb
// and chorus cost 0.25, 1, 7 and 7: for two parts without extras, a cut at 3 gives 8.25 and 7,
// better than 1.25 and 14 for a cut at 2. A graph that is not a chain, or has fewer than two
// nodes, gets the default result.
ChainCuts EffectGraphRuntime::balanced_chain_cuts(size_t most_parts, double front_extra,
                                                  double back_extra) const noexcept {
    const size_t nodes = order_.size();
    if (single_chain_ == 0 || nodes < 2) {
        return {};
    }
    // Rough work per frame, an equalizer's biquad being 1, as measured in a whole render.
    const auto cost = [](const EffectNodeRuntime& node) {
        // Only the proportions between these figures and the extras matter. A new processor type
        // must be given a cost before this compiles.
        return std::visit(base_core::Overloaded{
                              [](const InputProcessor&) { return 0.25; },
                              [](const GainProcessor&) { return 0.25; },
                              [](const MixerProcessor&) { return 0.25; },
                              [](const std::unique_ptr<EqBiquad>&) { return 1.0; },
                              [](const EchoProcessor&) { return 2.0; },
                              [](const ReverbProcessor&) { return 7.0; },
                              [](const std::unique_ptr<float>&) { return 0.5; },
                              [](const std::unique_ptr<LinkedBusDynamics>&) { return 2.0; },
                              [](const std::unique_ptr<Compressor>&) { return 2.0; },
                              [](const std::unique_ptr<SoftClipper>&) { return 1.0; },
                              [](const std::unique_ptr<modulation::StereoChorus>&) { return 7.0; },
                              [](const std::unique_ptr<modulation::StereoPhaser>&) { return 3.0; },
                          },
                          node.processor);
    };
    // prefix[k]: the work of the chain's first k nodes.
    std::array<double, 65> prefix{};
    // The table has 65 entries, one more than the 64 nodes it can cover, because entry 0 stands
    // for no nodes.
    const size_t counted = std::min<size_t>(nodes, prefix.size() - 1);
    for (size_t k = 0; k < counted; ++k) {
        prefix[k + 1] = prefix[k] + cost(nodes_[order_[k]]);
    }
    if (counted < nodes) {
        return {}; // longer than any chain the program builds: left whole
    }
    // Every way of choosing the cuts, fewest first: a further cut is taken only where it
    // lowers the heaviest part's work.
    const size_t parts = std::clamp<size_t>(most_parts, 1, ChainCuts::MOST_PARTS);
    ChainCuts best;
    // The uncut chain is the result to beat; its single part carries all the nodes and both
    // extras.
    double best_heaviest = front_extra + prefix[nodes] + back_extra;
    ChainCuts cuts;
    const auto heaviest = [&](const ChainCuts& c) {
        double most = 0.0;
        for (size_t k = 0; k < c.parts(); ++k) {
            // The work between two positions is a difference of prefix sums: with entries 0, 0.25,
            // 1.25 and 8.25, nodes 1 and 2 together cost 8.25 - 0.25 = 8.
            double work = prefix[c.end(k, nodes)] - prefix[c.first(k)];
            work += k == 0 ? front_extra : 0.0;
            work += k + 1 == c.parts() ? back_extra : 0.0;
            most = std::max(most, work);
        }
        return most;
    };
    // Cuts after `from`, `left` of them still to place.
    const auto place = [&](const auto& self, size_t from, size_t left) -> void {
        if (left == 0) {
            const double most = heaviest(cuts);
            // A strict comparison keeps the earlier candidate on a tie, and so the one with fewer
            // cuts.
            if (most < best_heaviest) {
                best_heaviest = most;
                best = cuts;
            }
            return;
        }
        // The bound leaves room for the cuts still to come and keeps the last part from being
        // empty. With four nodes and two cuts it visits 1 and 2, 1 and 3, then 2 and 3.
        for (size_t at = from + 1; at + left <= nodes; ++at) {
            cuts.at[cuts.count++] = at;
            self(self, at, left - 1);
            // Takes the cut back so that the next position starts from the same shared state.
            --cuts.count;
        }
    };
    // `count` cuts make `count + 1` parts, hence the strict bound. When there are more cuts than
    // the chain has room for, the placement loop finds no position and the best result stands.
    for (size_t count = 1; count < parts; ++count) {
        place(place, 0, count);
    }
    return best;
}

} // namespace fx_core::graph
