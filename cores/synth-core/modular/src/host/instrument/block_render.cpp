/*
 * Renders a block one frame at a time so that a failing frame can be undone. begin_block fixes the
 * block's transport and length; render_pending_frame saves the earlier state in a twin instrument
 * and computes one stereo sum; commit_pending_frame or discard_pending_frame must settle that
 * frame before the next one starts. staged_frames exposes the frames committed so far.
 * render_staged drives the same cycle in chunks and mixes the voices into the caller's buffers.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/host/instrument/staged_storage.hpp"

#include "synth_core/modular/voice/pool/checkpoint.hpp"
#include "synth_core/voices/engine/render/outcome.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

// The staged block render: a block rendered one pending frame at a time, each frame either
// committed or undone from the frame twin, and the instrument's own render built on it for
// programs with a checked source.
namespace synth_core::modular::host {

using instrument::GraphRenderFailure;
using instrument::MusicalTransport;
using instrument::PendingFrameOutcome;

StagedStorage& ModularInstrument::staged_storage() noexcept {
    base_core::check(staged_ != nullptr, "cold staged storage");
    return *staged_;
}

// The previous frame must be settled first. Silence is decided once here and holds for the whole
// block. Resetting the count is enough to empty the committed buffers, since they are read only up
// to it.
bool ModularInstrument::begin_block(const MusicalTransport& transport, uint64_t frames) {
    StagedStorage& s = staged_storage();
    const bool silent = is_silent();
    base_core::check(!s.attempted && frames <= STAGED_BLOCK_FRAMES,
                     "assertion failed: !state.attempted && frames <= STAGED_BLOCK_FRAMES");
    s.block_transport = transport;
    s.frames = frames;
    s.count = 0;
    s.silent = silent;
    s.pending_ready = false;
    // Capture starts off for each block, so render_staged has to switch it on after this call.
    s.capture = false;
    return silent;
}

PendingFrameOutcome ModularInstrument::render_pending_frame() {
    StagedStorage& s = staged_storage();
    base_core::check(!s.attempted && s.count < s.frames,
                     "assertion failed: !state.attempted && state.count < state.frames");
    // The state before the frame: the transport, and every sounding voice whole (the silent
    // ones' transports too when the clock is pushed into them).
    const bool push = has_musical_clock_ && !s.silent;
    ModularInstrument& twin = *s.twin;
    twin.transport_ = transport_;
    s.twin_transports = push;
    voices_->copy_frame_twin(*twin.voices_, s.twin_copied, push);
    // Set before any voice runs, so that a frame failing halfway still counts as attempted and
    // discard_pending_frame restores it.
    s.attempted = true;

    // The frame's transport: the block's, `count` frames on, at the instrument rate.
    MusicalTransport frame = s.block_transport;
    // In a silent block every frame keeps the block's starting transport.
    if (!s.silent) {
        frame.advance(s.count);
    }
    const double rate = instrument_rate(sample_rate_);
    // Moves the anchor to this frame when the rates differ. Elapsed frames become beats at the old
    // rate, so the position must be updated before the frame count and rate are overwritten: 24000
    // frames at tempo 120 and rate 48000 add 24000 * 120 / (60 * 48000) = 1 beat.
    if (!(frame.sample_rate == rate)) {
        frame.beat_position += static_cast<double>(frame.frames_since_anchor) * frame.tempo /
                               (60.0 * frame.sample_rate);
        frame.frames_since_anchor = 0;
        frame.sample_rate = rate;
    }
    transport_ = frame;

    PendingFrameOutcome outcome;
    // Without this, a slot that contributed to the last frame but is not rendered now would be
    // mixed in again by render_staged.
    if (s.capture) {
        s.contributed.fill(false);
    }
    float left = 0.0f;
    float right = 0.0f;
    if (!s.silent) {
        if (has_musical_clock_) {
            voices_->advance_transport(transport_);
        }
        // Renders one voice and adds it to the sum, or records its failure with the slot number
        // and returns false. Work accumulates in the outcome across the voices, also when a later
        // one fails.
        const auto render_voice = [&](HostedVoice& v, std::size_t slot) {
            const runtime::StagedFrameOutcome rendered = v.voice.render_staged_frame(outcome.work);
            if (!rendered) {
                outcome.failure = rendered.error();
                outcome.failure->voice_slot = static_cast<uint8_t>(slot);
                return false;
            }
            if (s.capture) {
                s.contributions[slot] = {rendered->left, rendered->right};
                s.contributed[slot] = rendered->contributed;
            }
            if (rendered->contributed) {
                left += rendered->left;
                right += rendered->right;
            }
            return true;
        };
        // The single voice reports as slot 0. Its return value can be ignored because the failure
        // is already in the outcome.
        if (auto* mono = voices_->monophonic()) {
            render_voice(mono->voice(), 0);
        } else {
            auto& voices = voices_->polyphonic()->voices();
            for (std::size_t i = 0; i < voices.size(); ++i) {
                // The first failure ends the frame. Earlier voices have already moved on by then,
                // which is why the whole bank is restored on discard.
                if (!render_voice(voices[i], i)) {
                    break;
                }
            }
        }
        if (!outcome.failure.has_value()) {
            transport_.advance(1);
        }
    }
    if (outcome.failure.has_value()) {
        return outcome;
    }
    // Testing the sum also catches finite voice outputs that overflow to infinity when added
    // together.
    if (!std::isfinite(left) || !std::isfinite(right)) {
        outcome.failure = GraphRenderFailure{GraphRenderFailure::INSTRUMENT, 0,
                                             engine::render::render_error::NONFINITE_SAMPLE,
                                             std::nullopt, std::nullopt};
        return outcome;
    }
    s.pending_ready = true;
    s.pending = {left, right};
    return outcome;
}

// Accepts the pending sum into the committed buffers. The ready flag is cleared as it is read, so
// one rendered frame can be committed once only, and a failed frame trips the check.
void ModularInstrument::commit_pending_frame() {
    StagedStorage& s = staged_storage();
    base_core::check(s.attempted, "assertion failed: state.attempted");
    const bool ready = s.pending_ready;
    s.pending_ready = false;
    base_core::check(ready, "successful pending frame");
    s.committed_left[s.count] = s.pending[0];
    s.committed_right[s.count] = s.pending[1];
    s.count += 1;
    s.attempted = false;
}

// Puts the voices and transport back to their state before the pending frame. The count does not
// move, so the next attempt renders the same frame index. With nothing attempted, only the ready
// flag is cleared.
void ModularInstrument::discard_pending_frame() {
    StagedStorage& s = staged_storage();
    if (s.attempted) {
        ModularInstrument& twin = *s.twin;
        base_core::check(voices_->is_monophonic() == twin.voices_->is_monophonic(),
                         "cold frame twins retain one bank topology");
        if (auto* mono = voices_->monophonic()) {
            HostedVoice& voice = mono->voice();
            const HostedVoice& saved = twin.voices_->monophonic()->voice();
            // A voice that was not saved whole can have had only its transport changed, and only
            // if the clock was pushed.
            if (s.twin_copied[0]) {
                base_core::check(voice.copy_node_states_from(saved) ==
                                     nodes::CheckpointCopy::Copied,
                                 "private frame twins retain exact resources");
            } else if (s.twin_transports) {
                voice.copy_transport_from(saved);
            }
        } else {
            voices_->polyphonic()->copy_checkpoint_from(*twin.voices_->polyphonic(), s.twin_copied,
                                                        s.twin_transports);
        }
        transport_ = twin.transport_;
        s.attempted = false;
    }
    s.pending_ready = false;
}

// The spans view the staged buffers and own nothing; later blocks write over the same memory.
instrument::StagedFrames ModularInstrument::staged_frames() const {
    base_core::check(staged_ != nullptr, "cold staged storage");
    const StagedStorage& s = *staged_;
    return {std::span<const float>(s.committed_left.data(), s.count),
            std::span<const float>(s.committed_right.data(), s.count), s.silent};
}

// Adds to the output spans rather than replacing their contents. A failure stops the render, but
// the frames committed before it stay in the output and in the transport.
PendingFrameOutcome ModularInstrument::render_staged(std::span<float> left,
                                                     std::span<float> right) noexcept {
    PendingFrameOutcome report;
    if (staged_ == nullptr) {
        // Only programs without a checked source come here without staged storage.
        base_core::check(!checked_source_, "cold staged storage");
        render(left, right);
        return report;
    }
    StagedStorage& s = *staged_;
    const std::size_t frames = std::min(left.size(), right.size());
    std::size_t h = 0;
    while (h < frames && !report.failure.has_value()) {
        // Long requests are cut to the staging limit: if that limit were 64, 150 frames would run
        // as 64, 64 and 22.
        const uint64_t chunk = std::min<uint64_t>(frames - h, STAGED_BLOCK_FRAMES);
        const MusicalTransport start = transport_;
        begin_block(transport_, chunk);
        s.capture = true;
        uint64_t committed = 0;
        for (uint64_t i = 0; i < chunk; ++i) {
            const PendingFrameOutcome frame = render_pending_frame();
            report.work.add_saturating(frame.work);
            if (frame.failure.has_value()) {
                report.failure = frame.failure;
            } else if (report.work.saturated) {
                report.failure = GraphRenderFailure{GraphRenderFailure::INSTRUMENT, 0,
                                                    engine::render::render_error::WORK_OVERFLOW,
                                                    std::nullopt, std::nullopt};
            }
            if (report.failure.has_value()) {
                discard_pending_frame();
                break;
            }
            commit_pending_frame();
            // Voices are added to the output one by one instead of as the pending sum. Float
            // addition depends on its order, so the two ways can differ in the last bits.
            for (std::size_t slot = 0; slot < voice::CHECKPOINT_SLOTS; ++slot) {
                if (s.contributed[slot]) {
                    left[h] += s.contributions[slot][0];
                    right[h] += s.contributions[slot][1];
                }
            }
            ++h;
            ++committed;
        }
        // Rebuilt from the chunk's start because each frame overwrote the transport, possibly with
        // a moved anchor. This also advances time through silent chunks, whose frames do not
        // advance it themselves.
        transport_ = start;
        transport_.advance(committed);
    }
    if (report.failure.has_value()) {
        ++failed_staged_renders_;
        last_render_failure_ = report.failure;
    }
    return report;
}

} // namespace synth_core::modular::host
