# The text translation: its tables, the per-dispatch hook and the report on the machine's own
# guest RAM (label xlate). The mutation run over table files is
# tests/fuzz/text_xlate_fuzz.
psx_test(text_xlate_tests LABEL xlate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_xlate_test.cpp
  LIBS mods)
