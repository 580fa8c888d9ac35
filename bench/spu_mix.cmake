# The mixer's cost per output frame: a video frame's worth of frames (735) per call, with no
# voice, with three looping voices and reverb (what the demo plays) and with all 24 voices.
psx_bench(bench_spu_mix SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_spu_mix.cpp LIBS devices runtime gpu)
