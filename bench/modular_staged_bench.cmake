tavrin_benchmark(modular_staged_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_staged_bench.cpp
  DEPS synth_core_testing)
