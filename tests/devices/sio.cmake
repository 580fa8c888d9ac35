# The controller port, its pads and memory cards: registers, byte timing and /ACK, routing,
# the pad protocol with configuration mode and rumble, the host's pad interface, the card
# protocol and the card image files (in temporary directories).
psx_test(devices_sio_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sio_port_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sio_pad_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sio_card_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memcard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sio_snapshot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sio_card_diag_test.cpp
  LIBS devices runtime gpu)

# tests/guest/pad driven on the machine with a pad plugged in, interpreted and compiled.
if(COMMAND psx_machine_test AND TARGET guest_pad)
  psx_guest_game_unit(guest_pad_unit guest_pad)
  psx_machine_test(devices_sio_guest_test LABEL devices
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_guest_test.cpp GAME_UNIT guest_pad_unit)
  target_compile_definitions(devices_sio_guest_test PRIVATE
    "GUEST_PAD_EXE=\"$<TARGET_PROPERTY:guest_pad,GUEST_EXE>\"")
  add_dependencies(devices_sio_guest_test guest_pad)
endif()

# A binary of its own: the synchronous pad option is read from the environment once.
psx_test(devices_sio_sync_test LABEL devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_sync_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
  LIBS devices runtime gpu)

# A binary of its own: the card workaround switch is read from the environment once.
psx_test(devices_sio_unstick_off_test LABEL devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_unstick_off_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
  LIBS devices runtime gpu)
