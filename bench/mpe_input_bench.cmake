tavrin_benchmark(mpe_input_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpe_input_bench.cpp
  DEPS synth_core)
