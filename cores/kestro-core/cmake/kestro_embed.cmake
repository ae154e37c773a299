# kestro_embed(TARGET target NAME symbol FILE path)
#
# Embeds a file into `target` at build time with the assembler's .incbin (no generated C
# arrays) and gives it an accessor: `#include "kestro_embed/<symbol>.hpp"` declares
# `std::span<const std::byte> kestro_embed::<symbol>()`. The object is rebuilt when the file
# changes.
function(kestro_embed)
  cmake_parse_arguments(ARG "" "TARGET;NAME;FILE" "" ${ARGN})
  get_filename_component(path "${ARG_FILE}" ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kestro_embed")
  set(asm "${dir}/${ARG_NAME}.S")
  file(WRITE "${asm}.in"
    "    .section .rodata.kestro_embed_${ARG_NAME},\"a\",@progbits\n"
    "    .global kestro_embed_${ARG_NAME}_begin\n"
    "    .global kestro_embed_${ARG_NAME}_end\n"
    "    .balign 16\n"
    "kestro_embed_${ARG_NAME}_begin:\n"
    "    .incbin \"${path}\"\n"
    "kestro_embed_${ARG_NAME}_end:\n"
    "    .byte 0\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  file(WRITE "${dir}/${ARG_NAME}.hpp.in"
    "#pragma once\n"
    "#include <cstddef>\n"
    "#include <span>\n"
    "extern \"C\" const std::byte kestro_embed_${ARG_NAME}_begin[];\n"
    "extern \"C\" const std::byte kestro_embed_${ARG_NAME}_end[];\n"
    "namespace kestro_embed {\n"
    "// The bytes of ${ARG_FILE}, embedded at build time.\n"
    "inline std::span<const std::byte> ${ARG_NAME}() {\n"
    "    return {kestro_embed_${ARG_NAME}_begin, kestro_embed_${ARG_NAME}_end};\n"
    "}\n"
    "} // namespace kestro_embed\n")
  configure_file("${dir}/${ARG_NAME}.hpp.in" "${dir}/${ARG_NAME}.hpp" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${path}")
  target_sources(${ARG_TARGET} PRIVATE "${asm}")
  target_include_directories(${ARG_TARGET} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
