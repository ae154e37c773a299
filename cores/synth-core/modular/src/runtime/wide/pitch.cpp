/*
 * Keeps one voice's binary64 pitch: the note's frequency and bend, an optional glide, and the last
 * computed frequency as a one-entry cache. Setting a note decides whether to glide from the pitch
 * sounding at that moment or to jump. Asking for the frequency advances the glide by one step, so
 * it is not a plain read and a second call in the same epoch would speed the glide up.
 */
#include "synth_core/modular/runtime/wide/pitch.hpp"

#include "synth_core/modular/runtime/glide/voice_glide.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::modular::runtime {

namespace {

using sync::DoubleDouble;

// Both bounds serve twice: set() replaces a frequency outside them with 440, while frequency()
// clamps its result to them.
constexpr double LOWEST_HZ = 1e-6;
constexpr double HIGHEST_HZ = 1000000.0;

// x + y + z rounded once from the exact sum (error-free transformations), where any term is
// non-zero.
double exact_sum(double x, double y, double z) noexcept {
    // All-zero terms take the plain sum, which keeps the sign of zero: three -0.0 terms give -0.0.
    if (x == 0.0 && y == 0.0 && z == 0.0) {
        return x + y + z;
    }
    // The rounding errors of both additions are added back at the end. With 1, 1e-20 and -1 a
    // plain sum gives 0; here first.low keeps the 1e-20 and the result is 1e-20.
    const DoubleDouble first = DoubleDouble::two_sum(x, y);
    const DoubleDouble second = DoubleDouble::two_sum(first.high, z);
    const DoubleDouble errors = DoubleDouble::two_sum(first.low, second.low);
    const DoubleDouble joined = DoubleDouble::two_sum(second.high, errors.high);
    return joined.high + (joined.low + errors.low);
}

// Twelve semitones double the frequency, so 440 with 12 gives 880. Zero returns the frequency bit
// for bit without calling exp2.
double transposed(double frequency, double semitones) noexcept {
    return semitones == 0.0 ? frequency : frequency * std::exp2(semitones / 12.0);
}

using base_core::same_bits;

} // namespace

WidePitch WidePitch::create(float graph_rate, const storage::CompiledVoiceMode& mode) {
    WidePitch pitch;
    const std::optional<VoiceGlide> validated =
        build_voice_glide(mode.tag, mode.rise, mode.fall, mode.configuration, graph_rate);
    // Whether a glide exists is settled here: set_glide() returns early when there is none and
    // does not create one.
    if (validated) {
        pitch.glide = std::make_unique<WideGlide>();
        pitch.glide->setting = {validated->mode, validated->rise, validated->fall,
                                validated->configuration};
        pitch.glide->slew = validated->slew;
    }
    return pitch;
}

WideFrequency WidePitch::frequency(double a, double b) noexcept {
    a = std::isfinite(a) ? a : 0.0;
    b = std::isfinite(b) ? b : 0.0;
    double base = frequency_hz;
    double first = bend;
    if (glide) {
        WideGlide& g = *glide;
        // Under an overlap-only configuration, a note set without a glide request is detached: the
        // target counts as reached at once, just as when the tag is 0.
        const bool detached = glide::overlap_only(g.setting.configuration) && g.request == 0;
        const bool off = g.setting.tag == 0;
        g.position = g.slew.step({g.distance, false, false, off || detached}).value;
        g.at_target = off || detached || g.position == g.distance;
        // While moving, the base is the glide's start and the position is the semitones travelled,
        // with the bend already part of the distance. On arrival both revert to the stored
        // frequency and bend, so the final pitch is the exact note and not the start plus
        // accumulated steps.
        if (g.at_target == 0) {
            base = g.base;
            first = g.position;
        }
    }
    // The returned offset leaves out b, while the frequency uses all three terms.
    const double offset = first + a;
    const double d = exact_sum(first, a, b);
    // A hit skips only the exp2 and the clamp; the glide has already been stepped above.
    if (same_bits(base, cache.base) && same_bits(d, cache.offset)) {
        return {cache.frequency, offset};
    }
    cache.base = base;
    cache.offset = d;
    const double raw = std::isfinite(d) ? transposed(base, d) : base;
    cache.frequency = std::clamp(raw, LOWEST_HZ, HIGHEST_HZ);
    return {cache.frequency, offset};
}

