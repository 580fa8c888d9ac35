# XA-ADPCM decoding and instant-rate data sectors through the CD-ROM controller.
psx_bench(bench_cdrom SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_cdrom.cpp LIBS devices runtime gpu mkdisc_lib)
