/*
 * Holds the parameter tables of the effect kinds and answers questions about them: which
 * parameters a kind has, in which order, with which range and default, and from which schema
 * version the kind may be used. The ranges are first given independent of the sample rate;
 * for_sample_rate then narrows them for a real one, and resolve uses that to fit a single value.
 * The builder methods at the end only collect data, and checking it is left to compilation.
 */
#include "fx_core/graph/document.hpp"

#include "base_core/check.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::graph {

namespace {

using K = EffectParameterKey;

// A ceiling for the document only; for_sample_rate lowers it to 0.45 of the actual rate.
constexpr double MAX_FREQUENCY = 172800.0; // 0.45 x the highest admitted rate
// Used only when the echo's capacity is at least this long; parameter_specs caps it otherwise.
constexpr double ECHO_DEFAULT_DELAY_MS = 350.0;

// Rows of the parameter tables, in slot order per kind.
constexpr EffectParameterSpec LEVEL{"Level", "linear", 0, 4, 1, 10, K::Level, false};
// The columns are label, unit, minimum, maximum, default, smoothing time in ms, key and
// whole-number flag.
constexpr EffectParameterSpec PAN{"Stereo balance", "linear", -1, 1, 0, 10, K::Pan, false};

// The upper end depends on the rate: at 48000 Hz it becomes 21600 Hz.
constexpr EffectParameterSpec EQ_FREQUENCY{"Frequency", "Hz", 20,           MAX_FREQUENCY,
                                           1000,        5,    K::Frequency, false};
// Part of a node's list only for the band types that equalizer_has_gain accepts.
constexpr EffectParameterSpec EQ_GAIN{"Gain", "dB", -24, 24, 0, 5, K::GainDb, false};
constexpr EffectParameterSpec EQ_Q{"Q", "Q", 0.1, 24, 0.707, 5, K::Q, false};

// The maximum stays below 1 because a feedback loop with a gain of 1 or more would not die away.
constexpr EffectParameterSpec ECHO_FEEDBACK{"Feedback", "linear", 0,           0.98,
                                            0.35,       15,       K::Feedback, false};
constexpr EffectParameterSpec ECHO_MIX{"Dry/wet", "linear", 0, 1, 0.25, 15, K::Mix, false};
constexpr EffectParameterSpec ECHO_DAMPING{"Feedback lowpass", "Hz", 200, MAX_FREQUENCY, 4500, 5,
                                           K::DampingHz,       false};
constexpr EffectParameterSpec ECHO_SLEW{
    "Delay time constant", "ms", 0, 5000, 80, 0, K::SlewMs, false};
// A switch is stored as a whole number from 0 to 1, so resolving 0.4 gives 0 and 0.5 gives 1.
constexpr EffectParameterSpec ECHO_PING_PONG{"Ping pong", "boolean", 0, 1, 0, 0, K::PingPong, true};

constexpr EffectParameterSpec REVERB_DECAY{"Feedback decay", "linear", 0, 0.999, 0.8, 10,
                                           K::Decay,         false};
constexpr EffectParameterSpec REVERB_DAMPING{"Damping", "linear", 0,          0.999,
                                             0.4,       10,       K::Damping, false};
constexpr EffectParameterSpec REVERB_MIX{"Dry/wet", "linear", 0, 1, 0.3, 10, K::Mix, false};
constexpr EffectParameterSpec REVERB_PREDELAY{"Predelay", "ms",          0,    200, 20,
                                              10,         K::PredelayMs, false};

constexpr EffectParameterSpec WIDTH{"Stereo width", "linear", 0, 2, 1, 10, K::Width, false};

constexpr EffectParameterSpec DYN_ENABLED{"Compressor",         "boolean", 0, 1, 0, 0,
                                          K::CompressorEnabled, true};
// The rows from threshold to makeup serve both linked_bus_dynamics and compressor, so a change
// here affects both. Their ranges and defaults are repeated in sanitize_compressor_settings and
// have to be kept in step with it.
constexpr EffectParameterSpec DYN_THRESHOLD{"Threshold", "dBFS", -120,           0,
                                            -20,         0,      K::ThresholdDb, false};
constexpr EffectParameterSpec DYN_RATIO{"Ratio", "ratio", 1, 100, 4, 0, K::Ratio, false};
constexpr EffectParameterSpec DYN_ATTACK{"Attack", "ms", 0.01, 1000, 10, 0, K::AttackMs, false};
constexpr EffectParameterSpec DYN_RELEASE{"Compressor release", "ms", 1, 5000, 120, 0,
                                          K::ReleaseMs,         false};
constexpr EffectParameterSpec DYN_KNEE{"Knee", "dB", 0, 48, 6, 0, K::KneeDb, false};
constexpr EffectParameterSpec DYN_MAKEUP{"Makeup", "dB", -24, 48, 0, 0, K::MakeupDb, false};
constexpr EffectParameterSpec DYN_CEILING{"Sample ceiling", "linear", 0.01, 1, 0.95, 0,
                                          K::Ceiling,       false};
constexpr EffectParameterSpec DYN_PEAK_RELEASE{"Peak-guard release", "ms", 1, 5000, 60, 0,
                                               K::PeakReleaseMs,     false};
// Fully wet by default. It is the only smoothed row in the compressor's list; the others have a
// smoothing time of 0.
constexpr EffectParameterSpec COMPRESSOR_MIX{
    "Parallel dry/wet", "linear", 0, 1, 1, 10, K::Mix, false};

constexpr EffectParameterSpec CLIPPER_DRIVE{"Drive", "dB", -24, 60, 0, 0, K::DriveDb, false};
constexpr EffectParameterSpec CLIPPER_LEVEL{"Output gain", "linear", 0, 4, 1, 0, K::Level, false};

constexpr EffectParameterSpec CHORUS_VOICES{"Voices", "voices", 1, 4, 3, 0, K::Voices, true};
constexpr EffectParameterSpec CHORUS_RATE{"LFO rate", "Hz", 0.01, 16, 0.8, 0, K::LfoRateHz, false};
constexpr EffectParameterSpec CHORUS_DEPTH{"Depth", "linear", 0, 1, 0.5, 0, K::Depth, false};
constexpr EffectParameterSpec CHORUS_SPREAD{
    "Voice phase spread", "linear", 0, 1, 0.7, 0, K::Spread, false};
constexpr EffectParameterSpec CHORUS_MIX{"Dry/wet", "linear", 0, 1, 0.35, 0, K::Mix, false};
constexpr EffectParameterSpec CHORUS_BASE_DELAY{"Base delay",   "ms", 1, 30, 14, 0,
                                                K::BaseDelayMs, false};
constexpr EffectParameterSpec CHORUS_MAX_DEPTH{"Maximum excursion", "ms", 0, 12, 6, 0,
                                               K::MaxDepthMs,       false};

constexpr EffectParameterSpec PHASER_RATE{"LFO rate", "Hz", 0.01, 16, 0.3, 0, K::LfoRateHz, false};
constexpr EffectParameterSpec PHASER_DEPTH{"Depth", "linear", 0, 1, 0.8, 0, K::Depth, false};
// Both signs are allowed, with the magnitude kept below 1 so that the loop decays.
constexpr EffectParameterSpec PHASER_FEEDBACK{"Feedback", "linear", -0.95,       0.95,
                                              0.5,        0,        K::Feedback, false};
constexpr EffectParameterSpec PHASER_MIX{"Dry/wet", "linear", 0, 1, 0.6, 0, K::Mix, false};

// Indexed by the numeric value of the key, so the order must follow the enumeration. An extra name
// fails to compile, but a forgotten one leaves an empty view at the end and shifts the names after
// the gap.
constexpr std::array<std::string_view, EFFECT_PARAMETER_KEY_COUNT> KEY_NAMES{
    "level",
    "pan",
    "frequency",
    "gain_db",
    "q",
    "delay_ms",
    "feedback",
    "mix",
    "damping_hz",
    "slew_ms",
    "ping_pong",
    "decay",
    "damping",
    "predelay_ms",
    "width",
    "compressor_enabled",
    "threshold_db",
    "ratio",
    "attack_ms",
    "release_ms",
    "knee_db",
    "makeup_db",
    "ceiling",
    "peak_release_ms",
    "drive_db",
    "lfo_rate_hz",
    "depth",
    "spread",
    "voices",
    "base_delay_ms",
    "max_depth_ms",
};

// Appends in the order given, and that order becomes the slot order of the kind.
void push_all(EffectParameterSpecList& list,
              std::initializer_list<EffectParameterSpec> specs) noexcept {
    for (const EffectParameterSpec& spec : specs) {
        list.push_back(spec);
    }
}

// The keys whose maximum depends on the sample rate. A new parameter in Hz that must stay below
// that limit has to be added here; the LFO rates are in Hz too but need no such cap.
bool is_frequency_key(EffectParameterKey key) noexcept {
    return key == K::Frequency || key == K::DampingHz;
}

} // namespace

