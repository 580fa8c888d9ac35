# The bundled demo booted from reset through our BIOS and run headless, uncapped, on the
# software renderer (tests/e2e harness): frames per second after game start and the time to
# the first VBlank, with the demo's compiled game unit and, as the baseline measured in the
# same run, with the demo in the interpreter.
if(TARGET e2e_harness AND TARGET demo_disc)
  get_target_property(_fb_cue demo_disc DISC_CUE)
  get_target_property(_fb_exe demo_disc DEMO_EXE)
  get_target_property(_fb_entry demo_disc DEMO_ENTRY)
  get_target_property(_fb_unit demo_disc DEMO_GAME_UNIT)
  psx_bench(bench_first_boot SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_first_boot.cpp
    LIBS e2e_harness test_machine psx_openbios_unit ${_fb_unit})
  # The harness brings the machine up through the front end: linked as the program links it.
  psx_host_link(bench_first_boot)
  target_compile_definitions(bench_first_boot PRIVATE
    "DEMO_DISC=\"${_fb_cue}\"" "DEMO_EXE=\"${_fb_exe}\"" "DEMO_ENTRY=${_fb_entry}u")
  add_dependencies(bench_first_boot demo_disc openbios)
endif()
