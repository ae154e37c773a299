tavrin_benchmark(sequencer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sequencer_bench.cpp
  DEPS synth_core_testing)
