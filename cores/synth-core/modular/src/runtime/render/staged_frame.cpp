#include "voice_frame_law.hpp"

// The staged frame render of a modular voice: one frame of the voice's frame law, returned
// rather than added, with checked sources allowed and their failures reported.
namespace synth_core::modular::runtime {

StagedFrameOutcome
ModularVoice::render_staged_frame(instrument::GraphWorkCounters& counters) noexcept {
    if (!is_active()) {
        return StagedVoiceFrame{};
    }
    frame_law::VoiceRender render(*this);
    const auto frame = glide != nullptr ? (history ? render.staged_frame<true, true>(counters)
                                                   : render.staged_frame<true, false>(counters))
                                        : (history ? render.staged_frame<false, true>(counters)
                                                   : render.staged_frame<false, false>(counters));
    if (!frame) {
        return std::unexpected(frame.error());
    }
    if (is_active()) {
        sounded = true;
    }
    return StagedVoiceFrame{true, frame->left, frame->right};
}

} // namespace synth_core::modular::runtime