// Lowpass and highpass have no gain slot, so a document that sets gain_db on such a band is
// refused when compiled.
bool equalizer_has_gain(EqBandType mode) noexcept {
    return mode == EqBandType::Peak || mode == EqBandType::LowShelf ||
           mode == EqBandType::HighShelf;
}

// A key outside the table gives an empty view instead of reading past the end.
std::string_view key_name(EffectParameterKey key) noexcept {
    const auto index = static_cast<size_t>(key);
    return index < KEY_NAMES.size() ? KEY_NAMES[index] : std::string_view{};
}

std::string_view band_type_name(EqBandType type) noexcept {
    switch (type) {
    case EqBandType::Peak:
        return "peak";
    case EqBandType::LowShelf:
        return "low_shelf";
    case EqBandType::HighShelf:
        return "high_shelf";
    case EqBandType::Lowpass:
        return "lowpass";
    case EqBandType::Highpass:
        return "highpass";
    }
    // Reached only by a value that is none of the enumerators, for example one cast from an
    // unchecked number.
    return {};
}

std::string_view soft_clipper_mode_name(SoftClipperMode mode) noexcept {
    switch (mode) {
    case SoftClipperMode::Cubic:
        return "cubic";
    case SoftClipperMode::Tanh:
        return "tanh";
    case SoftClipperMode::Hard:
        return "hard";
    case SoftClipperMode::Asymmetric:
        return "asymmetric";
    }
    return {};
}

