# The frame pacer over ten seconds at the NTSC guest rate against the same frame loop
# uncapped: paced frames per second, its error against 59.94, and the uncapped/paced ratio.
psx_bench(bench_frame_pacing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_frame_pacing.cpp)
psx_host_link(bench_frame_pacing)
