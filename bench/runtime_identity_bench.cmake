tavrin_benchmark(runtime_identity_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_identity_bench.cpp
  DEPS model_core)
if(TARGET runtime_identity_bench)
  target_compile_definitions(runtime_identity_bench PRIVATE
    TAVRIN_RUNTIME_FOLDER="${PROJECT_SOURCE_DIR}/third-party/onnxruntime")
endif()
