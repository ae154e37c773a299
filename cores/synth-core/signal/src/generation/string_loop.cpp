/*
 * Sets up a plucked-string loop and feeds it with shaped noise. Creation sizes the delay line for
 * the lowest frequency and tunes the loop; each excitation retunes it first, because the length of
 * the burst is the read delay that tuning has just worked out. The burst is then built in a
 * scratch buffer (noise, pick pulse, tone filter, optional smoother) and added through a comb to
 * the delay line, just behind the write index. Reset clears the signal state but leaves the tuning
 * as it is.
 */
#include "synth_core/signal/generation/string_loop.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace synth_core::generation {

namespace {

// Keeps the gain of one trip round the loop just under 1, so that rounding cannot tip a long note
// into growth.
constexpr float STABILITY = 0.999999f;
// Stands in for a seed of 0, which xorshift would map to 0 for ever, making every noise value -1.
constexpr uint32_t DEFAULT_SEED = 795749149u;

float finite_or(float value, float fallback) noexcept {
    return std::isfinite(value) ? value : fallback;
}

using string_loop_detail::to_count;

uint32_t xorshift(uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Maps 0..65535 onto -1 up to just below 1: 0 gives -1, 32768 gives 0.
float noise_of(uint32_t bits16) noexcept {
    return static_cast<float>(bits16) * 0x1p-15f - 1.0f;
}

} // namespace

StringLoop StringLoop::create(float sample_rate, float lowest_frequency, uint32_t seed) {
    StringLoop loop;
    const uint32_t s = seed == 0 ? DEFAULT_SEED : seed;
    const float rate = std::clamp(finite_or(sample_rate, 48000.0f), 8000.0f, 384000.0f);
    const float highest = 0.125f * rate;
    const float lowest = std::clamp(finite_or(lowest_frequency, 20.0f), 5.0f, highest);
    // One period of the lowest note plus 1 %: at 48000 Hz and 20 Hz that is 2424 frames, and 2432
    // with the 8 spare ones added below. The sum saturates instead of wrapping round to a tiny
    // length.
    const uint64_t capacity = to_count(std::ceil(rate / lowest * 1.01f));
    const uint64_t length = capacity > std::numeric_limits<uint64_t>::max() - 8
                                ? std::numeric_limits<uint64_t>::max()
                                : capacity + 8;
    loop.delay_line_.assign(length, 0.0f);
    loop.excitation_buffer_.assign(length, 0.0f);
    loop.sample_rate_ = rate;
    loop.lowest_frequency_ = lowest;
    loop.frequency_ = std::min(std::max(lowest, 220.0f), highest);
    // One-pole coefficient for a time constant of 20 ms: at 48000 Hz, 1 - exp(-1/960), about
    // 0.00104.
    loop.energy_coefficient_ = 1.0f - std::exp(-1.0f / (0.02f * rate));
    loop.noise_state_ = s;
    loop.noise_seed_ = s;
    loop.tune();
    return loop;
}

void StringLoop::set_noise_seed(uint32_t seed) noexcept {
    // Both fields are set, so the new seed takes effect at once and is also the one a reset
    // returns to.
    noise_seed_ = seed == 0 ? DEFAULT_SEED : seed;
    noise_state_ = noise_seed_;
}

// Gain of one pass through the loop's filters, without the loop gain, at the frequency w where x =
// sin^2(w/2): x is 0 at DC and 1 at Nyquist. It reads the pole, damping and smoother tap from the
// fields, so tuning must store those before calling it.
float StringLoop::loop_filter_magnitude(float x) const noexcept {
    const float g = damping_;
    const float r = dc_pole_;
    const float omega = base_core::TWO_PI_F * frequency_ / sample_rate_;
    const float leak = 0.01f * omega;
    const float lowpass = (1.0f - g) / std::sqrt((1.0f - g) * (1.0f - g) + 4.0f * g * x);
    const float blocker = (1.0f + r) * std::sqrt(x) / std::sqrt(leak * leak + 4.0f * r * x);
    // The smoother's magnitude: (1 - 2a) + 2a cos(w) = 1 - 4a x.
    const float smoother = band_limited_ ? std::max(1.0f - 4.0f * smoother_tap_ * x, 0.0f) : 1.0f;
    return lowpass * blocker * smoother;
}

void StringLoop::tune() noexcept {
    const float f = frequency_;
    const float g = damping_;
    const float rate = sample_rate_;
    const float omega = base_core::TWO_PI_F * f / rate;
    const float period = rate / f;
    const float half_sine = std::sin(omega / 2.0f);
    const float s2 = half_sine * half_sine;
    const float leak = 0.01f * omega;
    const float r = 1.0f - leak;
    dc_pole_ = r;
    dc_gain_ = (r + 1.0f) * 0.5f;
    // The smoother's outer taps: 1/4 (a zero at the Nyquist frequency), lighter for high
    // notes so that it takes at most 1 % of the fundamental on each pass, which the loop gain
    // can always make up. A high note passes it so often that a light touch still clears
    // the top of the band at once.
    smoother_tap_ = std::min(0.25f, 0.0025f / std::max(s2, 1e-9f));

    // Phase delay of the damping lowpass at the fundamental, in samples: its phase lag divided by
    // omega. Damping of 1e-6 or less counts as none.
    const float lowpass_delay =
        g > 1e-6f ? std::atan2(g * std::sin(omega), 1.0f - g * std::cos(omega)) / omega : 0.0f;
    const float blocker_lead =
        ((base_core::PI_F - omega) / 2.0f - std::atan2(r * std::sin(omega), 2.0f * r * s2 + leak)) /
        omega;
    const float smoother_delay = band_limited_ ? 1.0f : 0.0f;
    // What the read delay and the allpass must supply together so that the whole loop lasts one
    // period: the filters' delays come off, the DC blocker's phase lead goes on.
    const float total = period - lowpass_delay + blocker_lead - smoother_delay;
    // Taking off 0.2 before the floor leaves the allpass a fraction from 0.2 up to 1.2, away from
    // 0 where its pole nears the unit circle. A total of 100.1 splits into 99 and 1.1, one of
    // 100.5 into 100 and 0.5. The clamp below matters when the minimum of 2 applies.
    const float whole = std::max(std::floor(total - 0.2f), 2.0f);
    const float fraction = std::clamp(total - whole, 0.05f, 1.95f);
    // Solves for the first-order allpass whose phase delay is the fraction exactly at the
    // fundamental, not just near DC. The fallback is the low-frequency limit of the same formula;
    // a fraction of 1 gives 0, a plain one-sample delay.
    const float denominator = std::sin(omega * (1.0f + fraction) / 2.0f);
    allpass_coefficient_ = std::fabs(denominator) > 1e-9f
                               ? std::sin(omega * (1.0f - fraction) / 2.0f) / denominator
                               : (1.0f - fraction) / (1.0f + fraction);
    read_delay_ = whole;
    lowpass_phase_delay_ = lowpass_delay;

    // The x at which lowpass times DC blocker is largest, found by setting the derivative of their
    // product to zero. Without damping the product keeps rising up to Nyquist, hence 1.
    const float peak =
        g > 1e-6f ? std::clamp((1.0f - g) * leak / (4.0f * std::sqrt(g * r)), s2, 1.0f) : 1.0f;
    peak_point_ = peak;
    // Gain per pass for a fall of 60 dB over the decay time, divided by what the filters already
    // take from the fundamental. At 220 Hz and 2 s there are 440 passes, so each should keep
    // 10^(-3/440), about 0.984.
    const float g1 =
        std::pow(10.0f, -3.0f / (f * decay_seconds_)) / std::max(loop_filter_magnitude(s2), 0.25f);
    const float g2 = STABILITY / std::max(loop_filter_magnitude(peak), 0.25f);
    // The product of period and leak is 0.01 * 2 pi at every frequency, so this ceiling is about
    // 1.031 for any note. The smallest of the three limits wins.
    const float u = STABILITY * std::sqrt(1.0f + period * leak);
    loop_gain_ = std::fmin(u, std::fmin(g2, g1));
}

void StringLoop::excite(float frequency, float amplitude, float brightness,
                        float position) noexcept {
    const float raw_frequency = finite_or(frequency, 220.0f);
    const float a = std::clamp(finite_or(amplitude, 1.0f), 0.0f, 1.0f);
    const float b = std::clamp(finite_or(brightness, 0.8f), 0.0f, 1.0f);
    const float p = std::clamp(finite_or(position, 0.2f), 0.0f, 1.0f);
    const float rate = sample_rate_;
    // The delay line was sized for the lowest frequency, so a lower note must not get past this
    // clamp.
    frequency_ = std::clamp(raw_frequency, lowest_frequency_, 0.125f * rate);
    tune();

    // At least 2 samples, so that the comb delay below can be both 1 or more and less than n.
    const uint64_t n = std::max<uint64_t>(to_count(read_delay_), 2);
    uint32_t state = noise_state_;
    for (uint64_t i = 0; i < n; i += 2) {
        state = xorshift(state);
        excitation_buffer_[i] = noise_of(state & 0xFFFFu);
        if (i + 1 < n) {
            excitation_buffer_[i + 1] = noise_of(state >> 16);
        }
    }
    noise_state_ = state;
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
        sum += excitation_buffer_[i];
    }
    // Taken before the pick shape is added, so only the noise's own offset is removed later.
    const float mean = sum / static_cast<float>(n);

