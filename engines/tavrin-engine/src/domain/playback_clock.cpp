/*
 * Turns a tempo, a speed factor and the seconds already played into the numbers a session reports.
 * The document's speed is the shared link: beginning playback or choosing a target tempo rewrites
 * it together with the session's target, percentage and clock, so these must change as a group. No
 * current tick is stored; each position query works it out again from the start tick and the
 * elapsed time, then looks it up in the timeline. Without a document, those queries return
 * nothing.
 */
#include "tavrin_engine/domain/playback_clock.hpp"

#include "tavrin_engine/domain/session.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin_engine::domain {

namespace {

// Rounds half away from zero and clamps; NaN stays NaN through the clamp and ends as 0.
uint32_t round_clamped(float value, uint32_t low, uint32_t high) {
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(base_core::round_to_u32(value), low, high);
}

// A positive whole-number tempo of the score's start, raised to at least 1; 120 without one.
float base_bpm(const ScoreDocument& document) {
    const std::optional<float> bpm = tempo_bpm(document.timeline.tempo_at_tick(0));
    return bpm ? std::max(*bpm, 1.0f) : 120.0f;
}

// Both the target and the resulting ratio are clamped. A target of 90 over a base of 120 gives
// 0.75, while 240 over 30 would give 8 and is held to 4. `base` must not be zero, which base_bpm
// ensures by raising it to at least 1.
float factor_for(uint32_t bpm, float base) {
    const float target = static_cast<float>(std::clamp(bpm, MIN_TARGET_BPM, MAX_TARGET_BPM));
    return std::clamp(target / base, MIN_SPEED_FACTOR, MAX_SPEED_FACTOR);
}

// Elapsed time is real time, while the timeline counts seconds at the written tempo, so it is
// multiplied by the speed first: 3 seconds at speed 2 move the cursor 6 score seconds past the
// start.
uint64_t cursor_tick(const ScoreDocument& document, const PlaybackClock& clock) {
    const score_core::timeline::Timeline& timeline = document.timeline;
    // A start tick beyond the end is pulled back to the end, and fmax turns a negative or NaN
    // elapsed time into 0.
    const double seconds =
        timeline.seconds_at_tick(std::min(timeline.end_tick, document.start_tick)) +
        std::fmax(clock.elapsed_seconds, 0.0) * static_cast<double>(factor_or_one(document.speed));
    return timeline.tick_at_seconds(seconds);
}

} // namespace

// The input is microseconds per quarter note, so 500000 gives 120. Zero stands for no tempo and
// would otherwise divide by zero.
std::optional<float> tempo_bpm(uint32_t microseconds) {
    if (microseconds == 0) {
        return std::nullopt;
    }
    const float bpm = 60000000.0f / static_cast<float>(microseconds);
    return std::isfinite(bpm) ? std::optional(bpm) : std::nullopt;
}

