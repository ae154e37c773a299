tavrin_benchmark(notation_engrave_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notation_engrave_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/notation_score.cpp
  DEPS notation_core score_core)
