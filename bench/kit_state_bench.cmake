if(TARGET kestro_core)
  tavrin_benchmark(kit_state_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_state_bench.cpp
    DEPS kestro_core base_core_testing)
endif()
