# The SPU: registers, transfers, interrupt and CD input; voices, envelopes, mixer and reverb;
# the save-state section and diagnostics; the shadow mix and its verifier; the audio trace.
psx_test(devices_spu_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spu_registers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_trace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_snapshot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_shadow_test.cpp
  LIBS devices runtime gpu)

# The guest program of tests/guest/spu, interpreted and compiled on the machine with equal
# results, registers and RAM.
if(COMMAND psx_guest_compare_test AND TARGET guest_spu)
  psx_guest_compare_test(guest_spu LABEL devices SAME_STATE)
endif()
