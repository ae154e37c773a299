#pragma once

#include "synth_core/modular/nodes/laws/tuning.hpp"
#include "synth_core/modular/nodes/resources/template_items.hpp"
#include "synth_core/proven/phase_reconstruction/integration/records.hpp"
#include "synth_core/proven/phase_reconstruction/source/reconstructed_source.hpp"
#include "synth_core/proven/phase_reconstruction/trajectory/phase_source.hpp"
#include "synth_core/proven/wavetable/bank/wavetable_bank.hpp"
#include "synth_core/signal/phase_reconstruction/errors.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// The FM operator and wavetable nodes: a sine operator whose read phase an input modulates
// and a mip-mapped wavetable with a movable frame position. Each keeps a phase of its own
// (legacy_point) or runs a reconstructed phase source: the FM operator the band-limited
// reconstructed20 sine, the wavetable the checked moment20 source.
namespace synth_core::modular::nodes {

struct PreparedResources;

using WavetableBankHandle = std::shared_ptr<const wavetable::WavetableBank>;

// The phase step of the point laws: phase + increment wrapped into [0, 1), with the cheap
// cases first (unchanged inside, -1 from [1, 2), +1 from (-1, 0)).
double wrap_phase_step(double phase, double increment) noexcept;
// A start phase in [0, 1): modulo 1, plus 1 when negative (a non-finite phase gives 0).
double start_phase_of(double phase) noexcept;

// The binary32 operator (compiled kind 5) and, with `wide`, the binary64 one (kind 6).
struct FmOperatorNode {
    uint8_t law = 0;    // 0 legacy_point, 1 reconstructed20
    double phase = 0.0; // cycles, legacy_point
    tuning::TuningCache cache;
    tuning::Binary64Tuning cache64;
    float sample_rate = 48000.0f;                              // the binary64 operator's own rate
    std::unique_ptr<phase_reconstruction::PhaseSource> source; // reconstructed20

    // The binary32 operator; `law` 0 or 1 (1 needs the prepared plan).
    static FmOperatorNode new_binary32(uint8_t law, float start_phase, float sample_rate,
                                       const PreparedResources* resources);
    // The binary64 operator ("native FM").
    static FmOperatorNode create(float sample_rate, double start_phase, uint8_t law,
                                 const PreparedResources* resources);

    // One frame: at least 4 inputs and 5 control values; R the dispatch's sample rate.
    float render_binary32(std::span<const float> inputs, std::span<const float> values,
                          float sample_rate) noexcept;
    // The binary64 operator on binary64 lanes with binary64 control values.
    double render_binary64(std::span<const double> inputs, std::span<const double> values) noexcept;

    // The note-start restart of the phase (or of the phase source) at `start_phase`.
    void restart(double start_phase) noexcept;
    // Checkpoint copy from a twin operator of the same source law (another law ends the
    // program with `law_text`).
    void copy_state_from(const FmOperatorNode& other, const char* law_text) noexcept;
};

// One frame of a checked (moment) source: its value and the work it did.
struct MomentFrame {
    double value = 0.0;
    phase_reconstruction::PhaseMixtureWork work;
};

// The moment-state wavetable's source as the checked path drives it. A frame is rendered on
// copies of the source's state; the state is replaced only when the frame succeeds.
class MomentFrameSource {
public:
    virtual ~MomentFrameSource() = default;
    virtual float source_rate() const noexcept = 0;
    virtual double bank_rate() const noexcept = 0;
    // Why the bank could not be prepared, when it is unavailable.
    virtual std::optional<phase_reconstruction::WavetablePreparationFailure>
    bank_failure() const noexcept = 0;
    virtual std::expected<MomentFrame, phase_reconstruction::ReconstructionError>
    render_frame(const phase_reconstruction::SourceControls& controls) noexcept = 0;
    // The note-start restart at `start_phase` (cycles).
    virtual void restart(double start_phase) noexcept = 0;
    // Checkpoint copy of a twin source's whole running state; a source of another law ends
    // the program ("checkpoint program binds source law").
    virtual void copy_checkpoint_from(const MomentFrameSource& other) noexcept = 0;
};

// A wavetable under the moment20 law.
struct MomentWavetableState {
    tuning::TuningCache cache;
    std::unique_ptr<MomentFrameSource> source;
};

// The legacy_point wavetable (compiled kind 8).
struct WavetableNode {
    WavetableBankHandle bank;
    double phase = 0.0;
    tuning::TuningCache cache;

    // Law 0: the point wavetable over `bank` from `start_phase`. Law 2: the moment source
    // from the prepared resources and the node's template item (`bank` is released; the
    // moment path does not read it). Law 1 and missing resources end the program.
    static std::variant<WavetableNode, MomentWavetableState>
    new_moment(WavetableBankHandle bank, float start_phase, uint8_t law, float sample_rate,
               const PreparedResources* resources, const TemplateItem* item);

    // One frame: at least 5 inputs and 8 control values.
    float render(std::span<const float> inputs, std::span<const float> values,
                 float sample_rate) noexcept;
    // Checkpoint copy of the phase and cache (the bank stays this node's own).
    void copy_state_from(const WavetableNode& other) noexcept;
};

} // namespace synth_core::modular::nodes
