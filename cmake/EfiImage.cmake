# Freestanding compiles for the PE32+ images.
#
# efi_compile_objects(<out-var> FLAVOUR metal|sim SOURCES <src>... [SETTINGS NAME=VALUE...])
#   compiles each source with clang for x86_64-unknown-windows and returns the object paths.
#   FLAVOUR selects the access-layer backend: metal (IN/OUT, volatile loads and stores) or sim
#   (every primitive forwards to the simulator's host bus). SETTINGS replace board settings of
#   EFI_BOARD_SETTINGS by name; sources compiled with them get objects of their own.

find_program(EFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++20
  -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-stack-protector -mno-red-zone
  -mno-stack-arg-probe -fshort-wchar -fno-threadsafe-statics -fno-builtin-printf -mno-sse -mno-mmx
  -Os -ffunction-sections -fdata-sections -Wall -Wextra -Werror
  -I${CMAKE_SOURCE_DIR})
# Board settings (NAME=VALUE) compiled into the images and into the drivers' native libraries
# alike. A test image for another machine overrides some of them (efi_add_image SETTINGS).
set(AHCI_PM_TIMER_PORT 0x808 CACHE STRING "ACPI PM timer port that AhciSmm's delays read")
set(EFI_BOARD_SETTINGS AHCI_PM_TIMER_PORT=${AHCI_PM_TIMER_PORT})
# Firmware images are built for size: each function and datum in its own section lets the link's
# /opt:ref drop every part of the foundation an image does not reach.

function(efi_compile_objects out_var)
  cmake_parse_arguments(ARG "" "FLAVOUR" "SOURCES;SETTINGS" ${ARGN})
  foreach(override IN LISTS ARG_SETTINGS)
    string(REGEX REPLACE "=.*" "" name ${override})
    if(NOT EFI_BOARD_SETTINGS MATCHES "(^|;)${name}=")
      message(FATAL_ERROR "efi_compile_objects: ${name} is not a board setting")
    endif()
  endforeach()
  set(setting_defines)
  foreach(setting IN LISTS EFI_BOARD_SETTINGS)
    string(REGEX REPLACE "=.*" "" name ${setting})
    foreach(override IN LISTS ARG_SETTINGS)
      if(override MATCHES "^${name}=")
        set(setting ${override})
      endif()
    endforeach()
    list(APPEND setting_defines -D${setting})
  endforeach()
  set(obj_root ${CMAKE_BINARY_DIR}/efi-obj/${ARG_FLAVOUR})
  if(ARG_SETTINGS)
    string(MAKE_C_IDENTIFIER "${ARG_SETTINGS}" settings_tag)
    set(obj_root ${obj_root}-${settings_tag})
  endif()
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
    set(obj ${obj_root}/${rel}.obj)
    list(APPEND objects ${obj})
    # A source shared by two deliverables (or by a folder and an image) is compiled once: the
    # object path depends only on the source and the flavour, and Ninja allows one rule per file.
    get_property(already_compiled GLOBAL PROPERTY EFI_COMPILED_OBJECTS)
    if(obj IN_LIST already_compiled)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY EFI_COMPILED_OBJECTS ${obj})
    get_filename_component(obj_dir ${obj} DIRECTORY)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${EFI_CLANG} ${EFI_CXX_FLAGS} ${setting_defines} ${backend_define} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "EFI ${ARG_FLAVOUR} C++ ${rel}"
      VERBATIM)
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# PE32+ images.
#
# efi_add_image(NAME <Deliverable> KIND dxe|smm|app ENTRY <symbol> SOURCES <src>...
#               [OUTPUT_DIR <dir>] [METAL_ONLY] [SETTINGS NAME=VALUE...])
#   compiles the driver sources in both flavours, links each flavour with the foundation objects
#   (global properties FOUNDATION_OBJECTS_metal / FOUNDATION_OBJECTS_sim) and writes
#   <OUTPUT_DIR>/metal/<Name>.efi and <OUTPUT_DIR>/sim/<Name>.efi (default OUTPUT_DIR:
#   ${CMAKE_BINARY_DIR}/images). Creates the target image_<Name>. Deliverables (no OUTPUT_DIR; see
#   board_deliverable in cmake/Deliverables.cmake) are also collected in the global property EFI_DELIVERABLE_TARGETS for the `images` target;
#   test-only images pass an OUTPUT_DIR inside the test build tree and stay out of it.
#
# What the link guarantees:
#   - DXE drivers: subsystem EFI_BOOT_SERVICE_DRIVER (11); SMM drivers: EFI_RUNTIME_DRIVER (12);
#     test applications (KIND app, always with an OUTPUT_DIR): EFI_APPLICATION (10);
#   - METAL_ONLY links just the metal flavour (an image that only ever runs on real firmware);
#   - SETTINGS compiles the image's own sources with those board settings (a test image for
#     another machine, always with an OUTPUT_DIR); the foundation objects stay as they are;
#   - no C library, no imports; relocatable (base relocations kept, /fixed:no, /dynamicbase);
#   - the sim flavour is a DLL whose only export is the data symbol gHostBus
#     (foundation/host_bus.h), which the simulator's loader fills before calling the entry;
#   - section alignment 0x1000 (lld-link's default), file alignment 0x200, no debug directory.
set(EFI_LINK_FLAGS
  /nologo /machine:x64 /nodefaultlib /dynamicbase /fixed:no /nxcompat /debug:none
  /filealign:512 /opt:ref)

