# Freestanding compiles for the PE32+ images.
#
# efi_compile_objects(<out-var> FLAVOUR metal|sim SOURCES <src>...)
#   compiles each source with clang for x86_64-unknown-windows and returns the object paths.
#   FLAVOUR selects the access-layer backend: metal (IN/OUT, volatile loads and stores) or sim
#   (every primitive forwards to the simulator's host bus).

find_program(EFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++20
  -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-stack-protector -mno-red-zone
  -mno-stack-arg-probe -fshort-wchar -fno-threadsafe-statics -fno-builtin-printf -mno-sse -mno-mmx
  -O2 -Wall -Wextra -Werror
  -I${CMAKE_SOURCE_DIR})

function(efi_compile_objects out_var)
  cmake_parse_arguments(ARG "" "FLAVOUR" "SOURCES" ${ARGN})
  if(ARG_FLAVOUR STREQUAL "metal")
    set(backend_define -DBOARD_BACKEND_METAL=1)
  elseif(ARG_FLAVOUR STREQUAL "sim")
    set(backend_define -DBOARD_BACKEND_HOST=1)
  else()
    message(FATAL_ERROR "efi_compile_objects: FLAVOUR must be metal or sim")
  endif()
  set(objects)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    set(obj ${CMAKE_BINARY_DIR}/efi-obj/${ARG_FLAVOUR}/${rel}.obj)
    get_filename_component(obj_dir ${obj} DIRECTORY)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${EFI_CLANG} ${EFI_CXX_FLAGS} ${backend_define} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "EFI ${ARG_FLAVOUR} C++ ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
