# mkexe: conversion, ELF checks and the R3000A instruction check on ELF images built by
# the test itself, plus a look at the header of the guest hello program.
psx_test(mkexe_test LABEL tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/mkexe_test.cpp LIBS mkexe)
target_compile_definitions(mkexe_test PRIVATE
  "MKEXE_HELLO_EXE=\"$<TARGET_PROPERTY:guest_hello,GUEST_EXE>\""
  "MKEXE_HELLO_ELF=\"$<TARGET_PROPERTY:guest_hello,GUEST_ELF>\"")
add_dependencies(mkexe_test guest_hello)
