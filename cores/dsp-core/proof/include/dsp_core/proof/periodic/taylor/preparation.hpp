#pragma once

#include "dsp_core/memory/shared.hpp"
#include "dsp_core/proof/enclosure/enclosure.hpp"

#include <array>
#include <vector>

namespace dsp_core::periodic::taylor {

using enclosure::ComplexPoint;
using enclosure::Enclosure;

// Recurrence factors of one harmonic: row[0] leads to the first-order coefficient,
// row[n - 1] (n = 2..24) from coefficient n - 2 to coefficient n.
using RecurrenceRow = std::array<Enclosure, 24>;
using TaylorRowTable = std::vector<RecurrenceRow>;

// One lane of a Taylor batch: 2 Re(sum over k of a_k e^(i k theta)) over a phase cell. Built
// by the phase reconstruction and only read here.
struct TaylorPreparation {
    // Entry k - 1 for harmonic k; all finite. An exact (0, 0) contributes nothing.
    std::vector<ComplexPoint> coefficients;
    // One row per harmonic, at least as many as the batch visits.
    memory::Shared<TaylorRowTable> rows;
    // A-priori magnitude bounds B_0..B_24 of the coefficients.
    std::array<double, 25> coefficient_bounds{};
    // Bounds of the phase angle's rate (radians per unit of the cell variable).
    Enclosure rate;
    // A silent lane's result is 25 exact zeros, whatever its other fields hold.
    bool silent = false;
};

} // namespace dsp_core::periodic::taylor
