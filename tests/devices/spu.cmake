# The SPU: registers, transfers, interrupt and CD input; voices, envelopes, mixer and reverb;
# the save-state section and diagnostics; the shadow mix and its verifier; the audio trace;
# the mixer against a frame-by-frame reference on random settings and on a table of scenes,
# its reverb runs on a table of presets and on crowded random ones.
psx_test(devices_spu_test LABEL devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spu_registers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_trace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_snapshot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_shadow_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_mix_reference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_mix_diff_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_mix_scenes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spu_reverb_runs_test.cpp
  LIBS devices runtime gpu)

# The guest program of tests/guest/spu, interpreted and compiled on the machine with equal
# results, registers and RAM.
if(COMMAND psx_guest_compare_test AND TARGET guest_spu)
  psx_guest_compare_test(guest_spu LABEL devices SAME_STATE)
endif()

# Mutated save-state sections and register writes through the SPU, with AddressSanitizer and
# UBSan. The SPU's files are compiled into the program itself. Label "fuzz" only.
add_executable(devices_spu_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/spu_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu_voice.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu_mix_runs.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu_reverb.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu_snapshot.cpp
  ${PROJECT_SOURCE_DIR}/devices/spu_shadow.cpp
  ${PROJECT_SOURCE_DIR}/devices/audio_shadow.cpp
  ${PROJECT_SOURCE_DIR}/devices/audio_trace.cpp
  ${PROJECT_SOURCE_DIR}/devices/crc32.cpp)
target_include_directories(devices_spu_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
# The audio trace writes its WAV dumps through common/.
target_link_libraries(devices_spu_fuzz PRIVATE common)
target_compile_options(devices_spu_fuzz PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(devices_spu_fuzz PRIVATE -fsanitize=address,undefined)
psx_warnings(devices_spu_fuzz)
add_test(NAME devices_spu_fuzz COMMAND devices_spu_fuzz 200000)
set_tests_properties(devices_spu_fuzz PROPERTIES LABELS fuzz)
