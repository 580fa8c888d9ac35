# A player's own game as a program of its own. scripts/build-game.sh makes the game's folder
# with mkgame (game.toml, the boot executable, its seed list) and configures the build with
# PSX_PLAYER_GAME_TOML naming that game.toml; the target `player_game` then recompiles the
# executable into its game unit and links it with the runtime, the BIOS unit and main's
# objects that the build already made, so only the game unit is compiled. The program goes
# into the game's folder (PSX_PLAYER_GAME_DIR, by default the folder of game.toml) with the
# BIOS image, the icon and the mod decoder beside it, as in bin/. Nothing of it is part of
# the default build: the demo stays the program `all` makes.
set(PSX_PLAYER_GAME_TOML "" CACHE FILEPATH "game.toml of a player's game (written by scripts/build-game.sh)")
set(PSX_PLAYER_GAME_DIR "" CACHE PATH "Folder the player's game program is built into")
if(NOT PSX_PLAYER_GAME_TOML)
  return()
endif()
if(NOT PSX_PLAYER_GAME_DIR)
  get_filename_component(PSX_PLAYER_GAME_DIR "${PSX_PLAYER_GAME_TOML}" DIRECTORY)
endif()
get_filename_component(_game_folder "${PSX_PLAYER_GAME_TOML}" DIRECTORY)

# mkgame names the stem GAME and lists the entry point in game.seeds; its marker file is
# rewritten whenever the folder is, so a game made again is recompiled (files whose text
# stays the same keep their time stamps, so only what changed compiles again).
psx_recompile_game(player_game_unit
  GAME_TOML "${PSX_PLAYER_GAME_TOML}" STEM GAME PARTS 8
  OUT_DIR "${PROJECT_BINARY_DIR}/player_game/generated"
  DEPENDS "${_game_folder}/.psxtrelvik-game" "${_game_folder}/game.seeds")
set_target_properties(player_game_unit PROPERTIES EXCLUDE_FROM_ALL ON)

add_executable(player_game EXCLUDE_FROM_ALL $<TARGET_OBJECTS:psx_program_main>)
psx_host_link(player_game)
target_link_libraries(player_game PRIVATE player_game_unit)
set_target_properties(player_game PROPERTIES OUTPUT_NAME psxtrelvik ENABLE_EXPORTS ON
  RUNTIME_OUTPUT_DIRECTORY "${PSX_PLAYER_GAME_DIR}")
add_dependencies(player_game openbios_descriptor)
# The launcher's fonts and pictures, drawn and copied into bin/assets by the launcher's build.
if(TARGET launcher_assets)
  add_dependencies(player_game launcher_assets)
endif()
add_custom_command(TARGET player_game POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PSX_PLAYER_GAME_DIR}/bios" "${PSX_PLAYER_GAME_DIR}/assets"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_BINARY_DIR}/bin/assets/fonts"
          "${PSX_PLAYER_GAME_DIR}/assets/fonts"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_BINARY_DIR}/bin/assets/img"
          "${PSX_PLAYER_GAME_DIR}/assets/img"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_PROPERTY:openbios_descriptor,OPENBIOS_INSTALLED>"
          "${PSX_PLAYER_GAME_DIR}/bios/openbios.bin"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/assets/psxtrelvik.png"
          "${PSX_PLAYER_GAME_DIR}/assets/psxtrelvik.png"
  VERBATIM)
if(PSX_XDELTA3_EXECUTABLE)
  add_custom_command(TARGET player_game POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${PSX_XDELTA3_EXECUTABLE} "${PSX_PLAYER_GAME_DIR}/xdelta3")
endif()
