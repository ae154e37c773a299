tavrin_benchmark(validated_controls_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/validated_controls_bench.cpp DEPS synth_core)
