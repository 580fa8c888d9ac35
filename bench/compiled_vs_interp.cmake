# The same CPU-bound guest program (tests/guest/cpu/cpu_loop.c) run to its report on the real
# runtime, interpreted and as its compiled game unit (tests/machine); the speed-up is reported
# as a ratio measured in the same run.
if(COMMAND psx_guest_game_unit AND TARGET test_machine)
  psx_guest_program(bench_cvi_guest SOURCES ${PROJECT_SOURCE_DIR}/tests/guest/cpu/cpu_loop.c
    DEFINES CPU_LOOP_ROUNDS=400)
  psx_guest_game_unit(bench_cvi_unit bench_cvi_guest)
  psx_bench(bench_compiled_vs_interp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compiled_vs_interp.cpp
    LIBS test_machine psx_openbios_unit bench_cvi_unit)
  target_compile_definitions(bench_compiled_vs_interp PRIVATE
    "BENCH_CVI_EXE=\"$<TARGET_PROPERTY:bench_cvi_guest,GUEST_EXE>\""
    "BIOS_IMAGE=\"${PSX_MACHINE_BIOS_IMAGE}\"")
  add_dependencies(bench_compiled_vs_interp bench_cvi_guest openbios)
endif()
