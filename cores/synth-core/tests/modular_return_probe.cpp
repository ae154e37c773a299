// Writes one second (at 48 kHz output) of 2x and 4x streams through the graph return's
// decimator and the stereo output stage, for scripts/check_return_decimation.py.
//
// Usage: modular_return_probe OUT_DIR
// Files (raw little-endian): coefficients.f64 (24 halfband taps, then 79 decimator taps);
// per factor F in 2, 4: return_xF_in.f64 / return_xF_out.f64 and stereo_xF_{left,right}_in.f32
// / stereo_xF_{left,right}_out.f32.
#include "synth_core/modular/nodes/adapters/return_decimation.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using synth_core::modular::nodes::GeneratorReturnPlan;
using synth_core::modular::nodes::ReturnDecimator;
using synth_core::modular::nodes::StereoDecimator;

constexpr int OUTPUT_RATE = 48000;
// 33.6 kHz lies above the output's 24 kHz limit but below half of both input rates, 48 and 96 kHz.
// It is therefore a true tone in the input, and whatever appears at 48 - 33.6 = 14.4 kHz in the
// output is what the decimator let through.
constexpr double FOLDING_HZ = 0.7 * OUTPUT_RATE; // folds to 14.4 kHz at the output rate

template <class T> bool write(const std::string& path, const std::vector<T>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
    // fclose comes first in the condition so the file is closed even after a short write. Its
    // result counts because buffered data may only fail to reach the disk at that point.
    return std::fclose(file) == 0 && ok;
}

double tone(double hz, int n, double rate) {
    // Half amplitude keeps the sum of two tones within -1..1. For 1000 Hz at 96000, n = 24 is a
    // quarter period and gives 0.5.
    return 0.5 * std::sin(2.0 * std::numbers::pi * hz * n / rate);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_return_probe OUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    const GeneratorReturnPlan plan = GeneratorReturnPlan::build();
    std::vector<double> coefficients(plan.halfband.begin(), plan.halfband.end());
    coefficients.insert(coefficients.end(), plan.taps.begin(), plan.taps.end());
    bool ok = write(out + "/coefficients.f64", coefficients);

    for (const int factor : {2, 4}) {
        const double rate = double(OUTPUT_RATE) * factor;
        // The mono decimator takes a code, 1 for 2x and 2 for 4x, while the stereo stage takes the
        // factor itself.
        const auto code = static_cast<uint8_t>(factor == 2 ? 1 : 2);
        const int samples = OUTPUT_RATE * factor;
        std::vector<double> input(samples);
        std::vector<float> left(samples);
        std::vector<float> right(samples);
        for (int n = 0; n < samples; ++n) {
            input[n] = tone(1000.0, n, rate) + tone(FOLDING_HZ, n, rate);
            // The right channel copies this rounded value, so both are bit-identical up to output
            // frame 24000 and the stereo stage can stay mirrored until then.
            left[n] = static_cast<float>(input[n]);
            // The channels agree for the first half second, then the right one changes.
            right[n] = n < samples / 2
                           ? left[n]
                           : static_cast<float>(tone(1500.0, n, rate) + tone(FOLDING_HZ, n, rate));
        }
        // New states for each factor keep the 2x history out of the 4x run.
        ReturnDecimator mono;
        StereoDecimator stereo = StereoDecimator::create(static_cast<uint8_t>(factor));
        std::vector<double> mono_out(OUTPUT_RATE);
        std::vector<float> left_out(OUTPUT_RATE);
        std::vector<float> right_out(OUTPUT_RATE);
        for (int m = 0; m < OUTPUT_RATE; ++m) {
            // Output frame m uses up input samples at to at + factor - 1. With factor 4, m = 10
            // reads 40 to 43, and the last frame, 47999, ends exactly at sample 191999.
            const std::size_t at = std::size_t(m) * factor;
            mono_out[m] = mono.decimate(plan, code, std::span(input).subspan(at, factor));
            const auto frame = stereo.render(std::span(left).subspan(at, factor),
                                             std::span(right).subspan(at, factor), 1.0f);
            left_out[m] = frame.left;
            right_out[m] = frame.right;
        }
        const std::string x = "_x" + std::to_string(factor);
        // The first failed write stops all later ones, since && skips them. The failure is
        // reported once, after the loop, with exit code 1; a wrong argument count gives 2.
        ok = ok && write(out + "/return" + x + "_in.f64", input) &&
             write(out + "/return" + x + "_out.f64", mono_out) &&
             write(out + "/stereo" + x + "_left_in.f32", left) &&
             write(out + "/stereo" + x + "_right_in.f32", right) &&
             write(out + "/stereo" + x + "_left_out.f32", left_out) &&
             write(out + "/stereo" + x + "_right_out.f32", right_out);
    }
    if (!ok) {
        std::fprintf(stderr, "modular_return_probe: could not write to %s\n", out.c_str());
        return 1;
    }
    return 0;
}
