# Generated units: the recompiler (tools/recompiler, target psx_recompile) run at build time,
# its output compiled into a library.
#
#   psx_recompile_bios(NAME PROFILE file IMAGE file SEEDS file
#                      [STEM stem] [PARTS n] [OUT_DIR dir] [DEPENDS ...] [STATIC] [NO_STRICT]
#                      [HOT name-or-address ...])
#   psx_recompile_game(NAME GAME_TOML file STEM stem [EXE file] [SEEDS file]
#                      [PARTS n] [OUT_DIR dir] [DEPENDS ...] [STATIC] [NO_STRICT]
#                      [DISCOVERY whole-image|reachable] [PIECE_INSNS n])
#
# Each makes OUT_DIR/STEM_full_NN.cpp (exactly PARTS files, so the build knows them in
# advance and compiles them in parallel) and OUT_DIR/STEM_dispatch.cpp, plus a report
# OUT_DIR/STEM_report.txt, and the library NAME of them. The library is an OBJECT library
# unless STATIC is given: the runtime refers to the units' tables weakly, and a weak
# reference never pulls a member out of an archive. It links nothing itself; the program that
# links it links the runtime. The BIOS profile's own image and seed paths name build outputs
# by their file names only, so IMAGE and SEEDS give the real ones. The target property
# PSX_GENERATED_DIR holds OUT_DIR. The generated code gets its own compile flags, not the
# project's warnings.
#
# HOT names the BIOS functions (seed names or 0x addresses) that get the inline forms of the
# cycle steps, loads and interrupt checks, as game code does: the busy loops the BIOS spends
# its time in. The rest of the BIOS gets the compact forms, which keep its build time down.
#
# PIECE_INSNS: a function longer than this becomes pieces of about this many instructions
# (the tool's default otherwise); tests cut small functions this way.
#
# The recompiler target must exist when these are called (tools/ is added first).

function(_psx_recompile_unit name form)
  cmake_parse_arguments(R "STATIC;NO_STRICT" "PROFILE;GAME_TOML;IMAGE;EXE;SEEDS;STEM;PARTS;OUT_DIR;DISCOVERY;PIECE_INSNS"
    "DEPENDS;HOT" ${ARGN})
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "psx_recompile_${form}(${name}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET psx_recompile)
    message(FATAL_ERROR "psx_recompile_${form}(${name}): the recompiler (tools/recompiler) is not part of the build")
  endif()
  if(NOT R_PARTS)
    set(R_PARTS 8)
  endif()
  if(NOT R_OUT_DIR)
    set(R_OUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  endif()

  set(inputs "")
  set(args "")
  if(form STREQUAL "bios")
    if(NOT R_PROFILE OR NOT R_IMAGE OR NOT R_SEEDS)
      message(FATAL_ERROR "psx_recompile_bios(${name}): PROFILE, IMAGE and SEEDS are required")
    endif()
    if(NOT R_STEM)
      set(R_STEM OpenBIOS)
    endif()
    list(APPEND args --bios-profile "${R_PROFILE}" --image "${R_IMAGE}" --seeds "${R_SEEDS}")
    list(APPEND inputs "${R_PROFILE}" "${R_IMAGE}" "${R_SEEDS}")
  else()
    if(NOT R_GAME_TOML OR NOT R_STEM)
      message(FATAL_ERROR "psx_recompile_game(${name}): GAME_TOML and STEM are required")
    endif()
    list(APPEND args --game "${R_GAME_TOML}")
    list(APPEND inputs "${R_GAME_TOML}")
    if(R_EXE)
      list(APPEND args --image "${R_EXE}")
      list(APPEND inputs "${R_EXE}")
    endif()
    if(R_SEEDS)
      list(APPEND args --seeds "${R_SEEDS}")
      list(APPEND inputs "${R_SEEDS}")
    endif()
    if(R_DISCOVERY)
      list(APPEND args --discovery "${R_DISCOVERY}")
    endif()
  endif()
  if(R_NO_STRICT)
    list(APPEND args --no-strict)
  endif()
  if(DEFINED R_PIECE_INSNS)
    list(APPEND args --piece-insns ${R_PIECE_INSNS})
  endif()
  foreach(h IN LISTS R_HOT)
    list(APPEND args --hot "${h}")
  endforeach()

  # The tool names its files STEM_full_NN with two digits (three beyond 100 parts).
  set(width 2)
  if(R_PARTS GREATER 100)
    set(width 3)
  endif()
  set(sources "")
  math(EXPR last "${R_PARTS} - 1")
  foreach(i RANGE ${last})
    string(LENGTH "${i}" len)
    math(EXPR pad "${width} - ${len}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND sources "${R_OUT_DIR}/${R_STEM}_full_${zeros}${i}.cpp")
  endforeach()
  list(APPEND sources "${R_OUT_DIR}/${R_STEM}_dispatch.cpp")

  # Files whose text did not change keep their time stamps (the tool leaves them alone), so
  # they are byproducts behind a stamp and only what changed is compiled again.
  set(stamp "${R_OUT_DIR}/${R_STEM}.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${sources} "${R_OUT_DIR}/${R_STEM}_report.txt"
    COMMAND psx_recompile ${args} --out-dir "${R_OUT_DIR}" --out-stem "${R_STEM}" --parts ${R_PARTS}
            --report "${R_OUT_DIR}/${R_STEM}_report.txt"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS psx_recompile ${inputs} ${R_DEPENDS}
    COMMENT "Recompiling ${form} unit ${R_STEM}"
    VERBATIM)

  # The generating command belongs to a target of its own: byproducts alone do not pull it in.
  add_custom_target(${name}_generate DEPENDS "${stamp}")
  if(R_STATIC)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} OBJECT ${sources})
  endif()
  add_dependencies(${name} ${name}_generate)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE -fno-strict-aliasing -fno-tree-slp-vectorize -Wno-unused-label)
  set_target_properties(${name} PROPERTIES PSX_GENERATED_DIR "${R_OUT_DIR}")
endfunction()

function(psx_recompile_bios name)
  _psx_recompile_unit(${name} bios ${ARGN})
endfunction()

function(psx_recompile_game name)
  _psx_recompile_unit(${name} game ${ARGN})
endfunction()
