tavrin_benchmark(piano_stream_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/piano_stream_bench.cpp
  DEPS synth_core_testing base_core_testing)
