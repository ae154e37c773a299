#pragma once

#include "synth_core/modular/nodes/additive/partials.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The spectral morph node: a partial bank whose ratios, amplitudes and phases come from a
// prepared spectrum bank, morphing between two adjacent spectrum frames (polar or
// cartesian).
namespace synth_core::modular::nodes {

struct SpectrumEntry {
    double sine = 0.0;       // cartesian coefficient A
    double cosine = 0.0;     // cartesian coefficient B
    double phase = 0.0;      // polar phase at this frame (cycles)
    double phase_step = 0.0; // to the next frame
    float ratio = 1.0f;
    float amplitude = 0.0f;
    float polar_phase = 0.0f;

    bool operator==(const SpectrumEntry&) const = default;
};

// A spectrum asset's partial (frequency ratio, level and phase in cycles) as a bank entry:
// the cartesian pair A = level cos(2 pi phase), B = level sin(2 pi phase), so that
// A sin(x) + B cos(x) = level sin(x + 2 pi phase); the polar phase as given; no step yet.
SpectrumEntry spectrum_entry(float ratio, float level, float phase) noexcept;

// Sets each entry's phase step to the shortest turn (in [-0.5, 0.5]) from its phase to the
// same partial's phase in the next frame; 0 in the last frame and for a partial the next
// frame lacks.
void link_spectrum_phases(std::vector<std::vector<SpectrumEntry>>& frames) noexcept;

enum class SpectrumBankError : uint8_t { NoFrames, EmptyFrame };
std::string_view message(SpectrumBankError error) noexcept;

class SpectrumBank {
public:
    // At least one frame, each with at least one entry.
    static std::expected<SpectrumBank, SpectrumBankError>
    create(std::vector<std::vector<SpectrumEntry>> frames);

    std::span<const std::vector<SpectrumEntry>> frames() const noexcept { return frames_; }

    bool operator==(const SpectrumBank&) const = default;

private:
    std::vector<std::vector<SpectrumEntry>> frames_;
};

using SpectrumBankHandle = std::shared_ptr<const SpectrumBank>;

inline constexpr std::size_t SPECTRAL_NODE_SLOTS = 11;

struct SpectralMorphNode {
    PartialBank bank;
    tuning::TuningCache cache;
    SpectrumBankHandle spectrum;
    uint8_t interpolation = 0; // 1 cartesian, otherwise polar
    bool restart_pending = true;
    float start_phase = 0.0f;

    static SpectralMorphNode create(uint32_t count, bool work_area, float sample_rate,
                                    std::span<const float> values, SpectrumBankHandle spectrum,
                                    uint8_t interpolation);

    // One frame: at least 6 inputs and 11 values.
    float render(std::span<const float> inputs, std::span<const float> values, float sample_rate,
                 bool refresh) noexcept;
};

} // namespace synth_core::modular::nodes