// EffectParameterSpec

std::expected<EffectParameterSpec, EffectGraphError>
EffectParameterSpec::for_sample_rate(float sample_rate) const {
    // Works on a copy, so the shared table row stays as it is. A rate that is not finite or lies
    // outside the admitted range is an error, not clamped.
    if (!std::isfinite(sample_rate) || sample_rate < MIN_SAMPLE_RATE ||
        sample_rate > MAX_SAMPLE_RATE) {
        return std::unexpected(EffectGraphError{EffectGraphError::SampleRate{}});
    }
    const double rate = static_cast<double>(sample_rate);
    EffectParameterSpec adapted = *this;
    if (is_frequency_key(key)) {
        const double limit = 0.45 * rate;
        // Only ever lowers the maximum, except that a NaN maximum is replaced by the limit. An
        // echo damping limit of 172800 Hz becomes 19845 Hz at 44100 Hz.
        if (limit < adapted.maximum || std::isnan(adapted.maximum)) {
            adapted.maximum = limit;
        }
    }
    if (key == K::DelayMs) {
        // The shortest delay is one sample, about 0.021 ms at 48000 Hz, in place of the 0 in the
        // table.
        adapted.minimum = 1000.0 / rate;
    }
    // The negated comparison also catches a NaN minimum. Past this point the range is in order,
    // which the clamp of the default relies on.
    if (!std::isfinite(adapted.maximum) || !(adapted.minimum <= adapted.maximum)) {
        return std::unexpected(EffectGraphError::invalid(INVALID_PARAMETER_RANGE));
    }
    // A default may fall outside the narrowed range: a delay default of 0 would be raised to one
    // sample, and a frequency above the new maximum is brought down to it.
    adapted.default_value =
        std::min(std::max(adapted.default_value, adapted.minimum), adapted.maximum);
    return adapted;
}

