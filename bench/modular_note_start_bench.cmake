tavrin_benchmark(modular_note_start_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_note_start_bench.cpp DEPS synth_core_testing)