    // Brightness moves the cutoff geometrically from 200 Hz to 0.45 of the rate: at 48000 Hz, 0.5
    // gives 200 * sqrt(108), about 2078 Hz.
    const float cutoff = 200.0f * std::pow(0.45f * rate / 200.0f, b);
    excitation_cutoff_ = cutoff;
    const float pole = std::exp(-base_core::TWO_PI_F * cutoff / rate);
    const float feed = 1.0f - pole;
    const uint64_t k = static_cast<uint64_t>(std::round(rate / frequency_ * p));
    // A comb delay of 0 would subtract the burst from itself and leave silence.
    const uint64_t comb = k == 0 ? 1 : std::min(k, n - 1);
    comb_delay_ = comb;

    const uint64_t length = delay_line_.size();
    // The burst fills the n slots that end just before the write index; adding twice the length
    // first keeps the unsigned subtraction from wrapping.
    const uint64_t start = (write_index_ + 2 * length - n) % length;
    if (pick_shape_ > 0.0f) {
        // The pick's pulse, 1 over the first `comb` samples and 0 after, less its mean q, as
        // it reads before the comb: the comb turns this staircase, 1 - q falling by q every
        // `comb` samples, into exactly that pulse. So the pulse passes the tone filter (and
        // the smoother) as the noise does.
        const float q = static_cast<float>(comb) / static_cast<float>(n);
        for (uint64_t i = 0; i < n; ++i) {
            const float steps = static_cast<float>(i / comb + 1);
            excitation_buffer_[i] += pick_shape_ * (1.0f - steps * q);
        }
    }
    float lp = 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
        lp = feed * (excitation_buffer_[i] - mean) + (1.0f - feed) * lp;
        excitation_buffer_[i] = lp;
    }
    if (band_limited_) {
        // Twice through the half-band smoother, each pass centred (no delay), the burst's
        // ends read as zero.
        for (int pass = 0; pass < 2; ++pass) {
            // Holds the previous sample as it was before smoothing, since its slot has already
            // been overwritten.
            float before = 0.0f;
            for (uint64_t i = 0; i < n; ++i) {
                const float here = excitation_buffer_[i];
                const float after = i + 1 < n ? excitation_buffer_[i + 1] : 0.0f;
                excitation_buffer_[i] = 0.25f * before + 0.5f * here + 0.25f * after;
                before = here;
            }
        }
    }
    float squares = 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
        const float lp_i = excitation_buffer_[i];
        const float delayed = i >= comb ? excitation_buffer_[i - comb] : 0.0f;
        // The comb's result goes to the delay line and not back into the buffer, so the delayed
        // term is always uncombed.
        const float e = (lp_i - delayed) * a;
        float& slot = delay_line_[(start + i) % length];
        // Added rather than stored, so a string that is still ringing carries on under the new
        // burst.
        slot += e;
        squares += e * e;
    }
    energy_ = std::fmax(energy_, squares / static_cast<float>(n));
}

// Restarting the noise from its seed makes the same excitations after a reset draw the same noise
// again.
void StringLoop::reset() noexcept {
    std::fill(delay_line_.begin(), delay_line_.end(), 0.0f);
    std::fill(excitation_buffer_.begin(), excitation_buffer_.end(), 0.0f);
    write_index_ = 0;
    lowpass_state_ = 0.0f;
    dc_previous_input_ = 0.0f;
    dc_previous_output_ = 0.0f;
    allpass_previous_input_ = 0.0f;
    allpass_previous_output_ = 0.0f;
    smoother_previous_1_ = 0.0f;
    smoother_previous_2_ = 0.0f;
    energy_ = 0.0f;
    noise_state_ = noise_seed_;
}

} // namespace synth_core::generation
