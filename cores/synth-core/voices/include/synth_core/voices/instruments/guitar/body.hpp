#pragma once

#include "filter_core/svf/svf.hpp"

#include <array>

// The guitar's body: three bandpass resonances mixed onto the dry string, then a 48 Hz
// highpass and a lowpass at min(0.32 x rate, 8500) Hz.
namespace synth_core::instruments::guitar {

inline constexpr uint8_t SVF_LOWPASS = 0;
inline constexpr uint8_t SVF_BANDPASS = 1;
inline constexpr uint8_t SVF_HIGHPASS = 2;

struct GuitarBody {
    // Resonators 1-3, the highpass, the lowpass; each filter's `response` holds its mode.
    std::array<filter_core::svf::Svf32, 5> filters{};

    static GuitarBody create(float sample_rate, float body_size) noexcept;
    // The resonators at 110, 205 and 435 Hz divided by the size (Q 6.5, 8.5, 7).
    void set_size(float body_size) noexcept;
    float process(float x, float mix) noexcept;

    // Zeroes every filter state.
    void clear() noexcept;

    bool operator==(const GuitarBody&) const = default;
};

// The body stepped sample by sample through a run, its three resonators side by side in
// the lanes of one register and its highpass and lowpass in locals: each step gives
// process's sample bit for bit, while the run holds the filters' states; `finish` hands them
// back to the body. Only for a body whose filters keep the modes `create` gives them
// (`fits`).
class GuitarBodyRun {
public:
    static bool fits(const GuitarBody& body) noexcept;
    explicit GuitarBodyRun(GuitarBody& body) noexcept;
    float step(float x, float mix) noexcept;
    void finish() noexcept;

private:
    using Lanes = float __attribute__((vector_size(16)));

    GuitarBody* body_;
    Lanes a1_;
    Lanes a2_;
    Lanes a3_;
    Lanes ic1_;
    Lanes ic2_;
    // The highpass and the lowpass after the resonators: what filter_core::svf::detail::step
    // reads and writes of a filter.
    struct Stage {
        float a1;
        float a2;
        float a3;
        float k;
        float ic1eq;
        float ic2eq;
    };
    Stage high_;
    Stage low_;
};

} // namespace synth_core::instruments::guitar
