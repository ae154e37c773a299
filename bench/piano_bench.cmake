tavrin_benchmark(piano_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/piano_bench.cpp
  DEPS synth_core_testing base_core_testing)
