tavrin_benchmark(trig_taylor_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trig_taylor_bench.cpp
  DEPS dsp_core_proof)
