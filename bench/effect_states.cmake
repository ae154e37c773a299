tavrin_benchmark(effect_states SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/effect_states.cpp
  DEPS fx_core)
