tavrin_benchmark(moment_source_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/moment_source_bench.cpp DEPS synth_core synth_core_testing)
