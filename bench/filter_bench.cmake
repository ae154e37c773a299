tavrin_benchmark(filter_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filter_bench.cpp
  DEPS filter_core fx_core)
