if(TARGET kestro_core)
  tavrin_benchmark(command_palette_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_palette_bench.cpp
    DEPS kestro_core base_core_testing)
endif()
