tavrin_benchmark(effects_control SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effects_control.cpp
  DEPS fx_core fx_core_testing)
