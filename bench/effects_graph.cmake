tavrin_benchmark(effects_graph SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects_graph.cpp
  DEPS fx_core)
if(TARGET effects_graph)
  # The studio mix chain the tests build from its profile table.
  target_include_directories(effects_graph PRIVATE ${PROJECT_SOURCE_DIR}/cores/fx-core/tests)
endif()
