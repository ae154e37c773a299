if(TARGET kestro_core)
  tavrin_benchmark(kit_controls_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_controls_bench.cpp
    DEPS kestro_core base_core_testing)
endif()
