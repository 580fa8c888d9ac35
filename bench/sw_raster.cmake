# Software rasteriser triangles and pixels per second on 320 x 240 scenes, against a plain
# row-fill loop over the same area; VRAM fills and textured sprites over the same area.
psx_bench(bench_sw_raster SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sw_raster.cpp LIBS render)
