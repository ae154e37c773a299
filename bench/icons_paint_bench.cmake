tavrin_benchmark(icons_paint_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/icons_paint_bench.cpp
  DEPS kestro_core base_core_testing)
