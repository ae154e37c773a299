tavrin_benchmark(ring_throughput
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ring_throughput.cpp
  DEPS sync_core)
