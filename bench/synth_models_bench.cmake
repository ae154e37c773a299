tavrin_benchmark(synth_models_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/synth_models_bench.cpp
  DEPS tavrin_engine)
