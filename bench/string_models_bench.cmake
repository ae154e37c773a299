tavrin_benchmark(string_models_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/string_models_bench.cpp
  DEPS tavrin_engine)
