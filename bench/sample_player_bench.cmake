tavrin_benchmark(sample_player_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sample_player_bench.cpp
  DEPS synth_core)
