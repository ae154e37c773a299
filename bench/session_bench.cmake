tavrin_benchmark(session_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_bench.cpp
  DEPS tavrin_engine)
