# Constant nuclear-data tables.
#
# tables/*.tar.xz hold little-endian float64 blobs (*.bin). They are expanded into the
# build tree at configure time and each blob is embedded into read-only memory of the
# module with an assembler .incbin, under the hidden symbols ombrel_table_<stem> and
# ombrel_table_<stem>_end. The generated indexes (tables/*.inc) are plain C++ included
# by the modules that read the blobs (see src/data/table_blob.hpp).

set(OMBREL_TABLE_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tables)
set(OMBREL_TABLE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/tables)
file(MAKE_DIRECTORY ${OMBREL_TABLE_BUILD_DIR})

file(GLOB OMBREL_TABLE_ARCHIVES ${OMBREL_TABLE_SOURCE_DIR}/*.tar.xz)
if(OMBREL_MULTIGROUP_DIR)
  if(NOT EXISTS ${OMBREL_MULTIGROUP_DIR}/multigroup.tar.xz OR NOT EXISTS ${OMBREL_MULTIGROUP_DIR}/multigroup_index.inc)
    message(FATAL_ERROR "OMBREL_MULTIGROUP_DIR (${OMBREL_MULTIGROUP_DIR}) holds no multigroup.tar.xz and multigroup_index.inc")
  endif()
  list(REMOVE_ITEM OMBREL_TABLE_ARCHIVES ${OMBREL_TABLE_SOURCE_DIR}/multigroup.tar.xz)
  list(APPEND OMBREL_TABLE_ARCHIVES ${OMBREL_MULTIGROUP_DIR}/multigroup.tar.xz)
  message(STATUS "Multigroup library from ${OMBREL_MULTIGROUP_DIR}")
endif()
foreach(archive IN LISTS OMBREL_TABLE_ARCHIVES)
  get_filename_component(archive_name ${archive} NAME)
  # the stamp names the archive's directory too: switching libraries re-expands
  string(MD5 archive_hash ${archive})
  string(SUBSTRING ${archive_hash} 0 8 archive_hash)
  set(stamp ${OMBREL_TABLE_BUILD_DIR}/${archive_name}.${archive_hash}.stamp)
  if(NOT EXISTS ${stamp} OR ${archive} IS_NEWER_THAN ${stamp})
    message(STATUS "Expanding ${archive_name}")
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${OMBREL_TABLE_BUILD_DIR} TOUCH)
    file(TOUCH ${stamp})
  endif()
  # a new archive version re-runs the configuration
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive})
endforeach()

file(GLOB OMBREL_TABLE_BLOBS ${OMBREL_TABLE_BUILD_DIR}/*.bin)
set(OMBREL_TABLE_BLOB_SOURCES)
foreach(blob IN LISTS OMBREL_TABLE_BLOBS)
  get_filename_component(stem ${blob} NAME_WE)
  set(symbol ombrel_table_${stem})
  set(blob_source ${OMBREL_TABLE_BUILD_DIR}/blob_${stem}.cpp)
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
  list(APPEND OMBREL_TABLE_BLOB_SOURCES ${blob_source})
endforeach()

target_sources(ombrel_core_lib PRIVATE ${OMBREL_TABLE_BLOB_SOURCES})
target_include_directories(ombrel_core_lib PUBLIC ${OMBREL_TABLE_SOURCE_DIR})
if(OMBREL_MULTIGROUP_DIR)
  # its index is found before the shipped one
  target_include_directories(ombrel_core_lib BEFORE PUBLIC ${OMBREL_MULTIGROUP_DIR})
endif()
