tavrin_benchmark(score_scale_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/score_scale_bench.cpp
  DEPS score_core)
