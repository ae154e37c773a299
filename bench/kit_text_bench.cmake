if(TARGET kestro_core)
  tavrin_benchmark(kit_text_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_text_bench.cpp
    DEPS kestro_core)
endif()
