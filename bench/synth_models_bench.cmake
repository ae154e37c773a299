tavrin_benchmark(synth_models_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/synth_models_bench.cpp
  DEPS synth_core synth_core_testing)
