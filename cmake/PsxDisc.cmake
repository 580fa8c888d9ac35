# Disc images made by tools/mkdisc at build time.
#
# psx_disc_image(NAME [DIR dir] [FILES DISCNAME=path ...] [DEPENDS targets...]
#                [ISO] [BINCUE] [VOLUME_ID id])
#
# Makes ${CMAKE_CURRENT_BINARY_DIR}/NAME.iso (ISO, the default) and/or NAME.bin + NAME.cue
# (BINCUE), and a target NAME carrying their absolute paths in the properties DISC_ISO,
# DISC_BIN and DISC_CUE. DIR is walked recursively (names are upper-cased); FILES paths may be
# relative to the current source directory or generator expressions such as
# $<TARGET_FILE:demo_exe>. DEPENDS names targets whose outputs go on the disc. DIR is listed
# when CMake runs, so files that other targets write at build time belong in FILES.
function(psx_disc_image name)
  cmake_parse_arguments(D "ISO;BINCUE" "DIR;VOLUME_ID" "FILES;DEPENDS" ${ARGN})
  if(D_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "psx_disc_image(${name}): unknown arguments: ${D_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT D_DIR AND NOT D_FILES)
    message(FATAL_ERROR "psx_disc_image(${name}): give DIR and/or FILES")
  endif()
  if(NOT TARGET mkdisc)
    message(FATAL_ERROR "psx_disc_image(${name}): the mkdisc tool target does not exist yet")
  endif()
  if(NOT D_ISO AND NOT D_BINCUE)
    set(D_ISO ON)
  endif()

  set(args)
  set(deps mkdisc ${D_DEPENDS})
  if(D_DIR)
    get_filename_component(dir "${D_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args --dir "${dir}")
    # Files present at configure time; CONFIGURE_DEPENDS re-checks the listing on each build.
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS "${dir}/*")
    list(APPEND deps ${dir_files})
  endif()
  foreach(entry IN LISTS D_FILES)
    string(FIND "${entry}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "psx_disc_image(${name}): FILES entry \"${entry}\" is not DISCNAME=path")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} disc_name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 host)
    if(host STREQUAL "")
      message(FATAL_ERROR "psx_disc_image(${name}): FILES entry \"${entry}\" has no path")
    endif()
    if(NOT host MATCHES "^\\$<")
      get_filename_component(host "${host}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND args --file "${disc_name}=${host}")
    list(APPEND deps "${host}")
  endforeach()
  if(DEFINED D_VOLUME_ID)
    list(APPEND args --volume-id "${D_VOLUME_ID}")
  endif()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(outputs)
  if(D_ISO)
    list(APPEND args --iso "${base}.iso")
    list(APPEND outputs "${base}.iso")
  endif()
  if(D_BINCUE)
    list(APPEND args --bin "${base}.bin" --cue "${base}.cue")
    list(APPEND outputs "${base}.bin" "${base}.cue")
  endif()

  add_custom_command(OUTPUT ${outputs}
    COMMAND mkdisc ${args}
    DEPENDS ${deps}
    COMMENT "Building disc image ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${outputs})
  if(D_DEPENDS)
    add_dependencies(${name} ${D_DEPENDS})
  endif()
  if(D_ISO)
    set_target_properties(${name} PROPERTIES DISC_ISO "${base}.iso")
  endif()
  if(D_BINCUE)
    set_target_properties(${name} PROPERTIES DISC_BIN "${base}.bin" DISC_CUE "${base}.cue")
  endif()
endfunction()
