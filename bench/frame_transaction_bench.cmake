if(TARGET tavrin_app)
  tavrin_benchmark(frame_transaction_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_transaction_bench.cpp DEPS tavrin_app tavrin_app_testing)
endif()
