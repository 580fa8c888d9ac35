# The CD-ROM controller: registers and interrupts, commands, reading and timing, XA-ADPCM and
# CD audio, the save-state section, warm routes and diagnostics; and the guest program of
# tests/guest/cdrom run interpreted on the real bus against a disc image.
add_library(devices_xa_encoder STATIC ${CMAKE_CURRENT_LIST_DIR}/xa_encoder.cpp)
target_include_directories(devices_xa_encoder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
psx_warnings(devices_xa_encoder)

psx_test(devices_cdrom_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cdrom_registers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cdrom_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cdrom_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cdrom_service_test.cpp
  LIBS devices runtime gpu devices_disc_fixtures)

# A binary of its own: it stands in for the SPU's CD audio input to see what is pushed (symbol
# names as the compiler writes them).
psx_test(devices_cdrom_audio_test LABEL devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdrom_audio_test.cpp
  LIBS devices runtime gpu devices_disc_fixtures devices_xa_encoder)
target_link_options(devices_cdrom_audio_test PRIVATE
  -Wl,--wrap=_Z17spu_cd_audio_pushPKsi -Wl,--wrap=_Z18spu_cd_audio_resetv)

# tests/guest builds the program once it lists the folder; until then it is built here.
if(NOT TARGET guest_cdrom)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/guest/cdrom ${CMAKE_CURRENT_BINARY_DIR}/guest_cdrom)
endif()
psx_test(devices_cdrom_guest_test LABEL devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cdrom_guest_test.cpp
  LIBS guest_code devices runtime)
target_include_directories(devices_cdrom_guest_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest_code)
target_compile_definitions(devices_cdrom_guest_test PRIVATE
  "GUEST_CDROM_EXE=\"$<TARGET_PROPERTY:guest_cdrom,GUEST_EXE>\""
  "GUEST_CDROM_DISC=\"$<TARGET_PROPERTY:guest_cdrom_disc,DISC_ISO>\"")
add_dependencies(devices_cdrom_guest_test guest_cdrom guest_cdrom_disc)
