# The text translation: its tables, the per-dispatch hook and the report on the machine's own
# guest RAM, and the real program translating the bundled demo in its window (label xlate). The
# mutation run over table files is tests/fuzz/text_xlate_fuzz.
psx_test(text_xlate_tests LABEL xlate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_xlate_test.cpp
  LIBS mods)

host_program_tests(text_xlate_program_tests LABEL xlate
  SOURCES ${PROJECT_SOURCE_DIR}/tests/host/host_fixtures.cpp ${PROJECT_SOURCE_DIR}/tests/host/program_runner.cpp
          ${PROJECT_SOURCE_DIR}/tests/host/x11_window.cpp ${CMAKE_CURRENT_LIST_DIR}/text_xlate_program_test.cpp)
target_include_directories(text_xlate_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/host)
