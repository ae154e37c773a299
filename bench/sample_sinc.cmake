tavrin_benchmark(sample_sinc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sample_sinc.cpp
  DEPS synth_core)
