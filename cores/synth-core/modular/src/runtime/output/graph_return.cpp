/*
 * Turns the one, two or four graph sub-steps of an output frame into a single stereo sample at the
 * output rate, applying gain and fade on the way. The state takes one of two forms: a kernel form
 * for programs with a phase source, and an oversampler form for the rest. The layout computed from
 * the program and the prepared resources must agree on the form, which create checks. After that,
 * render_frame runs once per output frame and has_tail tells the voice whether filtered sound is
 * still due after the gain has reached zero.
 */
#include "synth_core/modular/runtime/output/graph_return.hpp"

#include "synth_core/modular/storage/plan/storage_plan.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::modular::runtime {

// A voice's plan counts its output stage, in either form, at this size.
static_assert(sizeof(GraphReturn) == storage::STEREO_STAGE_BYTES);

namespace {

namespace oversample = fx_core::oversample;
using nodes::GeneratorReturnPlan;
using nodes::StereoFrame;

// For qualities 0 to 2 this equals 1 << quality, the count the voice's frame loop uses to fill the
// sub-step arrays. The two must agree, or the return would read slots the loop left at zero.
constexpr uint64_t sub_steps_for(uint8_t quality) noexcept {
    return quality == 0 ? 1 : quality == 1 ? 2 : 4;
}

constexpr const char* LAYOUT_TEXT = "resources and output layout share one program";

// Compares bit patterns rather than values: 0.0 and -0.0 count as different, and a NaN matches a
// NaN with the same bits. Bit-equal input is what lets one channel's filter history stand in for
// the other's.
bool same_bits(const std::array<double, 4>& a, const std::array<double, 4>& b,
               uint64_t count) noexcept {
    for (uint64_t k = 0; k < count; ++k) {
        if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) {
            return false;
        }
    }
    return true;
}

double run(KernelDecimator& decimator, const std::array<double, 4>& frames,
           uint64_t count) noexcept {
    return decimator.history.decimate(*decimator.kernel, decimator.quality,
                                      std::span<const double>(frames.data(), count));
}

// Weights each sub-step by its delayed gain, then decimates each channel. The gain passes through
// the delay line but the fade does not: it scales the finished sample, so a fade acts at once.
StereoFrame render_kernel(KernelReturn& r, const std::array<float, 4>& left,
                          const std::array<float, 4>& right, float gain, float fade) noexcept {
    const uint64_t s = r.sub_steps;
    std::array<double, 4> l{};
    std::array<double, 4> rr{};
    const uint64_t line = r.gain_delay.size();
    for (uint64_t k = 0; k < s; ++k) {
        float g = gain;
        // Reading a slot before overwriting it delays the gain by exactly the line's length in
        // sub-steps. With a length of 3 and two sub-steps per frame, the gain written at sub-step
        // 0 comes back at sub-step 3, the second of the next frame. An empty line uses the current
        // gain directly.
        if (line > 0) {
            g = r.gain_delay[r.write_position];
            r.gain_delay[r.write_position] = gain;
            r.write_position = r.write_position + 1 == line ? 0 : r.write_position + 1;
        }
        l[k] = static_cast<double>(left[k]) * static_cast<double>(g);
        rr[k] = static_cast<double>(right[k]) * static_cast<double>(g);
    }
    if (gain != 0.0f) { // a NaN gain reloads the counter too
        r.tail_counter = r.tail_length;
    } else if (r.tail_counter > 0) {
        --r.tail_counter;
    }
    const double f = static_cast<double>(fade);
    // While both channels have matched bit for bit since the last reset, only the left filter runs
    // and the right history goes stale.
    if (r.identical && same_bits(l, rr, s)) {
        const auto value = static_cast<float>(f * run(r.left, l, s));
        return {value, value};
    }
    // At the first difference the right channel takes over the left history, which is what it
    // would have held itself. This has to happen before the left filter takes in the current
    // frame. The flag then stays false until a reset or a state copy.
    if (r.identical) {
        r.right.history = r.left.history;
        r.identical = false;
    }
    return {static_cast<float>(f * run(r.left, l, s)), static_cast<float>(f * run(r.right, rr, s))};
}

} // namespace

// The meaning of the numbers depends on the form. With a phase source, the first is the gain delay
// in sub-steps, taken from the program's timing slots, or 0 without timing. Otherwise the two are
// the oversampling code and the tap count that create hands to the oversamplers.
ReturnLayout ReturnLayout::for_program(const storage::ModularProgram& program) noexcept {
    if (program.has_phase_source()) {
        const uint64_t slots = program.timing ? program.timing->slots : 0;
        return {true, slots, slots > 0 ? 1u : 0u};
    }
    return {false, program.quality, oversample::DECIMATOR_TAPS};
}

// Finds how many sub-steps an input can still affect the output, from the last non-zero
// coefficients. At quality 2 a tap index counts double, because those taps run after the first
// halving. With the last tap at 10 and the last half-band position at 23, the result is 2 * 10 +
// 46 = 66.
uint64_t GraphReturn::kernel_latency(const GeneratorReturnPlan& kernel, uint8_t quality) noexcept {
    if (quality == 0) {
        return 0;
    }
    uint64_t l2 = 0;
    for (std::size_t k = kernel.taps.size(); k-- > 0;) {
        if (kernel.taps[k] != 0.0) {
            l2 = k;
            break;
        }
    }
    if (quality == 1) {
        return l2;
    }
    // Stays at 23 when the positions 12 to 23 searched below are all zero.
    uint64_t h = 23;
    for (std::size_t position = 23; position >= 12; --position) {
        if (kernel.halfband[position] != 0.0) {
            h = 2 * position;
            break;
        }
    }
    return 2 * l2 + h;
}

