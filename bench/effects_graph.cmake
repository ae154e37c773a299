tavrin_benchmark(effects_graph SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects_graph.cpp
  DEPS fx_core fx_core_testing)
