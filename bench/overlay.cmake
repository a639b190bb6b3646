# The overlay's memory and the follower's CPU in the real launcher over the
# demo game: bench/overlay_bench.sh runs it. It needs what the real-app tests
# need (WebKit automation, WebKitWebDriver, the test support library).
if(TARGET vm_test_support AND VM_WEBKIT_AUTOMATION AND VM_WEBKIT_WEBDRIVER)
  add_executable(overlay_bench ${CMAKE_CURRENT_LIST_DIR}/overlay_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/launcher_session.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/webdriver_client.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/x11_windows.cpp)
  target_include_directories(overlay_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(overlay_bench PRIVATE vm_core vm_platform_linux vm_devservice vm_test_support CURL::libcurl PkgConfig::X11
    PkgConfig::GTK)
  target_compile_definitions(overlay_bench PRIVATE
    VM_LAUNCHER_BINARY="$<TARGET_FILE:vornmarch>"
    VM_WEBDRIVER_BINARY="${VM_WEBKIT_WEBDRIVER}")
  add_dependencies(overlay_bench vornmarch)
endif()
