if(TARGET kestro_core)
  tavrin_benchmark(toolkit_frame_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/toolkit_frame_bench.cpp
    DEPS kestro_core)
  kestro_embed(TARGET toolkit_frame_bench NAME bench_inter_font
    FILE /usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf)
endif()
