# The per-instruction cycle step on a mix of ALU and load steps, against plain additions.
psx_bench(bench_core_step SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_step.cpp LIBS runtime)
