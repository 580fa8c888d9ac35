# Display control, VBlank tick, snapshot, displayed pixels, colour model and diagnostics.
psx_test(gpu_display_tests LABEL gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gpu_display_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_display_vblank_test.cpp
  LIBS gpu)
psx_test(gpu_snapshot_tests LABEL gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_snapshot_test.cpp
  LIBS gpu)
psx_test(gpu_pixels_tests LABEL gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gpu_pixels_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_colour_test.cpp
  LIBS gpu)
psx_test(gpu_diag_tests LABEL gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_diag_test.cpp
  LIBS gpu)
