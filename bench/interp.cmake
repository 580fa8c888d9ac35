# Guest cycles per host second of the interpreter on a CPU-bound guest program, as a multiple
# of the console's 33,868,800 Hz.
if(TARGET guest_code)
  psx_guest_program(bench_interp_guest SOURCES ${PROJECT_SOURCE_DIR}/tests/guest/cpu/cpu_loop.c
    DEFINES CPU_LOOP_ROUNDS=400)
  psx_bench(bench_interp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_interp.cpp LIBS guest_code)
  target_include_directories(bench_interp PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest_code)
  target_compile_definitions(bench_interp PRIVATE
    BENCH_INTERP_EXE="$<TARGET_PROPERTY:bench_interp_guest,GUEST_EXE>")
  add_dependencies(bench_interp bench_interp_guest)
endif()
