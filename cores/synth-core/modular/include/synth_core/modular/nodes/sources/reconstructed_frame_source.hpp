#pragma once

#include "synth_core/modular/nodes/sources/source.hpp"
#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/proven/wavetable/reconstruction/mixture/geometry.hpp"

// The moment source of a wavetable node: the reconstructed source with its bank slot and
// budget (the moment20 rendering configuration, with the AVX2 flag in its mode byte).
namespace synth_core::modular::nodes {

class ReconstructedFrameSource final : public MomentFrameSource {
public:
    explicit ReconstructedFrameSource(phase_reconstruction::ReconstructedSource source) noexcept
        : source_(std::move(source)) {}

    float source_rate() const noexcept override;
    double bank_rate() const noexcept override;
    std::optional<phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept override;
    // One frame on copies of the state, committed only when the frame succeeds.
    std::expected<MomentFrame, phase_reconstruction::ReconstructionError>
    render_frame(const phase_reconstruction::SourceControls& controls) noexcept override;
    void restart(double start_phase) noexcept override;
    void copy_checkpoint_from(const MomentFrameSource& other) noexcept override;

    const phase_reconstruction::ReconstructedSource& source() const noexcept { return source_; }

private:
    phase_reconstruction::ReconstructedSource source_;
};

} // namespace synth_core::modular::nodes
