# GTE commands per second (RTPT, NCDT, MVMVA) through the full command frame, against a plain
# 3x3 integer matrix-vector loop.
psx_bench(bench_gte SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_gte.cpp LIBS gpu)
