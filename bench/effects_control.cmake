tavrin_benchmark(effects_control SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects_control.cpp
  DEPS fx_core)
if(TARGET effects_control)
  # The studio mix chain the tests build from its profile table.
  target_include_directories(effects_control PRIVATE ${PROJECT_SOURCE_DIR}/cores/fx-core/tests)
endif()
