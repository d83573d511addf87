# The deliverables: each one declared once, by the folder that owns its code.
#
# board_deliverable(NAME <Name> KIND dxe|smm SOURCES <src>... BUDGET <bytes> FILE_GUID <guid>
#                   DEPEX TRUE|<protocol>... [DISPATCH_AFTER <Name>])
#   NAME            the image's name (<Name>.efi) and its entry point <Name>Entry (extern "C" EFIAPI);
#   KIND            dxe (boot-service driver) or smm (SMM driver, a runtime-driver image);
#   SOURCES         the image's own sources, relative to the calling folder or absolute; the
#                   foundation is linked into every image and is not listed;
#   BUDGET          the metal image's size budget in bytes (scripts/image-sizes.sh);
#   FILE_GUID       the FFS file name of the deliverable in the board's volume, fixed once chosen;
#   DEPEX           the protocols the driver's entry needs and fails without (names of
#                   sim/fv/protocol_names.cpp), all of them required; TRUE when it needs none;
#   DISPATCH_AFTER  the deliverable placed just before this one in the volume (the dispatcher's
#                   order among drivers whose expressions hold, and the order of loose images).
#                   Exactly one deliverable, the first, has none; the others form one chain.
#
# images/CMakeLists.txt reads the declarations: it links each image (efi_add_image) and writes
# build/images/deliverables.txt, one "Name kind budget" line per deliverable in dispatch order,
# build/generated/deliverable_order.h, the same order compiled into the simulated board, and the
# deliverables' firmware volumes (images/BoardDrivers.fv of the metal images, BoardDriversSim.fv).
# A declaration without sources, kind or budget fails the configure step: a build that silently
# left an image out would test and ship eight drivers as if they were nine.

function(board_deliverable)
  cmake_parse_arguments(ARG "" "NAME;KIND;BUDGET;DISPATCH_AFTER;FILE_GUID" "SOURCES;DEPEX" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "board_deliverable: NAME is required")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}) declares no sources")
  endif()
  if(NOT ARG_KIND MATCHES "^(dxe|smm)$")
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}): KIND must be dxe or smm")
  endif()
  if(NOT ARG_BUDGET MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}): BUDGET must be a byte count")
  endif()
  set(hex4 "[0-9A-F][0-9A-F][0-9A-F][0-9A-F]")
  if(NOT ARG_FILE_GUID MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}): FILE_GUID must be a GUID in upper-case hex")
  endif()
  if(NOT ARG_DEPEX)
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}): DEPEX must be TRUE or the protocols the entry needs")
  endif()
  if("TRUE" IN_LIST ARG_DEPEX)
    set(ARG_DEPEX "")
  endif()
  get_property(declared GLOBAL PROPERTY BOARD_DELIVERABLES)
  if(ARG_NAME IN_LIST declared)
    message(FATAL_ERROR "board_deliverable(${ARG_NAME}) is declared twice")
  endif()
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BOARD_DELIVERABLES ${ARG_NAME})
  set_property(GLOBAL PROPERTY DELIVERABLE_SOURCES_${ARG_NAME} ${sources})
  set_property(GLOBAL PROPERTY DELIVERABLE_KIND_${ARG_NAME} ${ARG_KIND})
  set_property(GLOBAL PROPERTY DELIVERABLE_BUDGET_${ARG_NAME} ${ARG_BUDGET})
  set_property(GLOBAL PROPERTY DELIVERABLE_DISPATCH_AFTER_${ARG_NAME} "${ARG_DISPATCH_AFTER}")
  set_property(GLOBAL PROPERTY DELIVERABLE_FILE_GUID_${ARG_NAME} ${ARG_FILE_GUID})
  set_property(GLOBAL PROPERTY DELIVERABLE_DEPEX_${ARG_NAME} "${ARG_DEPEX}")
endfunction()

# board_deliverable_dispatch_order(<out-var>): the declared deliverables in dispatch order,
# following the DISPATCH_AFTER chain from the one deliverable without it.
function(board_deliverable_dispatch_order out_var)
  get_property(declared GLOBAL PROPERTY BOARD_DELIVERABLES)
  set(first)
  foreach(name IN LISTS declared)
    get_property(after GLOBAL PROPERTY DELIVERABLE_DISPATCH_AFTER_${name})
    if(after STREQUAL "")
      if(first)
        message(FATAL_ERROR "deliverables ${first} and ${name} both lack DISPATCH_AFTER: "
                            "only the first dispatched deliverable has none")
      endif()
      set(first ${name})
    elseif(NOT after IN_LIST declared)
      message(FATAL_ERROR "deliverable ${name}: DISPATCH_AFTER ${after} names no declared deliverable")
    else()
      if(DEFINED next_of_${after})
        message(FATAL_ERROR "deliverables ${next_of_${after}} and ${name} both follow ${after}")
      endif()
      set(next_of_${after} ${name})
    endif()
  endforeach()
  set(order)
  set(name ${first})
  while(name)
    list(APPEND order ${name})
    set(name ${next_of_${name}})
  endwhile()
  list(LENGTH order ordered)
  list(LENGTH declared count)
  if(NOT ordered EQUAL count)
    message(FATAL_ERROR "the DISPATCH_AFTER chain from ${first} reaches ${ordered} of the ${count} "
                        "deliverables (${order}); the others follow each other in a loop")
  endif()
  set(${out_var} ${order} PARENT_SCOPE)
endfunction()
