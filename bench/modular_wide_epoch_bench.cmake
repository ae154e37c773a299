tavrin_benchmark(modular_wide_epoch_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_wide_epoch_bench.cpp
  DEPS synth_core_testing)
