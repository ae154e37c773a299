/*
 * A delay, attack, hold, decay, sustain and release envelope whose timed stages last a whole
 * number of samples and may be curved. Planning a stage fixes its length, start, target and
 * recurrence coefficients; each sample then advances a progress from 0 to 1, maps it between start
 * and target, and enters the next stage once the length is reached. New settings replan the
 * running stage only when they affect it. An optional cache saves recomputing coefficients and
 * sanitised settings.
 */
#include "synth_core/voices/envelope/contour.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace synth_core::envelope {

namespace {

// The layout of ContourSettings; the three tables below list their values in this order.
enum Slot : std::size_t {
    DELAY = 0,
    ATTACK = 1,
    HOLD = 2,
    DECAY = 3,
    SUSTAIN = 4,
    RELEASE = 5,
    ATTACK_CURVE = 6,
    DECAY_CURVE = 7,
    RELEASE_CURVE = 8,
};

constexpr ContourSettings WHEN_NOT_FINITE{0.0f, 5.0f, 0.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.0f, 0.0f};
constexpr ContourSettings LOWEST{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -8.0f, -8.0f, -8.0f};
constexpr ContourSettings HIGHEST{20000.0f, 20000.0f, 20000.0f, 20000.0f, 1.0f,
                                  30000.0f, 8.0f,     8.0f,     8.0f};

bool changed(const ContourSettings& a, const ContourSettings& b,
             std::initializer_list<Slot> slots) noexcept {
    return std::any_of(slots.begin(), slots.end(), [&](Slot s) { return a[s] != b[s]; });
}

} // namespace

ContourSettings ContourStages::sanitise(const ContourSettings& raw) noexcept {
    ContourSettings out{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The non-finite test comes first, since max and min would pass a NaN on.
        out[i] = std::min(std::max(base_core::finite_or(raw[i], WHEN_NOT_FINITE[i]), LOWEST[i]),
                          HIGHEST[i]);
    }
    return out;
}

CurveCoefficients CurveCoefficients::of(float curvature, uint64_t samples) noexcept {
    const double n = static_cast<double>(std::max<uint64_t>(samples, 1));
    // The curved formula would be 0 / 0 here, so a straight line takes equal steps of 1 / n.
    if (curvature == 0.0f) {
        return {0.0, 1.0 / n};
    }
    const double k = curvature;
    // Repeating p += c * p + d for n steps traces (exp(k * i / n) - 1) / (exp(k) - 1) and ends at
    // 1. With k = 2 and n = 2, c is about 1.718 and d about 0.269, so p goes 0, 0.269, 1. Positive
    // curvature starts slowly, negative starts fast.
    const double c = std::expm1(k / n);
    return {c, c / std::expm1(k)};
}

ContourEnvelope ContourEnvelope::create(double sample_rate, const ContourSettings& raw) noexcept {
    ContourEnvelope envelope;
    envelope.sample_rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 48000.0;
    envelope.settings = ContourStages::sanitise(raw);
    return envelope;
}

bool ContourEnvelope::timed() const noexcept {
    return stage == ContourStage::Delay || stage == ContourStage::Attack ||
           stage == ContourStage::Hold || stage == ContourStage::Decay ||
           stage == ContourStage::Release;
}

void ContourEnvelope::plan(float milliseconds, float curvature, double stage_target,
                           PartialEnvelopeCache* cache) noexcept {
    const double x = static_cast<double>(milliseconds) * sample_rate / 1000.0;
    // Bounded before the cast, because converting an out-of-range double to an integer is
    // undefined. The next line rounds a fraction up: 0.48 samples become 1, while 0 stays 0.
    const auto y = static_cast<uint64_t>(std::min(std::max(x, 0.0), 4294967295.0));
    length = x > static_cast<double>(y) ? y + 1 : y;
    // Elapsed samples count against the new length, so a replanned stage runs from its current
    // level over what is left: 100 samples into an attack that is now 480 long leaves 380. Callers
    // entering a new stage must zero elapsed first. The minimum of 1 covers a length already
    // passed.
    const uint64_t remaining = std::max<uint64_t>(length > elapsed ? length - elapsed : 0, 1);
    start = level;
    target = stage_target;
    progress = 0.0;
    compensation = 0.0;
    curve = cache != nullptr ? cache->coefficients(curvature, remaining)
                             : CurveCoefficients::of(curvature, remaining);
}

