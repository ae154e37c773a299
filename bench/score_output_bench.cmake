tavrin_benchmark(score_output_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/score_output_bench.cpp
  DEPS score_core midi_core)
