tavrin_benchmark(enclosure_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/enclosure_bench.cpp
  DEPS dsp_core_proof)
