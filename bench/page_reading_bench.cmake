tavrin_benchmark(page_reading_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_reading_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/heap_peak.cpp
  DEPS omr_core GTest::gtest)
if(TARGET page_reading_bench)
  # The stand-in models and the drawn pages come from the omr-core tests; temporary folders and
  # programs run without a shell from model-core's test support.
  target_include_directories(page_reading_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/cores/model-core/tests ${PROJECT_SOURCE_DIR}/cores/omr-core/tests)
  target_compile_definitions(page_reading_bench PRIVATE
    TAVRIN_RUNTIME_FOLDER="${PROJECT_SOURCE_DIR}/third-party/onnxruntime"
    TAVRIN_STANDIN_SCRIPT="${PROJECT_SOURCE_DIR}/cores/omr-core/tests/make_standin_models.py"
    TAVRIN_SHIPPED_MODELS="${PROJECT_SOURCE_DIR}/products/tavrin/assets/models/lumerra-2m"
    TAVRIN_GENERATED_PAGE="${PROJECT_SOURCE_DIR}/cores/omr-core/tests/data/generated-page.png")
endif()
