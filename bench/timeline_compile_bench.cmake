tavrin_benchmark(timeline_compile_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/timeline_compile_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS score_core)
