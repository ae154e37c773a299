/*
 * Renders a score timeline to audio ahead of real time. render_score_offline validates the rate,
 * builds the render plan, limits the number of lanes, has score_engine_setup make one engine track
 * per lane, runs the engine and pads the result with silence to the planned length. Whether a mix
 * chain is given decides both how the lanes are planned and which engine call is used. Failures
 * come back as a RenderError, whose message() gives the text for the user.
 */
#include "score_audio_core/plan/offline.hpp"

#include "score_audio_core/plan/studio.hpp"

#include "lanes.hpp"

#include "score_core/timeline/render_plan.hpp"

#include "base_core/arith.hpp"
#include "base_core/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace score_audio_core::plan {

using pcm_core::layout::conversion::LayoutKind;
using score_core::timeline::PlannedNote;
using score_core::timeline::RenderPlan;
using synth_core::engine::EngineSetup;
using synth_core::engine::TrackSetup;
using synth_core::playback::NormalizedNotes;
using synth_core::playback::SequencedNote;

namespace {

constexpr uint32_t MIN_RATE = 8000;
constexpr uint32_t MAX_RATE = 384000;
constexpr uint64_t BLOCK_FRAMES = 512;

// Each track holds its own copy of the instrument, while the notes are moved out of the lane,
// which is spent afterwards.
TrackSetup track_of(const synth_core::instrument::InstrumentSpec& instrument,
                    NormalizedNotes notes) {
    TrackSetup track;
    track.instrument = instrument;
    track.notes = std::move(notes.notes);
    track.end_frame = notes.end_frame;
    track.gain = 1.0f;
    return track;
}

// The instrument as a render ahead of real time plays it: a streamed piano bank's copy whose
// voices wait for their decoded tails, where live playback would skip what is late.
synth_core::instrument::InstrumentSpec
offline_played_instrument(const synth_core::instrument::InstrumentSpec& instrument) {
    synth_core::instrument::InstrumentSpec played = instrument;
    // Only the local copy's bank is replaced, so the caller's instrument keeps its live behaviour.
    // Other instrument models pass through unchanged.
    if (auto* piano = std::get_if<synth_core::instrument::spec::Piano>(&played.model)) {
        piano->bank = piano->bank.for_offline_render();
    }
    return played;
}

} // namespace

// For mono and stereo the layout decides and the stored channel_count is ignored. Other layouts
// return the stored count, which may be 0, so a caller that multiplies by it must guard against
// that.
uint32_t channel_count_of(const RenderedAudio& audio) noexcept {
    switch (audio.layout) {
    case LayoutKind::Mono:
        return 1;
    case LayoutKind::Stereo:
        return 2;
    default:
        return audio.channel_count;
    }
}

std::string RenderError::message() const {
    // The visitor has no catch-all, so a new kind of cause will not compile until it is given a
    // text here.
    return std::visit(
        base_core::Overloaded{
            [](const NothingToPlay&) { return std::string("there is nothing to play yet"); },
            [](const UnsupportedSampleRate&) {
                return std::string("this sample rate is not supported for audio delivery");
            },
            [](const RenderFailed& failed) {
                return "the score could not be rendered: " + failed.message;
            },
            [](const WriteFailed& failed) {
                return "the audio file could not be written: " + failed.message;
            },
            [](const WriteFailedIo&) { return std::string("the audio file could not be written"); },
            [](const TooManyLanes& many) {
                return "this score is too large to render as one audio file: it has " +
                       std::to_string(many.lanes) + " voices in its parts, at most " +
                       std::to_string(MAX_RENDER_LANES) + " are rendered";
            },
        },
        cause);
}

float render_tail_seconds(float requested) noexcept {
    // NaN needs its own test because it compares false with everything and would pass through
    // std::min. Positive infinity ends up as MAX_TAIL_SECONDS.
    if (std::isnan(requested) || requested < 0.0f) {
        return 0.0f;
    }
    return std::min(requested, MAX_TAIL_SECONDS);
}

EngineSetup score_engine_setup(const RenderPlan& plan,
                               const synth_core::instrument::InstrumentSpec& instrument,
                               const RenderSettings& settings, bool studio) {
    EngineSetup setup;
    // Zero means "use the default" of 128 and is not clamped up to 8. Other budgets are held to
    // 8..1024: 3 gives 8 and 5000 gives 1024.
    setup.voice_limit =
        settings.voice_budget == 0 ? 128 : std::clamp<uint64_t>(settings.voice_budget, 8, 1024);
    // std::clamp would let NaN through, so non-finite gains become 1 first. Finite ones are held
    // to 0..4, so -2 gives silence.
    setup.master_gain =
        std::isfinite(settings.master_gain) ? std::clamp(settings.master_gain, 0.0f, 4.0f) : 1.0f;
    if (studio) {
        // A fourteenth of the rate is about 71 ms of frames at any rate; at 48000 it is 3428.
        for (NormalizedNotes& lane : studio_plan(plan, settings.sample_rate / 14)) {
            setup.tracks.push_back(track_of(instrument, std::move(lane)));
        }
        return setup;
    }
    // Without the studio plan, notes keep their planned start, length, velocity and key, and are
    // only grouped by track and channel.
    for (NormalizedNotes& lane : notes_by_lane(plan.notes, [&](std::size_t i) {
             const PlannedNote& note = plan.notes[i];
             return SequencedNote{note.start_frame, note.length, 0.0f, note.velocity, note.key};
         })) {
        setup.tracks.push_back(track_of(instrument, std::move(lane)));
    }
    return setup;
}

