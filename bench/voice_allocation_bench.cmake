tavrin_benchmark(voice_allocation_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/voice_allocation_bench.cpp
  DEPS synth_core_testing)
