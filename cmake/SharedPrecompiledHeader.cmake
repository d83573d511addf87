# With clang (the sanitizer and fuzz builds) parsing and instantiating the standard library, JSON
# and GoogleTest headers is a third of a typical translation unit's compile; a precompiled header
# of them, built once in a folder and reused by every target below it, saves that. gcc gains
# little from one (an eighth of a test file's parse, for a header nearly as costly to build as a
# test file), so the ordinary build goes without.

# The standard headers nearly every file of sim/ and tests/ includes.
set(BOARD_STANDARD_HEADERS <algorithm> <array> <cstdint> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <vector>)

# board_share_precompiled_header(NAME HEADERS header... LINK library...): builds one precompiled
# header of the HEADERS in the calling folder (with the usage requirements of the LINK libraries
# the headers come from) and has every C++ library and program defined in it and below it reuse
# it, except those with a precompiled header of their own. Call it at the end of the folder's
# CMakeLists.txt, after the folder's compile options: a reused header must be built with the same.
function(board_share_precompiled_header name)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(arg "" "" "HEADERS;LINK" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(WRITE ${source} "// The translation unit that builds the folder's shared precompiled header.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
  board_collect_targets(${CMAKE_CURRENT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(target STREQUAL name OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR own)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${name})
  endforeach()
endfunction()

# board_collect_targets(DIR VAR): the targets defined in DIR and every folder below it.
function(board_collect_targets dir var)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    board_collect_targets(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
