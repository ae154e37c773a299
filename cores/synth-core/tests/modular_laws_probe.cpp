// Writes runs of the modular node laws for scripts/check_modular_laws.py to check with numpy.
// Usage: modular_laws_probe DIR
#include "synth_core/synth/sync/laws/multi_wave.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

template <class T> bool write_values(const std::string& path, const std::vector<T>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
    return std::fclose(file) == 0 && ok;
}

// (c) Two seconds of the multi-wave oscillator's naive saw, hard-synced: leader 100 Hz from
// 0.123 of its cycle, follower 330 Hz from 0, reset target 0, at 48 kHz. Writes the saw and,
// per sample, the split time (-1 when the sample was not split), both float64.
bool write_sync_section(const std::string& dir) {
    using namespace synth_core::sync;
    MultiWaveOscillator oscillator =
        MultiWaveOscillator::create(false, SyncPhaseState::create(48000.0f, 0.123, 0.0));
    const MultiWaveInputs inputs{0.5, 0.0, {0.0, 1.0, static_cast<uint8_t>(SyncMode::Hard)}};
    const SyncDrive drive{SyncSource::LeaderWrap, 0.0, 100.0, 330.0};
    std::vector<double> saw;
    std::vector<double> splits;
    for (int n = 0; n < 96000; ++n) {
        const MultiWaveValues values = MultiWaveOscillator::render_block(oscillator, inputs, drive);
        saw.push_back(values.naive[1]);
        splits.push_back(values.step.split ? values.step.split_time : -1.0);
    }
    return write_values(dir + "/sync_saw.f64", saw) &&
           write_values(dir + "/sync_splits.f64", splits);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: modular_laws_probe DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!write_sync_section(dir)) {
        std::fprintf(stderr, "modular_laws_probe: could not write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
