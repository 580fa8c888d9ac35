# mkdisc: volume read-back, raw sector encoding against an in-test reference, the CLI, and an
# image made at build time by psx_disc_image (a directory plus another target's output).
set(_mkdisc_fixture_dir "${CMAKE_CURRENT_BINARY_DIR}/mkdisc_fixture")
file(WRITE "${_mkdisc_fixture_dir}/system.cnf"
  "BOOT = cdrom:\\DEMO.EXE;1\nTCB = 4\nEVENT = 10\nSTACK = 801FFF00\n")
file(WRITE "${_mkdisc_fixture_dir}/data/level1.bin" "level one\n")
psx_disc_image(mkdisc_test_disc
  DIR "${_mkdisc_fixture_dir}"
  FILES "BIN/MKDISC.EXE=$<TARGET_FILE:mkdisc>"
  DEPENDS mkdisc
  ISO BINCUE
  VOLUME_ID FIXTURE)

psx_test(mkdisc_test LABEL tools
  SOURCES mkdisc_test.cpp
  LIBS mkdisc_lib)
add_dependencies(mkdisc_test mkdisc mkdisc_test_disc)
target_compile_definitions(mkdisc_test PRIVATE
  MKDISC_EXE="$<TARGET_FILE:mkdisc>"
  MKDISC_FIXTURE_DIR="${_mkdisc_fixture_dir}"
  MKDISC_DISC_ISO="$<TARGET_PROPERTY:mkdisc_test_disc,DISC_ISO>"
  MKDISC_DISC_BIN="$<TARGET_PROPERTY:mkdisc_test_disc,DISC_BIN>"
  MKDISC_DISC_CUE="$<TARGET_PROPERTY:mkdisc_test_disc,DISC_CUE>")
