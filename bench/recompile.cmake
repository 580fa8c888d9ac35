# Time to recompile the BIOS unit (generation), and to compile the generated C++ with the
# build's compiler and flags.
if(TARGET recompiler_lib AND TARGET openbios AND TARGET openbios_descriptor)
  get_target_property(_rb_image openbios GUEST_EXE)
  get_target_property(_rb_seeds openbios_descriptor OPENBIOS_SEEDS)
  get_target_property(_rb_profile openbios_descriptor OPENBIOS_PROFILE)
  psx_bench(bench_recompile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_recompile.cpp LIBS recompiler_lib)
  add_dependencies(bench_recompile openbios_descriptor)
  target_compile_definitions(bench_recompile PRIVATE
    "BIOS_IMAGE=\"${_rb_image}\"" "BIOS_SEEDS=\"${_rb_seeds}\"" "BIOS_PROFILE=\"${_rb_profile}\"")
  # Compiling the generated unit: the compiler run as the build runs it, one file after another.
  if(TARGET psx_openbios_unit)
    get_target_property(_rb_unit_dir psx_openbios_unit PSX_GENERATED_DIR)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" _rb_type)
    set(_rb_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_rb_type}} -std=c++20 -fno-strict-aliasing -Wno-unused-label")
    add_dependencies(bench_recompile psx_openbios_unit)
    target_compile_definitions(bench_recompile PRIVATE
      "BIOS_UNIT_DIR=\"${_rb_unit_dir}\"" "CXX_COMPILER=\"${CMAKE_CXX_COMPILER}\""
      "CXX_FLAGS=\"${_rb_flags} -I${PROJECT_SOURCE_DIR}\"")
  endif()
endif()

# One long generated function against ordinary ones, compiled as a game unit is.
if(TARGET recompiler_lib)
  psx_bench(bench_long_function SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_long_function.cpp LIBS recompiler_lib)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _lf_type)
  set(_lf_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_lf_type}} -std=c++20 -fno-strict-aliasing -fno-tree-slp-vectorize -Wno-unused-label")
  target_compile_definitions(bench_long_function PRIVATE
    "CXX_COMPILER=\"${CMAKE_CXX_COMPILER}\"" "CXX_FLAGS=\"${_lf_flags} -I${PROJECT_SOURCE_DIR}\"")
endif()
