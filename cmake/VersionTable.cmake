# qj_add_version_table(<target>)
#
# Gives <target> the program's version table: a generated source that places the table (see
# src/settings/version_info.h for its layout) into the ELF section ".qj_version" of the linked
# executable. The version comes from the top-level project() call, the one place it is kept.

set(QJ_VERSION_TABLE_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/version_table.cpp.in")

function(qj_add_version_table target)
  if(NOT CMAKE_PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "the project version '${CMAKE_PROJECT_VERSION}' must have four numbers")
  endif()
  set(QJ_FILE_VERSION "${CMAKE_PROJECT_VERSION}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_table.cpp")
  configure_file("${QJ_VERSION_TABLE_TEMPLATE}" "${output}" @ONLY)
  target_sources(${target} PRIVATE "${output}")
endfunction()
