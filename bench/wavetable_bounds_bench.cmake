tavrin_benchmark(wavetable_bounds_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wavetable_bounds_bench.cpp
  DEPS synth_core synth_core_testing)
