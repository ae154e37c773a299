tavrin_benchmark(modular_overlay_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_overlay_bench.cpp
  DEPS synth_core_testing)