void WidePitch::copy_checkpoint_from(const WidePitch& source) noexcept {
    base_core::check((glide == nullptr) == (source.glide == nullptr),
                     "one pitch topology owns the cold checkpoint shape");
    frequency_hz = source.frequency_hz;
    bend = source.bend;
    pitch = source.pitch;
    cache = source.cache;
    if (glide) {
        *glide = *source.glide;
    }
}

void WidePitch::set(uint8_t key, double frequency, double bend_semitones,
                    bool glide_request) noexcept {
    // A bad frequency is replaced, not clamped, whereas a finite bend is clamped to eight octaves
    // either way and a non-finite one becomes 0.
    const bool in_range =
        std::isfinite(frequency) && frequency >= LOWEST_HZ && frequency <= HIGHEST_HZ;
    const double f = in_range ? frequency : 440.0;
    const double b = std::isfinite(bend_semitones) ? std::clamp(bend_semitones, -96.0, 96.0) : 0.0;
    if (glide) {
        WideGlide& g = *glide;
        // Must be read before frequency_hz and bend are overwritten below. A new note during a
        // glide starts from where the old one has got to: base 440 at position 6 gives about
        // 622.25 Hz.
        const double present = g.at_target != 0 ? transposed(frequency_hz, bend)
                                                : g.base * std::exp2(g.position / 12.0);
        g.request = glide_request ? 1 : 0;
        const double target = transposed(f, b);
        // The first note after reset() jumps, because initialised is still 0 and there is no
        // earlier pitch to leave from.
        const bool glides = g.initialised != 0 && g.setting.tag != 0 &&
                            (glide_request || !glide::overlap_only(g.setting.configuration));
        if (glides) {
            g.base = present;
            // Within an octave the log1p form keeps small intervals exact.
            g.distance = present / 2.0 <= target && target <= 2.0 * present
                             ? std::log1p((target - present) / present) * 12.0 / std::numbers::ln2
                             : 12.0 * std::log2(target / present);
            g.at_target = g.distance == 0.0 ? 1 : 0;
        } else {
            g.base = target;
            g.distance = 0.0;
            g.at_target = 1;
        }
        // Position counts from the new base, so the slew has to restart from zero along with it.
        g.position = 0.0;
        g.slew.value = 0.0;
        g.slew.compensation = 0.0;
        g.initialised = 1;
    }
    frequency_hz = f;
    bend = b;
    // Follows the key and the bend only, not the frequency or the glide: key 60 with a bend of 0.5
    // gives 60.5, and keys above 127 count as 127.
    pitch = static_cast<double>(std::min<uint8_t>(key, 127)) + b;
}

// A rejected setting leaves the old one in force. Base, position and distance are not touched, so
// a glide under way keeps its start and its target.
void WidePitch::set_glide(const storage::CompiledVoiceMode& setting) noexcept {
    if (!glide) {
        return;
    }
    const std::optional<VoiceGlide> valid = glide::accepted(setting);
    if (!valid) {
        return;
    }
    glide->setting = {valid->mode, valid->rise, valid->fall, valid->configuration};
    glide->slew.retune(valid->slew.mode, {valid->rise, valid->fall, glide->slew.reset_value});
}

// 440 Hz and pitch 69 are the same note, A4 in equal temperament. The glide setting survives a
// reset; only its progress is cleared.
void WidePitch::reset() noexcept {
    frequency_hz = 440.0;
    bend = 0.0;
    pitch = 69.0;
    cache = WideFrequencyCache{};
    if (glide) {
        WideGlide& g = *glide;
        g.slew.value = 0.0;
        g.slew.compensation = 0.0;
        g.slew.restart_seen = false;
        g.base = 440.0;
        g.position = 0.0;
        g.distance = 0.0;
        g.request = 0;
        g.initialised = 0;
        g.at_target = 1;
    }
}

} // namespace synth_core::modular::runtime
