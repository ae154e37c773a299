if(TARGET kestro_core)
  tavrin_benchmark(access_bridge_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/access_bridge_bench.cpp
    DEPS kestro_core)
endif()
