tavrin_benchmark(moment_cells_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/moment_cells_bench.cpp
  DEPS dsp_core_proof)