void ContourEnvelope::plan_stage(PartialEnvelopeCache* cache) noexcept {
    const ContourSettings& s = settings;
    switch (stage) {
    case ContourStage::Delay:
        // The target is the current level, so a delay after a retrigger holds it instead of
        // dropping to zero.
        plan(s[DELAY], 0.0f, level, cache);
        break;
    case ContourStage::Attack:
        plan(s[ATTACK], s[ATTACK_CURVE], 1.0, cache);
        break;
    case ContourStage::Hold:
        plan(s[HOLD], 0.0f, level, cache);
        break;
    case ContourStage::Decay:
        plan(s[DECAY], s[DECAY_CURVE], s[SUSTAIN], cache);
        break;
    case ContourStage::Release:
        plan(s[RELEASE], s[RELEASE_CURVE], 0.0, cache);
        break;
    case ContourStage::Idle:
    case ContourStage::Sustain:
        break;
    }
}

void ContourEnvelope::advance_stage(PartialEnvelopeCache* cache) noexcept {
    switch (stage) {
    case ContourStage::Delay:
        stage = ContourStage::Attack;
        elapsed = 0;
        plan_stage(cache);
        break;
    case ContourStage::Attack:
        // Set exactly, which drops rounding left from the curve and also gives a zero-length
        // attack its peak.
        level = 1.0;
        stage = ContourStage::Hold;
        elapsed = 0;
        plan(settings[HOLD], 0.0f, 1.0, cache);
        break;
    case ContourStage::Hold:
        stage = ContourStage::Decay;
        elapsed = 0;
        plan_stage(cache);
        break;
    case ContourStage::Decay:
        level = settings[SUSTAIN];
        stage = ContourStage::Sustain;
        break;
    case ContourStage::Sustain:
        break;
    case ContourStage::Release:
        stage = ContourStage::Idle;
        // Idle keeps nothing of the old plan, so the level reads exactly 0 afterwards.
        level = start = target = progress = compensation = 0.0;
        elapsed = length = 0;
        curve = {0.0, 0.0};
        break;
    case ContourStage::Idle:
        break;
    }
}

void ContourEnvelope::gate(bool on, bool reset_level, PartialEnvelopeCache* cache) noexcept {
    if (on) {
        if (reset_level) {
            level = 0.0;
        }
        // Starts at Delay even when its time is 0; next_sample skips empty stages. Without a level
        // reset, the attack later rises from the current level.
        stage = ContourStage::Delay;
        elapsed = 0;
        plan_stage(cache);
        return;
    }
    if (stage == ContourStage::Idle) {
        return;
    }
    if (level != 0.0) {
        stage = ContourStage::Release;
        elapsed = 0;
        plan_stage(cache);
    } else {
        // Nothing to fade, as after a gate-off during the delay of a fresh note. Passing through
        // Release lets advance_stage clear the plan and go Idle at once.
        stage = ContourStage::Release;
        advance_stage(cache);
    }
}

double ContourEnvelope::next_sample(PartialEnvelopeCache* cache) noexcept {
    // Skips several zero-length stages within one call: with delay, attack and hold at 0, the
    // first sample already belongs to the decay. The loop ends because Sustain and Idle are not
    // timed.
    while (timed() && elapsed >= length) {
        advance_stage(cache);
    }
    if (!timed()) {
        return level;
    }
    ++elapsed;
    if (stage == ContourStage::Attack || stage == ContourStage::Decay ||
        stage == ContourStage::Release) {
        // Compensated summation, so that progress does not drift over stages of many thousand
        // samples.
        const double g = curve.c * progress + curve.d - compensation;
        const double next = progress + g;
        compensation = (next - progress) - g;
        progress = next;
        level = std::clamp(progress, 0.0, 1.0) * (target - start) + start;
    }
    // Advancing in the same call makes the last sample of a stage its exact end level: the 240th
    // sample of a 240-sample attack returns 1.0.
    if (elapsed >= length) {
        advance_stage(cache);
    }
    return level;
}

