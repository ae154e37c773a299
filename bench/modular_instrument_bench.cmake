tavrin_benchmark(modular_instrument_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_instrument_bench.cpp DEPS synth_core_testing)
