# Dependencies: Debian 12 packages, plus SDL3, Dear ImGui, libchdr and toml11 from the
# local prefix that scripts/setup-deps.sh fills.
if(DEFINED ENV{PSXTRELVIK_DEPS})
  set(_psx_deps_default "$ENV{PSXTRELVIK_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_psx_deps_default "$ENV{XDG_CACHE_HOME}/psxtrelvik-deps")
else()
  set(_psx_deps_default "$ENV{HOME}/.cache/psxtrelvik-deps")
endif()
set(PSXTRELVIK_DEPS "${_psx_deps_default}" CACHE PATH "Prefix of the locally built dependencies")
if(NOT EXISTS "${PSXTRELVIK_DEPS}/versions.txt")
  message(FATAL_ERROR "Dependencies not found in ${PSXTRELVIK_DEPS}: run scripts/setup-deps.sh first")
endif()
list(PREPEND CMAKE_PREFIX_PATH "${PSXTRELVIK_DEPS}")

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(fmt REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(SDL3 REQUIRED CONFIG PATHS "${PSXTRELVIK_DEPS}" NO_DEFAULT_PATH)

# stb (Debian's libstb-dev): image decode and PNG write.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(psx_stb INTERFACE)
target_include_directories(psx_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

# toml11 4: header-only.
add_library(psx_toml11 INTERFACE)
target_include_directories(psx_toml11 SYSTEM INTERFACE "${PSXTRELVIK_DEPS}/include")
if(NOT EXISTS "${PSXTRELVIK_DEPS}/include/toml.hpp")
  message(FATAL_ERROR "toml11 headers missing from ${PSXTRELVIK_DEPS}/include")
endif()

# libchdr: static archives with zlib and zstd from Debian, LZMA built in.
find_library(LIBCHDR_LIB chdr-static PATHS "${PSXTRELVIK_DEPS}/lib" NO_DEFAULT_PATH REQUIRED)
find_library(LIBCHDR_LZMA_LIB chdr-lzma PATHS "${PSXTRELVIK_DEPS}/lib" NO_DEFAULT_PATH)
add_library(psx_chdr INTERFACE)
target_include_directories(psx_chdr SYSTEM INTERFACE "${PSXTRELVIK_DEPS}/include")
target_link_libraries(psx_chdr INTERFACE ${LIBCHDR_LIB})
if(LIBCHDR_LZMA_LIB)
  target_link_libraries(psx_chdr INTERFACE ${LIBCHDR_LZMA_LIB})
endif()
target_link_libraries(psx_chdr INTERFACE ZLIB::ZLIB PkgConfig::ZSTD)

# Dear ImGui with its SDL3 and OpenGL 3 back ends, compiled from the sources in the prefix.
set(IMGUI_DIR "${PSXTRELVIK_DEPS}/share/imgui")
if(NOT EXISTS "${IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui sources missing from ${IMGUI_DIR}")
endif()
# Characters are 32-bit so that glyphs beyond the basic plane (the symbol font's) can be drawn.
# psx_imgui_te is the same library built again with the test-engine hooks switched on, for the
# launcher screens' tests: whatever links it defines the hooks (tests/launcher_ui/ does), and no
# program links both.
set(_psx_imgui_sources
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
foreach(_lib psx_imgui psx_imgui_te)
  add_library(${_lib} STATIC ${_psx_imgui_sources})
  target_include_directories(${_lib} SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
  target_compile_definitions(${_lib} PUBLIC IMGUI_USE_WCHAR32)
  target_link_libraries(${_lib} PUBLIC SDL3::SDL3 OpenGL::GL)
endforeach()
target_compile_definitions(psx_imgui_te PUBLIC IMGUI_ENABLE_TEST_ENGINE)
