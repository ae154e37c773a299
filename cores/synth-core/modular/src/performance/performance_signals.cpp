/*
 * Keeps four channels of performance control for one voice, each the sum of up to three smoothed
 * layers: controller, expression and target. A note start or reset places the smoothers,
 * set_targets moves the target layer afterwards, and channel_binary64 steps the smoothers and adds
 * them up. The expression and target layers count only once a note has started with a snapshot,
 * which the started flag records and reset does not clear.
 */
#include "synth_core/modular/performance/performance_signals.hpp"

#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::performance {

namespace {

void rest_on(Smoother64& smoother, double value) noexcept {
    smoother.current = value;
    smoother.target = value;
}

} // namespace

PerformanceSignals PerformanceSignals::create(float sample_rate) noexcept {
    PerformanceSignals signals;
    const Smoother64 zero = Smoother64::create(0.0, 5.0, sample_rate);
    signals.controller.fill(zero);
    signals.expression.fill(zero);
    signals.target.fill(zero);
    // A NaN rate becomes 1 and lower rates are raised to 1, so the division by span below stays
    // defined. At 48000 the span is 240 samples and the coefficient about 0.00416.
    const float rate = std::isnan(sample_rate) ? 1.0f : std::max(sample_rate, 1.0f);
    const float span = rate * 0.005f;
    const float coefficient = span <= 0x1p-23f ? 1.0f : 1.0f - std::exp(-1.0f / span);
    signals.binary32.fill(Smoother32{0.0f, 0.0f, coefficient});
    return signals;
}

void PerformanceSignals::reset(bool keep) noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        rest_on(expression[i], 0.0);
        rest_on(target[i], 0.0);
        // With keep, the controller layers stay where they are; a base that is not finite leaves
        // them alone too.
        if (!keep && std::isfinite(base_targets[i])) {
            binary32[i].current = binary32[i].target = base_targets[i];
            rest_on(controller[i], base_targets[i]);
        }
    }
    any_target_nonzero = false;
}

void PerformanceSignals::start_note(bool keep,
                                    const std::optional<std::array<float, 4>>& snapshot) noexcept {
    any_target_nonzero = false;
    for (Smoother64& component : target) {
        rest_on(component, 0.0);
    }
    if (!snapshot) {
        reset(keep);
        return;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const float base = base_targets[i];
        if (keep) {
            // The binary64 controllers go on from where the binary32 ones stand, so a voice that
            // is still sounding does not jump. Once started is set, they hold their own state and
            // are left alone.
            if (!started && !wide_carried) {
                if (std::isfinite(binary32[i].current)) {
                    controller[i].current = binary32[i].current;
                }
                if (std::isfinite(base)) {
                    controller[i].target = base;
                }
            }
        } else if (std::isfinite(base)) {
            binary32[i].current = binary32[i].target = base;
            rest_on(controller[i], base);
        }
    }
    started = true;
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::isfinite((*snapshot)[i])) {
            rest_on(expression[i], (*snapshot)[i]);
        }
    }
}

void PerformanceSignals::set_targets(const std::array<float, 4>& targets, bool immediate) noexcept {
    if (immediate) {
        any_target_nonzero =
            std::any_of(targets.begin(), targets.end(), [](float value) { return value != 0.0f; });
    } else {
        // A smoothed move to zero still passes through nonzero values, so the layer has to stay in
        // the sum even when all four targets are zero.
        any_target_nonzero = true;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isfinite(targets[i])) {
            continue;
        }
        target[i].target = targets[i];
        if (immediate) {
            target[i].current = targets[i];
        }
    }
}

double PerformanceSignals::channel_binary64(std::size_t channel) noexcept {
    base_core::check(channel < 4, "performance channel index");
    double value = controller[channel].next();
    if (started) {
        sync::DoubleDouble sum{value, 0.0};
        sum.add_assign({expression[channel].next(), 0.0});
        if (any_target_nonzero) {
            sum.add_assign({target[channel].next(), 0.0});
        }
        value = sum.value();
    }
    // Channel 0 may leave the unit range, while the others are limited to it: 0.75 plus 0.5 gives
    // 1.0.
    return channel == 0 ? value : std::clamp(value, 0.0, 1.0);
}

} // namespace synth_core::modular::performance
