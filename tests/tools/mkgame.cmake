# mkgame: game folders from discs made by mkdisc in the test's own temporary folders.
psx_test(mkgame_test LABEL tools
  SOURCES mkgame_test.cpp
  LIBS mkgame_lib devices_disc_fixtures)
target_include_directories(mkgame_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/devices)