// Fits a value to the range at this sample rate and clamps where document validation would refuse:
// 30000 Hz for an equalizer at 48000 Hz gives 21600. Only a bad rate, a bad range or a non-finite
// value is an error, and the rate is judged first.
std::expected<double, EffectGraphError>
EffectParameterSpec::resolve([[maybe_unused]] uint32_t node_id,
                             [[maybe_unused]] EffectParameterKey key, double value,
                             float sample_rate) const {
    const auto adapted = for_sample_rate(sample_rate);
    if (!adapted) {
        return std::unexpected(adapted.error());
    }
    if (!std::isfinite(value)) {
        return std::unexpected(EffectGraphError::invalid(NON_FINITE_PARAMETER));
    }
    double resolved = std::min(std::max(value, adapted->minimum), adapted->maximum);
    if (integer) {
        resolved = std::round(resolved); // half away from zero
    }
    return resolved;
}

// EffectParameterSpecList

const EffectParameterSpec& EffectParameterSpecList::operator[](size_t index) const noexcept {
    base_core::check(index < count_, "parameter spec index within its kind's list");
    return items_[index];
}

// Returns a pointer into this list, or null when the kind lacks the key. The list must outlive the
// pointer, so callers should keep it in a variable and not search a temporary.
const EffectParameterSpec* EffectParameterSpecList::find(EffectParameterKey key) const noexcept {
    const auto found = std::find_if(begin(), end(), [key](const auto& s) { return s.key == key; });
    return found == end() ? nullptr : found;
}

// The capacity is fixed and the check guards the write. linked_bus_dynamics fills all nine places,
// so one more row there needs a larger capacity.
void EffectParameterSpecList::push_back(const EffectParameterSpec& spec) noexcept {
    base_core::check(count_ < CAPACITY, "at most nine parameters per effect kind");
    items_[count_++] = spec;
}

// EffectNodeKind

std::string_view EffectNodeKind::name() const noexcept {
    // Indexed by the variant's alternative, so the names must keep the order in which the
    // alternatives are declared. The control code compares kind numbers with a variant index too,
    // so reordering touches more than this table.
    static constexpr std::array<std::string_view, 12> NAMES{
        "input",      "gain",         "mixer",        "equalizer",
        "echo",       "reverb",       "stereo_width", "linked_bus_dynamics",
        "compressor", "soft_clipper", "chorus",       "phaser",
    };
    return NAMES[value.index()];
}

// Kinds without a handler of their own fall to the last one and count as version 1, so a kind
// added later needs its own line here.
uint32_t EffectNodeKind::minimum_schema_version() const noexcept {
    return std::visit(base_core::Overloaded{
                          [](const Compressor&) { return 3u; },
                          [](const StereoWidth&) { return 2u; },
                          [](const LinkedBusDynamics&) { return 2u; },
                          [](const SoftClipper&) { return 2u; },
                          [](const Chorus&) { return 2u; },
                          [](const Phaser&) { return 2u; },
                          [](const auto&) { return 1u; },
                      },
                      value);
}

