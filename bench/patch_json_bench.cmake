tavrin_benchmark(patch_json_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/patch_json_bench.cpp
  DEPS synth_core)
