tavrin_benchmark(tail_bounds_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tail_bounds_bench.cpp
  DEPS dsp_core_proof)
