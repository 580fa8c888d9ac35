# Warnings for our own code; generated code and third-party sources get their own flags.
function(psx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# psx_library(NAME SOURCES...) : one static library per subsystem folder.
function(psx_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  psx_warnings(${name})
endfunction()
