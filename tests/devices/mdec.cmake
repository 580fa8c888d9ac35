# The MDEC: decoder, section and diagnostics on the host; a build with a broken IDCT that the
# start-up self-test must stop; and the guest program of tests/guest/mdec, which decodes our
# encoder's picture through DMA channels 0 and 1, run interpreted and compiled and compared
# with the host-side decoder.
psx_test(devices_mdec_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mdec_decoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mdec_state_test.cpp
  LIBS devices runtime gpu mdec_encoder_lib)

# Its own copy of the decoder, so the library stays as it is.
psx_test(devices_mdec_fault_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mdec_fault_test.cpp
    ${PROJECT_SOURCE_DIR}/devices/mdec.cpp
    ${PROJECT_SOURCE_DIR}/devices/mdec_snapshot.cpp
  LIBS devices runtime gpu)
target_compile_definitions(devices_mdec_fault_test PRIVATE MDEC_FAULT_INJECT_IDCT)

# tests/guest builds the program; the machine and its compare test come from tests/machine.
if(TARGET guest_mdec AND COMMAND psx_guest_compare_test)
  psx_guest_compare_test(guest_mdec LABEL devices SAME_STATE)
  psx_machine_test(devices_mdec_guest_test LABEL devices
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mdec_guest_test.cpp GAME_UNIT guest_mdec_unit)
  target_compile_definitions(devices_mdec_guest_test PRIVATE
    "GUEST_MDEC_EXE=\"$<TARGET_PROPERTY:guest_mdec,GUEST_EXE>\""
    "MDEC_TEST_PICTURE_BIN=\"$<TARGET_PROPERTY:guest_mdec_picture,MDEC_BIN>\"")
  add_dependencies(devices_mdec_guest_test guest_mdec guest_mdec_picture)
endif()

# Mutated save-state sections through the reader and then through the decoder, built with
# AddressSanitizer and UBSan. Label "fuzz" only.
add_executable(devices_mdec_section_fuzz ${CMAKE_CURRENT_LIST_DIR}/mdec_section_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/devices/mdec.cpp ${PROJECT_SOURCE_DIR}/devices/mdec_snapshot.cpp)
target_include_directories(devices_mdec_section_fuzz PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(devices_mdec_section_fuzz PRIVATE devices runtime gpu mdec_encoder_lib)
target_compile_options(devices_mdec_section_fuzz PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(devices_mdec_section_fuzz PRIVATE -fsanitize=address,undefined)
psx_warnings(devices_mdec_section_fuzz)
add_test(NAME devices_mdec_section_fuzz COMMAND devices_mdec_section_fuzz 20000)
set_tests_properties(devices_mdec_section_fuzz PROPERTIES LABELS fuzz)
