tavrin_benchmark(staff_finding_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/staff_finding_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS omr_core)
