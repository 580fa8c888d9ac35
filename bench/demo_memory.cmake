# Memory of a long headless session of the real program on the bundled demo: resident size of
# each large static store and mapping, and the peak resident set against 200 MB. It runs a
# fresh copy of the program folder.
if(TARGET psxtrelvik AND DEFINED PSX_DEMO_GAME_TOML_BUILD)
  add_executable(bench_demo_memory ${CMAKE_CURRENT_SOURCE_DIR}/bench_demo_memory.cpp
    ${PROJECT_SOURCE_DIR}/tests/host/program_runner.cpp)
  psx_warnings(bench_demo_memory)
  target_include_directories(bench_demo_memory PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/host)
  target_compile_definitions(bench_demo_memory PRIVATE PSX_PROGRAM="$<TARGET_FILE:psxtrelvik>"
    PSX_DEMO_GAME_TOML_BUILD="${PSX_DEMO_GAME_TOML_BUILD}")
  add_dependencies(bench_demo_memory program)
endif()
