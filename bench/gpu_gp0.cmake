# GP0 words per second for a stream of flat and textured triangles into the fake renderer,
# against a plain pass over the same words.
psx_bench(bench_gpu_gp0
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bench_gpu_gp0.cpp
    ${PROJECT_SOURCE_DIR}/tests/gpu/fake_backend.cpp
  LIBS gpu)
