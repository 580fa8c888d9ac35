# Our BIOS on its no-disc screen: guest cycles per host second as a multiple of real time.
if(TARGET test_machine AND TARGET psx_openbios_unit)
  psx_bench(bench_bios_screen SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_bios_screen.cpp
    LIBS test_machine psx_openbios_unit)
  target_compile_definitions(bench_bios_screen PRIVATE "BIOS_IMAGE=\"${PSX_MACHINE_BIOS_IMAGE}\"")
  add_dependencies(bench_bios_screen openbios)
endif()