// A zero, negative, infinite or NaN factor counts as normal speed, so the cursor can't stall or
// run backwards.
float factor_or_one(float factor) {
    return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

// The reverse of factor_for, rounded to a whole tempo: base 120 at speed 1.5 gives 180.
uint32_t target_bpm_for(float base, float speed) {
    return round_clamped(base * speed, MIN_TARGET_BPM, MAX_TARGET_BPM);
}

uint32_t speed_percent_for(float speed) {
    if (!std::isfinite(speed)) {
        return 100;
    }
    return round_clamped(speed * 100.0f, MIN_SPEED_PERCENT, MAX_SPEED_PERCENT);
}

// Copies the document's settings into the session's own fields. It dereferences `document`
// unchecked, so a caller must have set it first, as install_document does.
void DocumentSession::take_tempo_numbers() {
    const std::optional<float> base = tempo_bpm(document->timeline.tempo_at_tick(0));
    target_bpm = target_bpm_for(base.value_or(120.0f), document->speed);
    speed_percent = speed_percent_for(document->speed);
    voice = document->voice;
}

std::optional<uint32_t> DocumentSession::start_bpm() const {
    if (!document) {
        return std::nullopt;
    }
    const std::optional<float> bpm = tempo_bpm(document->timeline.tempo_at_tick(0));
    // An absent result means there is no document; a document without a usable starting tempo
    // reports 120 instead.
    return bpm ? round_clamped(*bpm, MIN_TARGET_BPM, MAX_TARGET_BPM) : 120;
}

// The target is stored even without a document; the rest only applies to a loaded one.
void DocumentSession::set_target_bpm(uint32_t bpm) {
    target_bpm = std::clamp(bpm, MIN_TARGET_BPM, MAX_TARGET_BPM);
    if (!document) {
        return;
    }
    const float old = document->speed;
    const float factor = factor_for(target_bpm, base_bpm(*document));
    document->speed = factor;
    speed_percent = speed_percent_for(factor);
    // Elapsed time is rescaled so that the cursor stays on the same note: 10 seconds at speed 1
    // become 5 at speed 2, both 10 score seconds. The floor of 0.05 also replaces a NaN old speed.
    const float ratio = std::fmax(old, 0.05f) / factor;
    const double elapsed = static_cast<double>(ratio) * clock.elapsed_seconds;
    // Written as a positive test so that NaN, as well as a negative value, ends as 0.
    clock.elapsed_seconds = elapsed > 0.0 ? elapsed : 0.0;
    clock.total_seconds = document->timeline.duration_seconds() / static_cast<double>(factor);
}

std::optional<uint32_t> DocumentSession::bpm_for_target(uint32_t bpm) const {
    if (!document) {
        return std::nullopt;
    }
    // The current target uses the exact speed, because recomputing it from the rounded tempo would
    // drift: base 120 at 0.73 gives 87.6, stored as 88, which would come back as about 0.733.
    const float factor = bpm == target_bpm ? document->speed : factor_for(bpm, base_bpm(*document));
    const std::optional<float> tempo =
        tempo_bpm(document->timeline.tempo_at_tick(cursor_tick(*document, clock)));
    if (!tempo) {
        return std::nullopt;
    }
    return base_core::round_to_u32(factor * *tempo);
}

std::optional<uint64_t> DocumentSession::cursor_position() const {
    if (!document) {
        return std::nullopt;
    }
    return cursor_tick(*document, clock);
}

std::optional<std::string> DocumentSession::playing_bar_number() const {
    if (!document) {
        return std::nullopt;
    }
    const auto* span = document->timeline.measure_at_tick(cursor_tick(*document, clock));
    return span != nullptr ? std::optional(span->number_text) : std::nullopt;
}

std::optional<uint64_t> DocumentSession::playing_bar() const {
    if (!document) {
        return std::nullopt;
    }
    const auto* span = document->timeline.measure_at_tick(cursor_tick(*document, clock));
    // The pass's place in the playing order, which differs from its written bar once a
    // repeat has been played.
    return span != nullptr ? std::optional(span->bar_position) : std::nullopt;
}

bool DocumentSession::has_tempo_at_cursor() const {
    return document &&
           tempo_bpm(document->timeline.tempo_at_tick(cursor_tick(*document, clock))).has_value();
}

// The tempo shown is the one at the cursor times the speed, so it follows tempo changes within the
// score. There is no caption until playback has been prepared.
std::optional<std::string> DocumentSession::tempo_caption(std::string_view voice_label) const {
    if (!document || document->playback_prepared == 0) {
        return std::nullopt;
    }
    const std::optional<float> tempo =
        tempo_bpm(document->timeline.tempo_at_tick(cursor_tick(*document, clock)));
    if (!tempo) {
        return std::nullopt;
    }
    std::string caption(voice_label);
    caption += " \u00b7 ";
    caption += std::to_string(base_core::round_to_u32(document->speed * *tempo));
    caption += " BPM";
    return caption;
}

PlaybackClock DocumentSession::playback_clock() const {
    PlaybackClock copy = clock;
    // The missing total is filled in on the copy alone, leaving the session's clock as it was. The
    // negated test also catches NaN. A 60-second score at speed 2 gets a total of 30.
    if (!(copy.total_seconds > 0.0) && document && document->playback_prepared != 0 &&
        document->speed > 0.0f) {
        copy.total_seconds =
            document->timeline.duration_seconds() / static_cast<double>(document->speed);
    }
    return copy;
}

void DocumentSession::begin_playback(uint64_t job, uint32_t new_speed_percent,
                                     PlaybackVoice new_voice, uint64_t start) {
    if (!waits_for(job)) {
        return;
    }
    // Only the wait ends here (no other part of the end-of-wait reset); the kind goes back to
    // none with it, so that an idle session never names a job it no longer awaits.
    wait.reset();
    job_kind = JobKind::None;
    if (!document) {
        return;
    }
    // The render may ask for any speed; the document only plays 0.25..4.0.
    const uint32_t percent = std::clamp(new_speed_percent, MIN_SPEED_PERCENT, MAX_SPEED_PERCENT);
    document->playback_prepared = 1;
    document->speed = static_cast<float>(percent) / 100.0f;
    document->voice = new_voice;
    document->start_tick = start;
    const std::optional<float> base = tempo_bpm(document->timeline.tempo_at_tick(0));
    target_bpm = target_bpm_for(base.value_or(120.0f), document->speed);
    speed_percent = percent;
    voice = new_voice;
    // Elapsed time counts from start_tick, which has just changed, so the old clock no longer
    // applies.
    clock = PlaybackClock{};
}

} // namespace tavrin_engine::domain
