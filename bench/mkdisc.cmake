# mkdisc: raw Mode 2 Form 1 encoding throughput, against a plain copy of the same bytes.
psx_bench(bench_mkdisc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_mkdisc.cpp LIBS mkdisc_lib)
