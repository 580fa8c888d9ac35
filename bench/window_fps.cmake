# The program in its 1280 x 960 game window on the (virtual) X display with the bundled demo:
# frames per second of the OpenGL renderer and of the software renderer, measured one after
# the other in the same run, and their ratio.
if(TARGET psxtrelvik AND TARGET demo_disc)
  psx_bench(bench_window_fps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_window_fps.cpp
    ${PROJECT_SOURCE_DIR}/tests/host/program_runner.cpp)
  target_include_directories(bench_window_fps PRIVATE ${PROJECT_SOURCE_DIR}/tests/host)
  target_compile_definitions(bench_window_fps PRIVATE
    PSX_PROGRAM="$<TARGET_FILE:psxtrelvik>"
    PSX_DEMO_GAME_TOML_BUILD="${PSX_DEMO_GAME_TOML_BUILD}")
  add_dependencies(bench_window_fps program)
endif()
