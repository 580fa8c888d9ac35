# Time to recompile the BIOS unit (generation only; compiling the generated C++ is the build's
# own job and shows in its timing).
if(TARGET recompiler_lib AND TARGET openbios AND TARGET openbios_descriptor)
  get_target_property(_rb_image openbios GUEST_EXE)
  get_target_property(_rb_seeds openbios_descriptor OPENBIOS_SEEDS)
  get_target_property(_rb_profile openbios_descriptor OPENBIOS_PROFILE)
  psx_bench(bench_recompile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_recompile.cpp LIBS recompiler_lib)
  add_dependencies(bench_recompile openbios_descriptor)
  target_compile_definitions(bench_recompile PRIVATE
    "BIOS_IMAGE=\"${_rb_image}\"" "BIOS_SEEDS=\"${_rb_seeds}\"" "BIOS_PROFILE=\"${_rb_profile}\"")
endif()
