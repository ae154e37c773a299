tavrin_benchmark(offline_render_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_render_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS score_audio_core tavrin_engine)
