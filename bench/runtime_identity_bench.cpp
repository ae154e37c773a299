// Identifying and re-verifying the real ONNX Runtime library, as every reading run does
// before it binds: canonical path, size and SHA-256 of the ~45 MB file, then the check again.
#include "model_core/onnx/identity.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

const std::filesystem::path LIBRARY =
    std::filesystem::path(TAVRIN_RUNTIME_FOLDER) / "linux-x64" / "libonnxruntime.so.1";

void identify_and_verify(benchmark::State& state) {
    for (auto _ : state) {
        auto identity = model_core::onnx::identity::identify_runtime_library(LIBRARY);
        if (!identity || !identity->verify()) {
            state.SkipWithError("the runtime library is missing; run scripts/setup.sh");
            break;
        }
        benchmark::DoNotOptimize(identity);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                            static_cast<int64_t>(std::filesystem::file_size(LIBRARY)));
}
BENCHMARK(identify_and_verify)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
