# Guest (MIPS R3000A) programs, built with Debian's mipsel cross compiler.
#
#   psx_guest_program(NAME SOURCES src... [TEXT_ADDR addr] [LINKER_SCRIPT file]
#                     [NO_CRT0] [NO_RUNTIME] [INCLUDES dirs...] [DEFINES defs...]
#                     [COMPILE_OPTIONS opts...] [LINK_OPTIONS opts...]
#                     [MKEXE_OPTIONS opts...] [RAW] [PAD_TO n])
#
# makes ${CMAKE_CURRENT_BINARY_DIR}/NAME.elf, NAME.map and NAME.exe (NAME.bin with RAW), a
# target NAME built by default, and the target properties GUEST_ELF, GUEST_EXE (the .exe
# or .bin) and GUEST_MAP holding their absolute paths. Sources are C (.c) or assembly
# (.S preprocessed, .s not). mkexe converts the linked ELF and refuses code with
# instructions the R3000A lacks. tools/guest/README.md describes the run-time conventions.
#
# The cross compiler's libgcc is built for MIPS32r2, so nothing links it: 64-bit division
# and the memory functions come from tools/guest/runtime.

find_program(PSX_GUEST_CC mipsel-linux-gnu-gcc)
find_program(PSX_GUEST_AR mipsel-linux-gnu-ar)
if(NOT PSX_GUEST_CC OR NOT PSX_GUEST_AR)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc / mipsel-linux-gnu-ar not found: the guest tool chain "
    "(gcc-mipsel-linux-gnu, binutils-mipsel-linux-gnu) is missing; run scripts/setup-deps.sh")
endif()

set(PSX_GUEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/guest")
cmake_path(NORMAL_PATH PSX_GUEST_DIR)
set(PSX_GUEST_LINKER_SCRIPT "${PSX_GUEST_DIR}/psx-exe.ld")
set(PSX_GUEST_DEFAULT_TEXT_ADDR 0x80010000)

# GCC turns copy and fill loops into memcpy/memset calls even with -ffreestanding, which
# would make the runtime's own memcpy call itself: -fno-tree-loop-distribute-patterns.
set(PSX_GUEST_CFLAGS
  -march=r3000 -mtune=r3000 -msoft-float -mno-abicalls -fno-pic -mno-gpopt -G0
  -ffreestanding -fno-builtin -fno-strict-aliasing -fno-tree-loop-distribute-patterns
  -fno-asynchronous-unwind-tables -fno-unwind-tables -nostdlib -O2 -g
  -Wall -Wextra
  "-I${PSX_GUEST_DIR}/include")
set(PSX_GUEST_LDFLAGS
  -march=r3000 -msoft-float -mno-abicalls -nostdlib -static -no-pie
  -Wl,--build-id=none -Wl,-z,max-page-size=4096)

# _psx_guest_compile(OUT_VAR OBJ_DIR TAG SOURCES... [INCLUDES ...] [DEFINES ...] [OPTIONS ...])
# One custom command per source; the depfile makes header edits rebuild the object.
function(_psx_guest_compile out_var obj_dir tag)
  cmake_parse_arguments(C "" "" "SOURCES;INCLUDES;DEFINES;OPTIONS" ${ARGN})
  set(flags ${PSX_GUEST_CFLAGS})
  foreach(inc ${C_INCLUDES})
    cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND flags "-I${inc}")
  endforeach()
  foreach(def ${C_DEFINES})
    list(APPEND flags "-D${def}")
  endforeach()
  list(APPEND flags ${C_OPTIONS})

  set(objs "")
  set(index 0)
  foreach(src ${C_SOURCES})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    cmake_path(GET src FILENAME base)
    cmake_path(GET src EXTENSION LAST_ONLY ext)
    if(ext STREQUAL ".c")
      set(lang_flags -std=gnu11)
    elseif(ext STREQUAL ".S" OR ext STREQUAL ".s")
      set(lang_flags "")
    else()
      message(FATAL_ERROR "${tag}: guest source ${src} is neither C (.c) nor assembly (.S/.s)")
    endif()
    # The index keeps two sources of the same name from different folders apart.
    set(obj "${obj_dir}/${index}_${base}.o")
    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${src}")
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND "${PSX_GUEST_CC}" ${flags} ${lang_flags} -MMD -MP -MF "${obj}.d" -MT "${obj}"
              -c "${src}" -o "${obj}"
      DEPENDS "${src}"
      DEPFILE "${obj}.d"
      COMMENT "Guest CC ${tag}: ${shown}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objs "${obj}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

