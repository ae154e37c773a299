/*
 * Chooses the frame loop's template variant once per block, from whether the voice has a glide and
 * a history, so the loop itself need not test for them. The plain and the counted render differ
 * only in the work totals the latter adds up.
 */
#include "voice_frame_law.hpp"

// The block render of a modular voice: frame by frame through the voice's frame law, each
// frame added into the buffers while the voice is active.
namespace synth_core::modular::runtime {

using frame_law::VoiceRender;

// An idle envelope does not end the voice while the graph return still has a tail to play out.
bool ModularVoice::is_active() const noexcept {
    return envelope.stage() != envelope::AdsrStage::Idle ||
           (graph_return != nullptr && graph_return->has_tail());
}

void ModularVoice::render_dispatch(std::span<float> left, std::span<float> right) noexcept {
    // Sampled before rendering, because a frame can end the voice. Only a voice active both before
    // and after a non-empty block is marked as sounded.
    const bool active = is_active();
    VoiceRender render(*this);
    if (glide != nullptr) {
        history ? render.frames<true, true>(left, right) : render.frames<true, false>(left, right);
    } else {
        history ? render.frames<false, true>(left, right)
                : render.frames<false, false>(left, right);
    }
    if (!left.empty() && active && !right.empty() && is_active()) {
        sounded = true;
    }
}

void ModularVoice::render_counted(std::span<float> left, std::span<float> right,
                                  engine::budget::GraphWork& counted) noexcept {
    const bool active = is_active();
    VoiceRender render(*this, counted);
    if (glide != nullptr) {
        history ? render.frames<true, true, true>(left, right)
                : render.frames<true, false, true>(left, right);
    } else {
        history ? render.frames<false, true, true>(left, right)
                : render.frames<false, false, true>(left, right);
    }
    if (!left.empty() && active && !right.empty() && is_active()) {
        sounded = true;
    }
}

} // namespace synth_core::modular::runtime
