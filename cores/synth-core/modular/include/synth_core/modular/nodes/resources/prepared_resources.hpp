#pragma once

#include "synth_core/modular/nodes/resources/template_items.hpp"
#include "synth_core/proven/phase_reconstruction/plan/phase_source_plan.hpp"
#include "synth_core/proven/phase_reconstruction/prefilter/kernel.hpp"
#include "synth_core/signal/generator_return/plan.hpp"
#include "synth_core/signal/phase_reconstruction/plan/plan_handle.hpp"
#include "synth_core/signal/sample/grain/window/prepared/values.hpp"
#include "synth_core/voices/envelope/contour.hpp"

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// The read-only data every voice of a modular instrument shares, built once from exact
// pieces of the instrument's reservation, and the per-voice records built from prepared
// settings (unison voices, additive partials).
namespace synth_core::modular::storage {
struct ModularProgram;
}

namespace synth_core::modular::nodes {

using generator_return::GeneratorReturnPlan;

// A counted handle on a prepared block; an empty handle is the absent resource.
template <class T> using SharedHandle = phase_reconstruction::PlanHandle<T>;

// 0 process-wide, 1 a block of the synthesis memory, 2 none.
template <class T> uint8_t handle_tag(const SharedHandle<T>& handle) noexcept {
    return handle.is_null() ? 2 : handle.tag();
}

// A comb node's delay memory at the internal rate (absent for other nodes).
struct CombLayout {
    uint64_t present = 0;
    double sample_rate = 0.0;
    uint64_t capacity = 0; // samples
    uint64_t bytes = 0;
    uint16_t minimum_frequency_hz = 0;

    // One layout per node; a comb whose rate or lowest frequency is out of range (the
    // storage plan refuses those programs first) ends the program.
    static std::vector<CombLayout>
    plan_for_nodes(std::size_t count, const storage::ModularProgram& program, float internal_rate);
    bool operator==(const CombLayout&) const = default;
};
static_assert(sizeof(CombLayout) == 40);

// `points` values of a grain window: `spec.value_at(k)` (0 at the ends).
std::vector<double> grain_window_table(std::size_t points, const sample::GrainWindowSpec& spec);

struct UnisonVoice {
    double spread = 0.0; // -1..1
    uint64_t index = ~uint64_t{0};
    double level = 1.0;
    uint64_t second_index = ~uint64_t{0};
    double left_gain = 1.0;
    double right_gain = 1.0;
    float sample_rate = 48000.0f;
    float phase = 0.0f;
    float normalised_rate = 0.0f;
    float half = 0.5f;
    float previous = -1.0f;
    float smoothing = 0.0f;
    uint8_t waveform = 0;
    bool operator==(const UnisonVoice&) const = default;
};
static_assert(sizeof(UnisonVoice) == 80);

struct UnisonVoices {
    static std::vector<UnisonVoice> build(std::size_t count, float sample_rate, uint8_t waveform);
};

struct AdditivePartialState {
    std::array<double, 9>
        stages{}; // sanitised delay, attack, hold, decay, sustain, release, curves
    double sample_rate = 48000.0;
    std::array<double, 7> run{}; // the envelope's running fields, zero at rest
    bool operator==(const AdditivePartialState&) const = default;
};
static_assert(sizeof(AdditivePartialState) == 136);

struct PartialBank;

struct AdditivePartials {
    // Partial i reads its envelope settings from values 14i + 4 .. 14i + 12 of
    // `partial_values`; a rate that is not finite becomes 48000, else it is clamped to
    // 8000..1536000. Too few values end the program.
    static std::vector<AdditivePartialState>
    build_states(std::size_t partials, std::span<const float> partial_values, double sample_rate);
    // Partial i's state alone (what node construction uses, so it keeps no temporary list).
    static AdditivePartialState build_state(std::size_t partial,
                                            std::span<const float> partial_values,
                                            double sample_rate) noexcept;
    // A voice's note start: every partial's envelope enters its delay stage (level reset to
    // 0 where the partial's envelope retrigger asks for it).
    static void start_envelopes(PartialBank& bank, std::span<const float> partial_values) noexcept;
};

struct PreparedResources {
    // Declared in the reverse of their release order.
    SharedHandle<GeneratorReturnPlan> return_plan;
    std::vector<TemplateItem> template_items; // one per template slot
    SharedHandle<phase_reconstruction::MomentPrefilterKernel> prefilter;
    SharedHandle<phase_reconstruction::PhaseSourcePlan> tables;
    std::vector<CombLayout> comb_layouts;
    std::vector<SharedHandle<sample::GrainWindow>> grain_windows;
    dsp_core::memory::Shared<std::monostate> owner;
    float internal_rate = 48000.0f; // copied as it is by a twin
    uint64_t window_bytes = 0;

    struct Counts {
        std::size_t grain_windows = 0;
        std::size_t comb_layouts = 0;
        std::size_t template_items = 0;
    };

    // The program's resources planned and built at `internal_rate` (its rate times its quality
    // factor), carved from `reservation` when there is one, whose size must be the plan's.
    static PreparedResources build(const storage::ModularProgram& program, float internal_rate,
                                   std::optional<dsp_core::memory::Reservation> reservation);
    // Shares every block with this owner; the expected counts must be the owner's.
    PreparedResources clone_for_twin(const Counts& expected) const;
};

} // namespace synth_core::modular::nodes