# crt0 and the runtime library are built once, here, and shared by every program.
set(PSX_GUEST_RUNTIME_DIR "${PROJECT_BINARY_DIR}/guest-runtime")
set(PSX_GUEST_RUNTIME_LIB "${PSX_GUEST_RUNTIME_DIR}/libpsxguest.a")
_psx_guest_compile(_psx_guest_rt_objs "${PSX_GUEST_RUNTIME_DIR}" runtime
  SOURCES "${PSX_GUEST_DIR}/runtime/string.c" "${PSX_GUEST_DIR}/runtime/divdi3.c")
_psx_guest_compile(_psx_guest_crt0 "${PSX_GUEST_RUNTIME_DIR}" crt0
  SOURCES "${PSX_GUEST_DIR}/crt0.S")
set(PSX_GUEST_CRT0 "${_psx_guest_crt0}")
add_custom_command(
  OUTPUT "${PSX_GUEST_RUNTIME_LIB}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${PSX_GUEST_RUNTIME_LIB}"
  COMMAND "${PSX_GUEST_AR}" rcs "${PSX_GUEST_RUNTIME_LIB}" ${_psx_guest_rt_objs}
  DEPENDS ${_psx_guest_rt_objs}
  COMMENT "Guest AR runtime: libpsxguest.a"
  VERBATIM)
add_custom_target(psx_guest_runtime DEPENDS "${PSX_GUEST_RUNTIME_LIB}" "${PSX_GUEST_CRT0}")

function(psx_guest_program name)
  cmake_parse_arguments(G "NO_CRT0;NO_RUNTIME;RAW" "TEXT_ADDR;LINKER_SCRIPT;PAD_TO"
    "SOURCES;INCLUDES;DEFINES;COMPILE_OPTIONS;LINK_OPTIONS;MKEXE_OPTIONS" ${ARGN})
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "psx_guest_program(${name}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT G_SOURCES)
    message(FATAL_ERROR "psx_guest_program(${name}): no SOURCES")
  endif()
  if(DEFINED G_PAD_TO AND NOT G_RAW)
    message(FATAL_ERROR "psx_guest_program(${name}): PAD_TO needs RAW")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(elf "${out}.elf")
  set(map "${out}.map")
  if(G_RAW)
    set(image "${out}.bin")
  else()
    set(image "${out}.exe")
  endif()

  _psx_guest_compile(objs "${out}.objs" ${name}
    SOURCES ${G_SOURCES} INCLUDES ${G_INCLUDES} DEFINES ${G_DEFINES} OPTIONS ${G_COMPILE_OPTIONS})

  set(link_flags ${PSX_GUEST_LDFLAGS})
  if(G_LINKER_SCRIPT)
    cmake_path(ABSOLUTE_PATH G_LINKER_SCRIPT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    set(script "${G_LINKER_SCRIPT}")
  else()
    set(script "${PSX_GUEST_LINKER_SCRIPT}")
  endif()
  if(G_TEXT_ADDR)
    list(APPEND link_flags "-Wl,--defsym=__psx_text_addr=${G_TEXT_ADDR}")
  elseif(NOT G_LINKER_SCRIPT)
    list(APPEND link_flags "-Wl,--defsym=__psx_text_addr=${PSX_GUEST_DEFAULT_TEXT_ADDR}")
  endif()
  list(APPEND link_flags ${G_LINK_OPTIONS})

  set(link_inputs "")
  if(NOT G_NO_CRT0)
    list(APPEND link_inputs "${PSX_GUEST_CRT0}")
  endif()
  list(APPEND link_inputs ${objs})
  if(NOT G_NO_RUNTIME)
    list(APPEND link_inputs "${PSX_GUEST_RUNTIME_LIB}")
  endif()

  add_custom_command(
    OUTPUT "${elf}" "${map}"
    COMMAND "${PSX_GUEST_CC}" ${link_flags} -T "${script}" "-Wl,-Map=${map}" ${link_inputs} -o "${elf}"
    DEPENDS ${link_inputs} "${script}"
    COMMENT "Guest LD ${name}.elf"
    VERBATIM COMMAND_EXPAND_LISTS)

  set(mkexe_args ${G_MKEXE_OPTIONS})
  if(G_RAW)
    list(APPEND mkexe_args --raw)
    if(DEFINED G_PAD_TO)
      list(APPEND mkexe_args --pad-to ${G_PAD_TO})
    endif()
  endif()
  add_custom_command(
    OUTPUT "${image}"
    COMMAND $<TARGET_FILE:mkexe_cli> "${elf}" "${image}" ${mkexe_args}
    DEPENDS "${elf}" mkexe_cli
    COMMENT "mkexe ${name}"
    VERBATIM COMMAND_EXPAND_LISTS)

  add_custom_target(${name} ALL DEPENDS "${image}")
  add_dependencies(${name} psx_guest_runtime)
  set_target_properties(${name} PROPERTIES GUEST_ELF "${elf}" GUEST_EXE "${image}" GUEST_MAP "${map}")
endfunction()
