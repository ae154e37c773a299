#pragma once

#include "synth_core/voices/instrument/contract.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

// Small helpers of the instrument model tests: a parameter message, a rendered block, a peak.
namespace model_test_support {

template <typename P>
synth_core::instrument::InstrumentParameters message(synth_core::instrument::InstrumentKind kind,
                                                     const P& payload) {
    synth_core::instrument::InstrumentParameters m;
    m.kind = static_cast<uint32_t>(kind);
    std::memcpy(m.payload.data(), &payload, sizeof(P));
    return m;
}

struct Rendered {
    std::vector<float> left, right;
};

inline Rendered render(synth_core::instrument::Instrument& model, std::size_t frames) {
    Rendered out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    model.render(out.left, out.right);
    return out;
}

// A voice's run render beside its sample-by-sample step under its stop fade: blocks of the
// given lengths, each starting at `fill`, with `before_block(r)` called ahead of block r (to
// release, retune or stop both voices alike). Returns what each way added, frame by frame.
template <typename Voice, typename BeforeBlock>
std::pair<std::vector<float>, std::vector<float>>
render_by_run_and_by_sample(Voice& by_run, Voice& by_sample, std::span<const std::size_t> runs,
                            float fill, BeforeBlock before_block) {
    std::vector<float> run_out;
    std::vector<float> sample_out;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        before_block(r);
        std::vector<float> block(runs[r], fill);
        std::vector<float> expected = block;
        if (by_run.sounding()) {
            by_run.add_run(block);
        }
        for (std::size_t i = 0; i < expected.size() && by_sample.sounding(); ++i) {
            float s = by_sample.next_sample();
            if (by_sample.fade.apply(s)) {
                by_sample.clear_after_fade();
            }
            expected[i] += s;
        }
        run_out.insert(run_out.end(), block.begin(), block.end());
        sample_out.insert(sample_out.end(), expected.begin(), expected.end());
    }
    return {std::move(run_out), std::move(sample_out)};
}

inline float peak(const std::vector<float>& samples, std::size_t from = 0,
                  std::size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        p = std::max(p, std::fabs(samples[i]));
    }
    return p;
}

inline double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double(samples[i]) * double(samples[i]);
    }
    return std::sqrt(sum / double(std::max<std::size_t>(to - from, 1)));
}

// The strongest frequency within +-60 cents of `near`: Hann-windowed DFT magnitudes on a
// 1-cent grid, refined by a parabola through the peak and its neighbours.
inline double spectral_peak(const std::vector<float>& x, double rate, double near) {
    const std::size_t n = x.size();
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i) {
        windowed[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1)));
    }
    const auto magnitude = [&](double f) {
        // Goertzel at an arbitrary frequency.
        const double w = 2.0 * M_PI * f / rate;
        const double c = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (double v : windowed) {
            const double s = v + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    const auto at_cents = [&](double cents) { return near * std::exp2(cents / 1200.0); };
    int best = -60;
    double best_m = -1.0;
    std::vector<double> m(121);
    for (int c = -60; c <= 60; ++c) {
        m[c + 60] = magnitude(at_cents(c));
        if (m[c + 60] > best_m) {
            best_m = m[c + 60];
            best = c;
        }
    }
    double offset = 0.0;
    if (best > -60 && best < 60) {
        const double a = std::log(m[best + 59]), b = std::log(m[best + 60]),
                     g = std::log(m[best + 61]);
        const double denom = a - 2.0 * b + g;
        offset = denom != 0.0 ? 0.5 * (a - g) / denom : 0.0;
    }
    return at_cents(best + offset);
}

inline double cents_between(double f, double reference) {
    return 1200.0 * std::log2(f / reference);
}

} // namespace model_test_support
