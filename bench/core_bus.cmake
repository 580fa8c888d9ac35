# RAM word loads and stores through the bus operations, against direct array access.
psx_bench(bench_core_bus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_core_bus.cpp LIBS runtime)