void ContourEnvelope::apply_sanitised(const ContourSettings& next,
                                      PartialEnvelopeCache* cache) noexcept {
    // Expects sanitised settings. Equal ones leave the running plan alone, so repeated calls with
    // the same values do not restart the curve.
    if (next == settings) {
        return;
    }
    const ContourSettings before = settings;
    settings = next;
    bool replan = false;
    // A change to another stage is only stored and takes effect when that stage is planned. Except
    // from Sustain, elapsed is kept, so time already spent in the stage still counts.
    switch (stage) {
    case ContourStage::Delay:
        replan = changed(before, next, {DELAY});
        break;
    case ContourStage::Attack:
        replan = changed(before, next, {ATTACK, ATTACK_CURVE});
        break;
    case ContourStage::Hold:
        replan = changed(before, next, {HOLD});
        break;
    case ContourStage::Decay:
        replan = changed(before, next, {DECAY, SUSTAIN, DECAY_CURVE});
        break;
    case ContourStage::Sustain:
        if (changed(before, next, {SUSTAIN})) {
            stage = ContourStage::Decay; // glides to the new level over the decay time
            elapsed = 0;
            replan = true;
        }
        break;
    case ContourStage::Release:
        replan = changed(before, next, {RELEASE, RELEASE_CURVE});
        break;
    case ContourStage::Idle:
        break;
    }
    if (replan) {
        plan_stage(cache);
    }
}

void ContourEnvelope::apply_settings(const ContourSettings& raw) noexcept {
    apply_sanitised(ContourStages::sanitise(raw), nullptr);
}

CurveCoefficients PartialEnvelopeCache::coefficients(float curvature, uint64_t remaining) noexcept {
    const uint32_t bits = std::bit_cast<uint32_t>(curvature);
    // The coefficients depend only on these two keys, so an entry cannot go stale. The most recent
    // pair is tried before the slots.
    if (recent_.remaining == remaining && recent_.curvature_bits == bits) {
        return {recent_.c, recent_.d};
    }
    // Each key maps to one of eight slots, and a colliding key simply overwrites it.
    Entry& slot = slots_[(bits ^ remaining ^ (remaining >> 32)) & 7];
    if (slot.remaining != remaining || slot.curvature_bits != bits) {
        const CurveCoefficients fresh = CurveCoefficients::of(curvature, remaining);
        slot = {fresh.c, fresh.d, remaining, bits};
        ++computed_;
    }
    recent_ = slot;
    return {slot.c, slot.d};
}

const ContourSettings& PartialEnvelopeCache::settings_for(const ContourSettings& raw) noexcept {
    const auto same_bits = [&raw, this] {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Compared by bits, because a NaN differs from itself and would force a new sanitise
            // on every call.
            if (std::bit_cast<uint32_t>(raw[i]) != std::bit_cast<uint32_t>(memo_raw_[i])) {
                return false;
            }
        }
        return true;
    };
    if (memo_tag_ != 1 || !same_bits()) {
        memo_tag_ = 1;
        memo_raw_ = raw;
        memo_settings_ = ContourStages::sanitise(raw);
    }
    // The reference points into the memo, so a later call with different raw settings changes what
    // it shows.
    return memo_settings_;
}

void PartialEnvelope::apply_settings(ContourEnvelope& envelope, PartialEnvelopeCache* cache,
                                     const ContourSettings& raw) noexcept {
    envelope.apply_sanitised(
        cache != nullptr ? cache->settings_for(raw) : ContourStages::sanitise(raw), cache);
}

void PartialEnvelope::enter_stage(ContourEnvelope& envelope, PartialEnvelopeCache* cache) noexcept {
    // Plans the stage the envelope already holds, counting its elapsed samples; stage and elapsed
    // must be set beforehand.
    envelope.plan_stage(cache);
}

} // namespace synth_core::envelope
