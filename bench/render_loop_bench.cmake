tavrin_benchmark(render_loop_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render_loop_bench.cpp
  DEPS synth_core)
