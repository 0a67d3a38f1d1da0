# Capture-gamma table blob (tables/gamma_nuclides.tar.xz, member gamma_nuclides.bin), embedded
# into read-only memory as ombrel_table_gamma_nuclides / ombrel_table_gamma_nuclides_end.
# Where cmake/tables.cmake embeds every table archive this file has nothing to do.
if(DEFINED OMBREL_TABLE_SOURCE_DIR)
  return()
endif()

set(OMBREL_GAMMA_ARCHIVE ${CMAKE_CURRENT_SOURCE_DIR}/tables/gamma_nuclides.tar.xz)
set(OMBREL_GAMMA_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/tables)
set(OMBREL_GAMMA_BLOB ${OMBREL_GAMMA_BUILD_DIR}/gamma_nuclides.bin)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OMBREL_GAMMA_ARCHIVE})
file(ARCHIVE_EXTRACT INPUT ${OMBREL_GAMMA_ARCHIVE} DESTINATION ${OMBREL_GAMMA_BUILD_DIR})

set(blob ${OMBREL_GAMMA_BLOB})
set(symbol ombrel_table_gamma_nuclides)
set(blob_source ${OMBREL_GAMMA_BUILD_DIR}/blob_gamma_nuclides.cpp)
file(CONFIGURE OUTPUT ${blob_source} CONTENT [=[
// Generated at configure time: embeds @blob@ into read-only memory.
__asm__(
    ".pushsection .rodata.@symbol@,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl @symbol@\n"
    ".hidden @symbol@\n"
    ".type @symbol@, @object\n"
    "@symbol@:\n"
    ".incbin \"@blob@\"\n"
    ".size @symbol@, . - @symbol@\n"
    ".globl @symbol@_end\n"
    ".hidden @symbol@_end\n"
    "@symbol@_end:\n"
    ".popsection\n");
]=] @ONLY)
set_source_files_properties(${blob_source} PROPERTIES OBJECT_DEPENDS ${blob})
target_sources(ombrel_core_lib PRIVATE ${blob_source})
target_include_directories(ombrel_core_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tables)