function(efi_add_image)
  cmake_parse_arguments(ARG "METAL_ONLY" "NAME;KIND;ENTRY;OUTPUT_DIR" "SOURCES;SETTINGS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_ENTRY OR NOT ARG_SOURCES)
    message(FATAL_ERROR "efi_add_image: NAME, ENTRY and SOURCES are required")
  endif()
  if(ARG_KIND STREQUAL "dxe")
    set(subsystem efi_boot_service_driver)
  elseif(ARG_KIND STREQUAL "smm")
    set(subsystem efi_runtime_driver)
  elseif(ARG_KIND STREQUAL "app" AND ARG_OUTPUT_DIR)
    set(subsystem efi_application)
  else()
    message(FATAL_ERROR "efi_add_image(${ARG_NAME}): KIND must be dxe or smm (or app, test images only)")
  endif()
  if(ARG_SETTINGS AND NOT ARG_OUTPUT_DIR)
    message(FATAL_ERROR "efi_add_image(${ARG_NAME}): SETTINGS are for test images with an OUTPUT_DIR")
  endif()
  if(ARG_OUTPUT_DIR)
    set(out_dir ${ARG_OUTPUT_DIR})
  else()
    set(out_dir ${CMAKE_BINARY_DIR}/images)
    set_property(GLOBAL APPEND PROPERTY EFI_DELIVERABLE_TARGETS image_${ARG_NAME})
  endif()

  set(flavours metal sim)
  if(ARG_METAL_ONLY)
    set(flavours metal)
  endif()
  set(outputs)
  foreach(flavour IN LISTS flavours)
    efi_compile_objects(driver_objects FLAVOUR ${flavour} SOURCES ${ARG_SOURCES}
                        SETTINGS ${ARG_SETTINGS})
    get_property(foundation_objects GLOBAL PROPERTY FOUNDATION_OBJECTS_${flavour})
    set(image ${out_dir}/${flavour}/${ARG_NAME}.efi)
    set(flavour_flags)
    if(flavour STREQUAL "sim")
      # lld-link always writes an import library for a DLL; keep it out of the image folder.
      set(flavour_flags /dll /implib:${CMAKE_BINARY_DIR}/efi-obj/implib/${ARG_NAME}.lib)
    endif()
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/${flavour}
              ${CMAKE_BINARY_DIR}/efi-obj/implib
      COMMAND ${EFI_LLD_LINK} ${EFI_LINK_FLAGS} ${flavour_flags} /subsystem:${subsystem}
              /entry:${ARG_ENTRY} /out:${image} ${driver_objects} ${foundation_objects}
      DEPENDS ${driver_objects} ${foundation_objects}
      COMMENT "EFI ${flavour} link ${ARG_NAME}.efi"
      VERBATIM)
    list(APPEND outputs ${image})
  endforeach()
  add_custom_target(image_${ARG_NAME} DEPENDS ${outputs})
  if(TARGET foundation_freestanding)
    add_dependencies(image_${ARG_NAME} foundation_freestanding)
  endif()
endfunction()
