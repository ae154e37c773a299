/*
 * Renders an additive voice whose partials take their ratio, amplitude and phase from a bank of
 * spectrum frames, blended between two neighbouring frames by a morph control. Entries are built
 * by spectrum_entry, given phase steps by link_spectrum_phases, and then moved into a
 * SpectrumBank, which rejects empty data. The node holds a handle to that bank plus a PartialBank
 * with the running phases and envelopes. Linking has to come before the bank is built, since
 * SpectrumBank::create stores the entries exactly as given and the polar blend reads phase_step.
 */
#include "synth_core/modular/nodes/adapters/spectral.hpp"

#include "synth_core/modular/nodes/sources/source.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

std::string_view message(SpectrumBankError error) noexcept {
    switch (error) {
    case SpectrumBankError::NoFrames:
        return "a spectrum needs at least one frame";
    case SpectrumBankError::EmptyFrame:
        return "every spectrum frame needs at least one partial";
    }
    return "spectrum error";
}

// Stores one partial in both rectangular and polar form so that render can blend in either. The
// phase is in turns, and sin(x + turn) = cos(turn) sin(x) + sin(turn) cos(x), which is why the
// sine weight uses std::cos and the cosine weight uses std::sin. Level 1 at phase 0.25 gives a
// sine weight of about 0 and a cosine weight of 1.
SpectrumEntry spectrum_entry(float ratio, float level, float phase) noexcept {
    const double turn = 2.0 * std::numbers::pi * static_cast<double>(phase);
    SpectrumEntry entry;
    entry.sine = static_cast<double>(level) * std::cos(turn);
    entry.cosine = static_cast<double>(level) * std::sin(turn);
    entry.phase = static_cast<double>(phase);
    entry.ratio = ratio;
    entry.amplitude = level;
    entry.polar_phase = phase;
    return entry;
}

void link_spectrum_phases(std::vector<std::vector<SpectrumEntry>>& frames) noexcept {
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t k = 0; k < frames[f].size(); ++k) {
            SpectrumEntry& entry = frames[f][k];
            entry.phase_step = 0.0;
            // The last frame, and a partial with no counterpart in the next frame, keep a step of
            // zero.
            if (f + 1 < frames.size() && k < frames[f + 1].size()) {
                const double step = frames[f + 1][k].phase - entry.phase;
                // Removing the nearest whole turn leaves the shorter way round, between -0.5 and
                // 0.5. From 0.9 to 0.1 the raw step is -0.8, it rounds to -1, and the stored step
                // is 0.2.
                entry.phase_step = step - std::round(step);
            }
        }
    }
}

std::expected<SpectrumBank, SpectrumBankError>
SpectrumBank::create(std::vector<std::vector<SpectrumEntry>> frames) {
    if (frames.empty()) {
        return std::unexpected(SpectrumBankError::NoFrames);
    }
    // Frames may differ in length here; render checks that both frames it blends contain the
    // partial it needs.
    for (const auto& frame : frames) {
        if (frame.empty()) {
            return std::unexpected(SpectrumBankError::EmptyFrame);
        }
    }
    SpectrumBank bank;
    bank.frames_ = std::move(frames);
    return bank;
}

SpectralMorphNode SpectralMorphNode::create(uint32_t count, bool work_area, float sample_rate,
                                            std::span<const float> values,
                                            SpectrumBankHandle spectrum, uint8_t interpolation) {
    base_core::check(values.size() >= SPECTRAL_NODE_SLOTS, "spectral morph needs its node slots");
    base_core::check(spectrum != nullptr, "spectral morph bank");
    SpectralMorphNode node;
    node.bank =
        PartialBank::create(count, work_area, sample_rate, values.subspan(SPECTRAL_NODE_SLOTS));
    node.spectrum = std::move(spectrum);
    node.interpolation = interpolation;
    // Start phases depend on the blended ratios, and those need the morph input, so they are set
    // in the first render call instead of here.
    node.restart_pending = true;
    node.start_phase = values[5];
    return node;
}

