if(TARGET tavrin_app)
  tavrin_benchmark(workspace_band_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/workspace_band_bench.cpp DEPS tavrin_app)
endif()
