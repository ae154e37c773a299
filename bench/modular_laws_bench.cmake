tavrin_benchmark(modular_laws_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_laws_bench.cpp
  DEPS synth_core_testing)
