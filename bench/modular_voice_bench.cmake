tavrin_benchmark(modular_voice_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_voice_bench.cpp
  DEPS synth_core_testing)
