tavrin_benchmark(engine_mix_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_mix_bench.cpp
  DEPS synth_core_testing)
