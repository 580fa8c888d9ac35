# The widescreen engine: configuration and game-mode detection, cull sites, split screen and
# the native-wide target, the linked-list prepass and transforms, the aspect cone, the
# backdrop and the 2D background check, and the GTE's widescreen projection, seen through the
# recording fake renderer.
psx_test(gpu_widescreen_tests LABEL gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/ws_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_cull_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_split_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_ui_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_backdrop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ws_bg2d_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gte_ws_test.cpp
  LIBS gpu)
