tavrin_benchmark(replacement_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/replacement_bench.cpp
  DEPS synth_core)
