tavrin_benchmark(notation_frame_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notation_frame_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/notation_score.cpp
  DEPS kestro_core notation_core score_core base_core_testing)
