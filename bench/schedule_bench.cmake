tavrin_benchmark(schedule_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/schedule_bench.cpp
  DEPS synth_core)