std::expected<RenderedScore, RenderError>
render_score_offline(const score_core::timeline::Timeline& timeline,
                     const synth_core::instrument::InstrumentSpec& instrument,
                     const RenderSettings& settings,
                     const fx_core::graph::EffectBusesDocument* mix_chain) {
    const uint32_t rate = settings.sample_rate;
    // Both limits are accepted. The test comes first because the rate is later used as a divisor
    // and to size buffers.
    if (rate < MIN_RATE || rate > MAX_RATE) {
        return std::unexpected(RenderError{RenderError::UnsupportedSampleRate{}});
    }
    const RenderPlan plan = score_core::timeline::build_render_plan(timeline, settings.start_tick,
                                                                    rate, settings.speed);
    if (plan.notes.empty()) {
        return std::unexpected(RenderError{RenderError::NothingToPlay{}});
    }
    // Lanes are counted by sorting the (track, channel) pairs so that duplicates become neighbours
    // and can be erased: (3,0), (1,0), (3,0) leaves two. This is the same key that notes_by_lane
    // groups by. Counting before the setup is built refuses an oversized score before an
    // instrument is copied for each lane.
    std::vector<std::pair<uint64_t, uint8_t>> voices;
    voices.reserve(plan.notes.size());
    for (const PlannedNote& note : plan.notes) {
        voices.emplace_back(note.track_index, note.channel);
    }
    std::sort(voices.begin(), voices.end());
    voices.erase(std::unique(voices.begin(), voices.end()), voices.end());
    if (voices.size() > MAX_RENDER_LANES) {
        return std::unexpected(RenderError{RenderError::TooManyLanes{voices.size()}});
    }

    const float tail = render_tail_seconds(settings.tail_seconds);
    // The product is taken in double to keep long tails exact to the frame; 2.5 s at 44100 gives
    // 110250 frames. The sum saturates, so a huge plan cannot wrap round to a short one.
    const uint64_t tail_frames = base_core::round_to_u64(double{tail} * rate);
    const uint64_t total_frames = base_core::saturating_add(plan.total_frames, tail_frames);
    // Notes may exist and still cover no frames; with no tail either, there would be nothing to
    // write.
    if (total_frames == 0) {
        return std::unexpected(RenderError{RenderError::NothingToPlay{}});
    }

    EngineSetup setup = score_engine_setup(plan, offline_played_instrument(instrument), settings,
                                           mix_chain != nullptr);
    synth_core::engine::OfflineRenderOptions options;
    options.block_frames = BLOCK_FRAMES;
    options.tail_seconds = tail;
    // The limit leaves one second beyond the expected length and stops at ten hours: 480000 frames
    // at 48000 give 11 seconds.
    options.longest_seconds =
        std::min(static_cast<float>(static_cast<double>(total_frames) / rate) + 1.0f, 36000.0f);
    // The audio is padded to the plan and its tail below; reserving that length up front
    // keeps the song in one buffer that is never copied.
    options.reserve_frames = total_frames;
    auto rendered = mix_chain != nullptr
                        ? synth_core::engine::render_offline_with(
                              static_cast<float>(rate), std::move(setup), *mix_chain, options)
                        : synth_core::engine::render_offline(static_cast<float>(rate),
                                                             std::move(setup), options);
    if (!rendered) {
        return std::unexpected(RenderError{RenderError::RenderFailed{rendered.error().message()}});
    }

    // Pad with silence so that the audio covers the plan and its tail.
    RenderedAudio audio = std::move(*rendered);
    // Counts samples, not frames: 480000 stereo frames need 960000. An overflowing product is
    // pinned to the maximum, so it fails the size check below instead of wrapping to a small
    // number that looks satisfied. Audio that is already longer is left uncut.
    uint64_t needed = 0;
    if (__builtin_mul_overflow(total_frames,
                               uint64_t{std::max<uint32_t>(channel_count_of(audio), 1)}, &needed)) {
        needed = std::numeric_limits<uint64_t>::max();
    }
    if (audio.samples.size() < needed) {
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(needed, sizeof(float), &bytes)) {
            bytes = std::numeric_limits<uint64_t>::max();
        }
        const synth_core::engine::OfflineRenderError failed{
            synth_core::engine::OfflineRenderError::AllocationFailed{"rendered score samples",
                                                                     bytes}};
        // A resize beyond max_size throws std::length_error, which the handler below does not
        // catch, so that case is turned into an error here. It also ensures that the cast to
        // size_t loses nothing.
        if (needed > audio.samples.max_size()) {
            return std::unexpected(RenderError{RenderError::RenderFailed{failed.message()}});
        }
        try {
            audio.samples.resize(static_cast<std::size_t>(needed), 0.0f);
        } catch (const std::bad_alloc&) {
            return std::unexpected(RenderError{RenderError::RenderFailed{failed.message()}});
        }
    }

    // The values are given by position and must follow the member order of RenderedScore. The two
    // counts are the planned notes and the distinct lanes found above.
    return RenderedScore{std::move(audio), plan.start_tick, plan.notes.size(),
                         voices.size(),    settings.speed,  plan.truncated};
}

} // namespace score_audio_core::plan
