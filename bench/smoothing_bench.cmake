tavrin_benchmark(smoothing_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/smoothing_bench.cpp
  DEPS filter_core)
