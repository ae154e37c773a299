find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_STB REQUIRED IMPORTED_TARGET stb)
tavrin_benchmark(page_intake_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_intake_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS page_core PkgConfig::BENCH_STB)
