tavrin_benchmark(symbol_detection_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/symbol_detection_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS omr_core GTest::gtest)
if(TARGET symbol_detection_bench)
  # The stand-in models come from the omr-core tests' generator; temporary folders and programs
  # run without a shell from model-core's test support.
  target_include_directories(symbol_detection_bench PRIVATE ${PROJECT_SOURCE_DIR}/cores/model-core/tests)
  target_compile_definitions(symbol_detection_bench PRIVATE
    TAVRIN_RUNTIME_FOLDER="${PROJECT_SOURCE_DIR}/third-party/onnxruntime"
    TAVRIN_STANDIN_SCRIPT="${PROJECT_SOURCE_DIR}/cores/omr-core/tests/make_standin_models.py")
endif()
