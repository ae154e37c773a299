if(TARGET kestro_core)
  tavrin_benchmark(palette_match_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/palette_match_bench.cpp
    DEPS kestro_core base_core_testing)
endif()
