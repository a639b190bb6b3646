# Start-up of the real launcher window against a bare WebKitGTK window:
# bench/startup_bench.sh runs it under a throwaway X session.
if(TARGET vornmarch)
  add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
  target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/fresh_home_process.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/x11_windows.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(startup_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(startup_bench PRIVATE fmt::fmt PkgConfig::X11 PkgConfig::GTK)
  target_compile_definitions(startup_bench PRIVATE
    VM_LAUNCHER_BINARY="$<TARGET_FILE:vornmarch>"
    VM_BARE_WEBVIEW_BINARY="$<TARGET_FILE:bare_webview>")
  add_dependencies(startup_bench vornmarch bare_webview)
endif()