// The presence of a return plan selects the kernel form, and the layout must say the same, so both
// have to come from one program. Either form starts with its channels marked as identical.
std::unique_ptr<GraphReturn> GraphReturn::create(uint8_t quality,
                                                 const nodes::PreparedResources& resources,
                                                 const ReturnLayout& layout) {
    base_core::check(quality <= 2, "graph return quality is 0, 1 or 2");
    const uint64_t s = sub_steps_for(quality);
    if (resources.return_plan.is_null()) {
        base_core::check(!layout.kernel, LAYOUT_TEXT);
        const auto code =
            oversample::oversample_factor_from_byte(static_cast<uint8_t>(layout.first));
        auto stage = nodes::StereoDecimator{oversample::Oversampler::create(code, layout.second),
                                            oversample::Oversampler::create(code, layout.second),
                                            static_cast<uint8_t>(s), true};
        return std::make_unique<GraphReturn>(GraphReturn{OversamplerReturn{std::move(stage), s}});
    }
    base_core::check(layout.kernel, LAYOUT_TEXT);
    KernelReturn r;
    r.left = {resources.return_plan.clone(), {}, quality};
    r.right = {resources.return_plan.clone(), {}, quality};
    r.gain_delay.reserve(layout.first);
    r.gain_delay.resize(layout.first, 0.0f);
    r.sub_steps = s;
    const uint64_t latency = kernel_latency(*resources.return_plan, quality);
    // Converts sub-steps to whole output frames, s being a power of two. A delay of 6 and a
    // latency of 66 at four sub-steps give 72 >> 2 = 18 frames of tail.
    r.tail_length = (layout.first + latency) >> std::countr_zero(s);
    return std::make_unique<GraphReturn>(GraphReturn{std::move(r)});
}

// Only the first sub_steps entries of each array are used, and the checks keep that count within
// the four they hold. The oversampler form has no gain delay, so gain and fade can be multiplied
// up front.
StereoFrame GraphReturn::render_frame(const std::array<float, 4>& left,
                                      const std::array<float, 4>& right, float gain,
                                      float fade) noexcept {
    if (auto* kernel = std::get_if<KernelReturn>(&form)) {
        base_core::check(kernel->sub_steps <= 4, "graph return sub-steps are at most 4");
        return render_kernel(*kernel, left, right, gain, fade);
    }
    auto& stage = std::get<OversamplerReturn>(form).stage;
    const uint64_t s = std::get<OversamplerReturn>(form).sub_steps;
    base_core::check(s <= 4, "graph return sub-steps are at most 4");
    return stage.render(std::span<const float>(left.data(), s),
                        std::span<const float>(right.data(), s), gain * fade);
}

// Only the kernel form reports a tail. The counter reloads on each frame with a non-zero gain and
// drops by one on each silent frame, so it reaches zero after tail_length silent frames.
bool GraphReturn::has_tail() const noexcept {
    const auto* kernel = std::get_if<KernelReturn>(&form);
    return kernel != nullptr && kernel->tail_counter > 0;
}

uint64_t GraphReturn::sub_steps() const noexcept {
    return std::visit([](const auto& f) { return f.sub_steps; }, form);
}

// Marking the channels identical again is valid only because both histories are cleared with it.
// The kernels, tail length and sub-step count are kept.
void GraphReturn::reset() noexcept {
    if (auto* kernel = std::get_if<KernelReturn>(&form)) {
        kernel->left.history = {};
        kernel->right.history = {};
        std::fill(kernel->gain_delay.begin(), kernel->gain_delay.end(), 0.0f);
        kernel->write_position = 0;
        kernel->tail_counter = 0;
        kernel->identical = true;
        return;
    }
    auto& stage = std::get<OversamplerReturn>(form).stage;
    stage.left.reset();
    stage.right.reset();
    stage.mirrored = true;
}

// Copies into storage this object already owns, so both sides need the same form and equal delay
// lengths. The kernels themselves are not copied.
void GraphReturn::copy_state_from(const GraphReturn& source) noexcept {
    base_core::check(form.index() == source.form.index(),
                     "same program and resources bind return law");
    if (auto* kernel = std::get_if<KernelReturn>(&form)) {
        const auto& from = std::get<KernelReturn>(source.form);
        base_core::check(kernel->gain_delay.size() == from.gain_delay.size(),
                         "checkpoint gain delays have one length");
        kernel->left.history = from.left.history;
        kernel->right.history = from.right.history;
        std::copy(from.gain_delay.begin(), from.gain_delay.end(), kernel->gain_delay.begin());
        kernel->write_position = from.write_position;
        kernel->sub_steps = from.sub_steps;
        kernel->tail_length = from.tail_length;
        kernel->tail_counter = from.tail_counter;
        kernel->identical = from.identical;
        return;
    }
    auto& stage = std::get<OversamplerReturn>(form);
    const auto& from = std::get<OversamplerReturn>(source.form);
    // The copies run while the condition is evaluated, so removing this check would also remove
    // the copying.
    base_core::check(stage.stage.left.copy_state_from(from.stage.left) &&
                         stage.stage.right.copy_state_from(from.stage.right),
                     "same program and resources bind return law");
    stage.sub_steps = from.sub_steps;
    stage.stage.mirrored = from.stage.mirrored;
}

} // namespace synth_core::modular::runtime