// Builds the list anew on each call, since the equalizer's and the echo's rows depend on the
// node's own settings. The order matters: processors read their values by position, so inserting a
// row in the middle shifts the meaning of those after it.
EffectParameterSpecList EffectNodeKind::parameter_specs() const noexcept {
    EffectParameterSpecList list;
    std::visit(
        base_core::Overloaded{
            [](const Input&) {},
            [&](const Gain&) {
                push_all(list, {LEVEL, PAN});
            },
            [&](const Mixer&) { push_all(list, {LEVEL}); },
            [&](const Equalizer& eq) {
                // The two forms differ in length, so Q is the third slot with gain and the second
                // without.
                if (equalizer_has_gain(eq.mode)) {
                    push_all(list, {EQ_FREQUENCY, EQ_GAIN, EQ_Q});
                } else {
                    push_all(list, {EQ_FREQUENCY, EQ_Q});
                }
            },
            [&](const Echo& echo) {
                const double max_delay = static_cast<double>(echo.maximum_delay_ms);
                // The node's capacity is the upper end of the delay. With 200 ms of capacity the
                // default is 200, with 2000 ms it is 350. The minimum of 0 is raised to one sample
                // by for_sample_rate.
                const EffectParameterSpec delay{
                    "Delay",    "ms", 0, max_delay, std::min(max_delay, ECHO_DEFAULT_DELAY_MS), 0,
                    K::DelayMs, false};
                push_all(list,
                         {delay, ECHO_FEEDBACK, ECHO_MIX, ECHO_DAMPING, ECHO_SLEW, ECHO_PING_PONG});
            },
            [&](const Reverb&) {
                push_all(list, {REVERB_DECAY, REVERB_DAMPING, REVERB_MIX, REVERB_PREDELAY});
            },
            [&](const StereoWidth&) { push_all(list, {WIDTH}); },
            [&](const LinkedBusDynamics&) {
                push_all(list, {DYN_ENABLED, DYN_THRESHOLD, DYN_RATIO, DYN_ATTACK, DYN_RELEASE,
                                DYN_KNEE, DYN_MAKEUP, DYN_CEILING, DYN_PEAK_RELEASE});
            },
            [&](const Compressor&) {
                // The same order in which settings_of reads the values, with the mix last at index
                // 6.
                push_all(list, {DYN_THRESHOLD, DYN_RATIO, DYN_ATTACK, DYN_RELEASE, DYN_KNEE,
                                DYN_MAKEUP, COMPRESSOR_MIX});
            },
            [&](const SoftClipper&) {
                push_all(list, {CLIPPER_DRIVE, CLIPPER_LEVEL});
            },
            [&](const Chorus&) {
                push_all(list, {CHORUS_VOICES, CHORUS_RATE, CHORUS_DEPTH, CHORUS_SPREAD, CHORUS_MIX,
                                CHORUS_BASE_DELAY, CHORUS_MAX_DEPTH});
            },
            [&](const Phaser&) {
                push_all(list, {PHASER_RATE, PHASER_DEPTH, PHASER_FEEDBACK, PHASER_MIX});
            },
        },
        value);
    return list;
}

// EffectNodeDocument

EffectNodeDocument EffectNodeDocument::create(uint32_t id, EffectNodeKind kind) {
    // Starts with no connections and no parameters; parameters that stay unset are accepted by
    // validation.
    return EffectNodeDocument{id, kind, {}, {}};
}

// Callable only on a temporary or moved node, so that calls can be chained without copying. The
// source id is not checked here, and naming the same source twice makes two connections.
EffectNodeDocument EffectNodeDocument::with_input(uint32_t source, double gain) && {
    inputs.push_back(EffectConnection{source, gain});
    return std::move(*this);
}

// Setting the same key again replaces the earlier value. Whether the key belongs to the kind and
// the value is in range is found out only when the graph is compiled.
EffectNodeDocument EffectNodeDocument::with_parameter(EffectParameterKey key, double value) && {
    parameters.insert_or_assign(key, value);
    return std::move(*this);
}

} // namespace fx_core::graph
