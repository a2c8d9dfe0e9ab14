# vantu_embed_assets(<target> FUNCTION <name> DIRECTORY <dir>)
#
# Compresses every file below <dir> into a generated source added to <target>; the source defines
# `vantu::shell::EmbeddedAssetTable <name>()` (<name> may be qualified with a namespace). Editing,
# adding or removing a file below <dir> regenerates it at the next build.
function(vantu_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FUNCTION;DIRECTORY" "")
  if(NOT arg_FUNCTION OR NOT arg_DIRECTORY OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantu_embed_assets(<target> FUNCTION <name> DIRECTORY <dir>)")
  endif()
  get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(SORT files)

  string(MAKE_C_IDENTIFIER "${target}_${arg_FUNCTION}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")
  # The file list changes only when files come or go; depending on it regenerates the table
  # after a removal, which no remaining file's time would show.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${stem}.files")
  string(REPLACE ";" "\n" listing "${files}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${listing}\n" @ONLY)

  add_custom_command(
    OUTPUT "${output}"
    COMMAND vantu_embed_assets "${directory}" "${output}" "${arg_FUNCTION}"
    DEPENDS vantu_embed_assets "${list_file}" ${files}
    COMMENT "Embedding the files of ${arg_DIRECTORY}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES COMPILE_OPTIONS -Wno-error)
  if(NOT target STREQUAL "vantu_shell_core")
    target_link_libraries(${target} PRIVATE vantu_shell_core)
  endif()
endfunction()
