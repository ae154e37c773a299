tavrin_benchmark(moment_return_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/moment_return_bench.cpp
  DEPS synth_core)
