# Sequential raw-sector reads from a .bin and from the .chd made from it; the .bin rate is the
# baseline of the printed ratio.
find_program(PSX_BENCH_CHDMAN chdman)
psx_bench(bench_disc_read SOURCES bench_disc_read.cpp LIBS devices mkdisc_lib)
if(PSX_BENCH_CHDMAN)
  target_compile_definitions(bench_disc_read PRIVATE PSX_CHDMAN="${PSX_BENCH_CHDMAN}")
endif()
