tavrin_benchmark(grain_cloud_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/grain_cloud_bench.cpp
  DEPS synth_core)
