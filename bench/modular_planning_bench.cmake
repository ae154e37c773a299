tavrin_benchmark(modular_planning_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modular_planning_bench.cpp
  DEPS synth_core_testing)
