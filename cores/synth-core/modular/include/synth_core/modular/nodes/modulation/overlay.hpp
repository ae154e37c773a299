#pragma once

#include "synth_core/modular/nodes/modulation/modulation_plan.hpp"

#include "dsp_core/cpu_features.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A node's modulation overlay in one voice: the authored values of the modulated parameters
// while the modulated ones sit in the node's parameter table, each target's range, and the
// expression results of one block. Apply writes base + offset (clamped) into the table and
// keeps the bases; restore writes the bases back, so modulation never accumulates.
namespace synth_core::modular::nodes {

struct ParameterDescriptor;

struct TargetRange {
    float lower = 0.0f;
    float upper = 0.0f;

    bool operator==(const TargetRange&) const = default;
};

struct EffectiveOverlay {
    std::vector<float> bases32;      // binary32 parameter domain
    std::vector<double> bases64;     // binary64 parameter domain
    std::vector<TargetRange> ranges; // one per target
    // One result per expression, or (high, low) pairs under native mapping; empty unless
    // targets outnumber expressions.
    std::vector<double> results;
    bool pairs = false;   // result kind 1
    bool applied = false; // set by apply, cleared by restore (and by a snap)
    OffsetKernel kernel = OffsetKernel::Portable;

    // The node's overlay, or none when the plan has no targets. The storage must agree with
    // the plan; every disagreement ends the program. Allocates exactly the block, its bases,
    // its ranges and its results.
    static std::unique_ptr<EffectiveOverlay>
    build(const ModulationPlan& plan, std::span<const ParameterDescriptor> catalog,
          float sample_rate, const ModulationBlockPlan& storage,
          const dsp_core::CpuFeatures& features = dsp_core::cpu_features());

    // The saved bases back into the table, when applied.
    void restore_bases_binary32(std::span<float> values, const ModulationPlan& plan) noexcept;
    void restore_bases_binary64(std::span<double> values, const ModulationPlan& plan) noexcept;
    // Whether the overlay fits the plan's targets and expressions.
    bool same_shape(const ModulationPlan& plan) const noexcept;
    // A twin voice's overlay (checkpoints); the two must have one shape.
    void copy_from(const EffectiveOverlay& twin) noexcept;

    bool operator==(const EffectiveOverlay&) const = default;
};

struct ModulationOffsets {
    static void apply_binary32(EffectiveOverlay& overlay, std::span<float> values,
                               const ModulationPlan& plan,
                               std::span<const double> sources) noexcept;
    // The voice render loops' form, with binary32 source values.
    static void apply_binary32_voice(EffectiveOverlay& overlay, std::span<float> values,
                                     const ModulationPlan& plan,
                                     std::span<const float> sources) noexcept;
    static void apply_binary64(EffectiveOverlay& overlay, std::span<double> values,
                               const ModulationPlan& plan,
                               std::span<const double> sources) noexcept;
    // The binary32 voice's form for a node with binary64 control values.
    static void apply_binary64_voice(EffectiveOverlay& overlay, std::span<double> values,
                                     const ModulationPlan& plan,
                                     std::span<const float> sources) noexcept;
};

// One expression's offset: binary32-rounded coefficients, binary64 arithmetic; a sum in the
// binary64 domain is compensated.
double evaluate_offset(const ModulationExpression& expression, std::span<const double> sources,
                       bool binary64_domain) noexcept;

namespace offset_kernels {
// The per-target rule over a run: where offsets[i] is not zero, values[i] becomes
// clamp(values[i] + offsets[i], lower, upper) in binary64 (a NaN sum stays NaN).
void portable32(float* values, const double* offsets, const TargetRange* ranges,
                std::size_t count) noexcept;
void portable64(double* values, const double* offsets, const TargetRange* ranges,
                std::size_t count) noexcept;
// The same rule, 4 and 8 lanes at a time; callable only when the processor has the set.
void avx2_32(float* values, const double* offsets, const TargetRange* ranges,
             std::size_t count) noexcept;
void avx2_64(double* values, const double* offsets, const TargetRange* ranges,
             std::size_t count) noexcept;
void avx512_32(float* values, const double* offsets, const TargetRange* ranges,
               std::size_t count) noexcept;
void avx512_64(double* values, const double* offsets, const TargetRange* ranges,
               std::size_t count) noexcept;
} // namespace offset_kernels

} // namespace synth_core::modular::nodes
