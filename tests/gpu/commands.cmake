# GP0 intake and execution, the renderer interface and VRAM dirty rows, seen through a
# recording fake renderer.
psx_test(gpu_command_tests LABEL gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_gp0_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_cmd_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_gp0_bus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_cmd_precise_test.cpp
  LIBS gpu)
