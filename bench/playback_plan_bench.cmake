tavrin_benchmark(playback_plan_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_plan_bench.cpp
  DEPS tavrin_engine)
