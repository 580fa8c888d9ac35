# Runs psx_recompile twice on the same game and BIOS fixtures, into two directories, and
# fails unless both runs wrote the same files with the same bytes.
foreach(run a b)
  file(REMOVE_RECURSE "${OUT}/${run}")
  execute_process(
    COMMAND "${TOOL}" --game "${FIXTURES}/exec_game.toml" --image "${FIXTURES}/exec_game.exe"
            --seeds "${FIXTURES}/exec_game.seeds" --out-dir "${OUT}/${run}/game" --split-bytes 4096
    RESULT_VARIABLE rc_game OUTPUT_QUIET)
  execute_process(
    COMMAND "${TOOL}" --bios-profile "${FIXTURES}/exec_bios.toml" --image "${FIXTURES}/exec_bios.bin"
            --seeds "${FIXTURES}/exec_bios.seeds" --out-dir "${OUT}/${run}/bios" --parts 3
    RESULT_VARIABLE rc_bios OUTPUT_QUIET)
  if(NOT rc_game EQUAL 0 OR NOT rc_bios EQUAL 0)
    message(FATAL_ERROR "psx_recompile failed (game ${rc_game}, BIOS ${rc_bios})")
  endif()
endforeach()

file(GLOB_RECURSE files_a RELATIVE "${OUT}/a" "${OUT}/a/*")
file(GLOB_RECURSE files_b RELATIVE "${OUT}/b" "${OUT}/b/*")
list(SORT files_a)
list(SORT files_b)
if(NOT files_a STREQUAL files_b)
  message(FATAL_ERROR "the two runs wrote different files:\n${files_a}\n${files_b}")
endif()
list(LENGTH files_a n)
if(n LESS 6)
  message(FATAL_ERROR "expected several generated files, got: ${files_a}")
endif()
foreach(f ${files_a})
  file(SHA256 "${OUT}/a/${f}" ha)
  file(SHA256 "${OUT}/b/${f}" hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${f} differs between two runs")
  endif()
endforeach()
message(STATUS "${n} files, byte-identical")
