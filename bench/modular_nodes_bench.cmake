tavrin_benchmark(modular_nodes_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_nodes_bench.cpp
  DEPS synth_core_testing)
