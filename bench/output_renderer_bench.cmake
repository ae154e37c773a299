tavrin_benchmark(output_renderer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_renderer_bench.cpp
  DEPS synth_core synth_core_testing)
