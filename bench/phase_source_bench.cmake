tavrin_benchmark(phase_source_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/phase_source_bench.cpp
  DEPS synth_core)
