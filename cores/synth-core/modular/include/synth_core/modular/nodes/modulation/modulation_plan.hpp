#pragma once

#include "dsp_core/cpu_features.hpp"
#include "dsp_core/memory/resources.hpp"

#include <cstdint>
#include <span>
#include <vector>

// A node's compiled modulation: which parameter slots modulation routes reach and the
// expression whose value each of them adds to the authored value. The program owns one plan
// per node; every voice applies it through the node's overlay.
namespace synth_core::modular::nodes {

// One term of a modulation expression: scale x source value + offset. Coefficients are kept
// at the precision they were compiled in (`binary64`); the offset evaluators round them to
// binary32, the native mapping evaluator uses them as they are.
struct ModulationTerm {
    double scale = 1.0;
    double offset = 0.0;
    bool has_offset = false;
    bool binary64 = false;
    uint64_t source = 0; // index into the block's modulation source values

    bool operator==(const ModulationTerm&) const = default;
};

enum class ExpressionForm : uint32_t { Binary32Term = 0, Binary64Term = 1, Sum = 2 };

struct ModulationExpression {
    ExpressionForm form = ExpressionForm::Binary32Term;
    ModulationTerm term;               // the one-term forms
    std::vector<ModulationTerm> terms; // the sum form

    bool operator==(const ModulationExpression&) const = default;
};

struct DirectTarget {
    uint32_t slot = 0;
    uint32_t expression = 0;

    bool operator==(const DirectTarget&) const = default;
};

// Targets first_slot .. first_slot + length - 1, target k using expressions[k].
struct TargetGroup {
    uint32_t first_slot = 0;
    uint32_t length = 0;
    std::vector<uint32_t> expressions;

    bool operator==(const TargetGroup&) const = default;
};

// Which offset kernel a plan runs: portable, 4-lane AVX2 or 8-lane AVX-512F.
enum class OffsetKernel : uint8_t { Portable = 0, Avx2 = 1, Avx512 = 2 };

// A plan holds direct targets or groups, never both. Target order: the direct targets in
// list order, or the groups' targets group by group.
struct ModulationPlan {
    std::vector<DirectTarget> direct;
    std::vector<TargetGroup> groups;
    std::vector<ModulationExpression> expressions;
    uint64_t source_count = 0; // expressions the targets may refer to
    bool native_mapping = false;

    bool has_targets() const noexcept { return !direct.empty() || !groups.empty(); }
    // Direct targets plus the groups' lengths.
    uint64_t target_count() const noexcept;

    // The kernel for the plan's longest group W: portable below 4; AVX2 for 4..=7 when the
    // processor has it; AVX-512F for 8 or more when it has AVX2 and AVX-512F, else as for
    // 4..=7. The second form reads this processor's features.
    static OffsetKernel select_kernel(std::span<const TargetGroup> groups,
                                      const dsp_core::CpuFeatures& features) noexcept;
    static OffsetKernel select_kernel(std::span<const TargetGroup> groups) noexcept;

    bool operator==(const ModulationPlan&) const = default;
};

// The storage a voice plans for a node's modulation overlay, counted before the overlay is
// built.
struct ModulationBlockPlan {
    uint8_t form = 2; // 2 none, 1 binary64, 0 binary32
    uint64_t targets = 0;
    uint64_t binary64_bytes = 0;
    bool wide_expressions = false;
    uint64_t expressions = 0;
    uint64_t expression_bytes = 0;
    uint64_t binary32_count = 0;
    uint64_t binary32_bytes = 0;
    uint64_t second_targets = 0;
    uint64_t second_bytes = 0;
    dsp_core::memory::StorageSize size;

    bool operator==(const ModulationBlockPlan&) const = default;
};

} // namespace synth_core::modular::nodes
