tavrin_benchmark(noise_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/noise_sync_bench.cpp
  DEPS synth_core)
