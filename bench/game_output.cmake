# The game's output in the real launcher: memory and page-command answers
# while a game floods its console. bench/game_output_bench.sh runs it.
vm_add_real_app_bench(game_output_bench ${CMAKE_CURRENT_LIST_DIR}/game_output_bench.cpp)
if(TARGET game_output_bench)
  # The flooding game: tests/fixtures/java/FloodOutput.java as the pack's jar.
  find_package(Java 11 REQUIRED COMPONENTS Development)
  set(_flood_source ${CMAKE_SOURCE_DIR}/tests/fixtures/java/FloodOutput.java)
  set(_flood_classes ${CMAKE_CURRENT_BINARY_DIR}/flood-classes)
  set(_flood_jar ${CMAKE_CURRENT_BINARY_DIR}/flood-game.jar)
  add_custom_command(
    OUTPUT ${_flood_jar}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_flood_classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_flood_classes}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 -encoding UTF-8 -d ${_flood_classes} ${_flood_source}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${_flood_jar} -C ${_flood_classes} .
    DEPENDS ${_flood_source}
    VERBATIM)
  add_custom_target(vm_flood_game_jar DEPENDS ${_flood_jar})
  add_dependencies(game_output_bench vm_flood_game_jar)
  target_compile_definitions(game_output_bench PRIVATE VM_FLOOD_GAME_JAR="${_flood_jar}")
endif()

# A game that talks (20 lines a second) behind the launcher: the processor it
# costs and how late the open console is. bench/game_lines_cpu_bench.sh runs it.
vm_add_real_app_bench(game_lines_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/game_lines_cpu_bench.cpp)
if(TARGET game_lines_cpu_bench AND TARGET vm_flood_game_jar)
  add_dependencies(game_lines_cpu_bench vm_flood_game_jar)
  target_compile_definitions(game_lines_cpu_bench PRIVATE VM_FLOOD_GAME_JAR="${_flood_jar}")
endif()