float SpectralMorphNode::render(std::span<const float> inputs, std::span<const float> values,
                                float sample_rate, bool refresh) noexcept {
    base_core::check(inputs.size() >= 6 && values.size() >= SPECTRAL_NODE_SLOTS,
                     "spectral morph needs six inputs and eleven control values");
    const auto frames = spectrum->frames();
    // Control order matters: the modulated morph is clamped first and then crossfades between the
    // scan positions in values[9] and values[10]. A NaN passes through std::clamp, hence the
    // separate test after it.
    float x_morph = std::clamp(values[7] + values[8] * inputs[5], 0.0f, 1.0f);
    if (std::isnan(x_morph)) {
        x_morph = 0.0f;
    }
    float scan = (1.0f - x_morph) * values[9] + x_morph * values[10];
    scan = std::isfinite(scan) ? std::clamp(scan, 0.0f, 1.0f) : 0.0f;
    // Maps scan 0..1 onto the frame positions. With five frames and a scan of 0.625, p is 2.5, so
    // frames 2 and 3 are blended with a = 0.5. At scan 1, i is already the last frame and j is
    // held there too.
    const float p = static_cast<float>(frames.size() - 1) * scan;
    const float floor_p = std::floor(p);
    const auto i = static_cast<std::size_t>(floor_p);
    base_core::check(i < frames.size(), "spectral frame index");
    const std::size_t j = std::min(i + 1, frames.size() - 1);
    const float a = p - floor_p;
    const std::vector<SpectrumEntry>& frame_i = frames[i];
    const std::vector<SpectrumEntry>& frame_j = frames[j];
    const std::size_t available = std::min(frame_i.size(), frame_j.size());

    const std::span<const float> groups = values.subspan(SPECTRAL_NODE_SLOTS);
    const std::size_t n =
        std::min<std::size_t>(bank.partials.size(), groups.size() / PARTIAL_GROUP_SLOTS);
    const auto spectral_ratio = [&](std::size_t k) {
        base_core::check(k < available, "compiled spectral bank matches partial controls");
        const double ri = frame_i[k].ratio;
        const double rj = frame_j[k].ratio;
        return a == 0.0f ? ri : a == 1.0f ? rj : ri * (1.0 - a) + rj * a;
    };
    // Scales the start phase by the partial's full ratio, so all partials start as if they had run
    // from a common origin. This happens once, at the morph position of the first rendered sample.
    if (restart_pending) {
        restart_pending = false;
        for (std::size_t k = 0; k < n; ++k) {
            const double ratio = groups[PARTIAL_GROUP_SLOTS * k] * spectral_ratio(k);
            bank.partials[k].phase = start_phase_of(ratio * static_cast<double>(start_phase));
        }
    }

    const double f0 = tuning::resolve_frequency(cache, inputs, values);
    const double modulation = static_cast<double>(values[4]) * static_cast<double>(inputs[3]);
    const double rate = sample_rate;
    const bool gate = inputs[4] >= 0.5f;
    const double wa = a;
    constexpr double TWO_PI = 2.0 * std::numbers::pi;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto group = groups.subspan(PARTIAL_GROUP_SLOTS * k, PARTIAL_GROUP_SLOTS);
        PartialState& partial = bank.partials[k];
        const double ratio = group[0] * spectral_ratio(k);
        const double x = ratio * f0 / rate;
        // The sample is computed from the phase before the advance, so the first one after a
        // restart sounds exactly at the start phase.
        const double before = partial.phase;
        partial.phase = wrap_phase_step(partial.phase, x);
        // Phase and envelope advance ahead of the silence tests below, so a partial that is muted
        // or faded out stays in step and can return at the right place.
        const double factor = bank.step_envelope(partial, group, gate, refresh);
        const double fade = alias_fade(x);
        const SpectrumEntry& ei = frame_i[k];
        const SpectrumEntry& ej = frame_j[k];
        const double level = group[1];
        const double offset = group[2];
        // Mode 1 blends the rectangular weights, so opposed phases cancel on the way: two equal
        // partials at phases 0 and 0.5 vanish at the midpoint. The other modes blend amplitude and
        // phase separately, which keeps the amplitude up.
        if (interpolation == 1) {
            const double sine = (ei.sine * (1.0 - wa) + ej.sine * wa) * level;
            const double cosine = (ei.cosine * (1.0 - wa) + ej.cosine * wa) * level;
            if ((sine == 0.0 && cosine == 0.0) || fade == 0.0) {
                continue;
            }
            const double theta = ratio * modulation + TWO_PI * (before + offset);
            sum += factor * (sine * std::sin(theta) + cosine * std::cos(theta)) * fade;
        } else {
            double amplitude = 0.0;
            double phase_offset = 0.0;
            if (a == 0.0f) {
                amplitude = ei.amplitude;
                phase_offset = ei.polar_phase;
            } else if (a == 1.0f) {
                amplitude = ej.amplitude;
                phase_offset = ej.polar_phase;
            } else {
                amplitude = ei.amplitude * (1.0 - wa) + ej.amplitude * wa;
                // Follows the linked shorter path: from 0.9 with a step of 0.2, halfway gives 1.0,
                // the same angle as 0. Interpolating 0.9 and 0.1 directly would give 0.5.
                phase_offset = ei.phase + ei.phase_step * wa;
            }
            const double m = level * amplitude;
            if (m == 0.0 || fade == 0.0) {
                continue;
            }
            sum += factor * m *
                   std::sin(ratio * modulation + TWO_PI * (before + (phase_offset + offset))) *
                   fade;
        }
    }
    return static_cast<float>(static_cast<double>(values[3]) * sum);
}

} // namespace synth_core::modular::nodes
