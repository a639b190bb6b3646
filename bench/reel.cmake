# The case reel's frame rate in the real overlay window over the demo game:
# bench/reel_bench.sh runs it. It needs what the real-app tests need (WebKit
# automation, WebKitWebDriver, the test support library) and a build for the
# fake service's bases and key.
if(TARGET vm_test_support AND VM_WEBKIT_AUTOMATION AND VM_WEBKIT_WEBDRIVER)
  add_executable(reel_bench ${CMAKE_CURRENT_LIST_DIR}/reel_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/launcher_session.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/page_actions.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/webdriver_client.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/x11_windows.cpp)
  target_include_directories(reel_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(reel_bench PRIVATE vm_core vm_devservice vm_test_support CURL::libcurl PkgConfig::X11)
  target_compile_definitions(reel_bench PRIVATE
    VM_LAUNCHER_BINARY="$<TARGET_FILE:vornmarch>"
    VM_WEBDRIVER_BINARY="${VM_WEBKIT_WEBDRIVER}")
  add_dependencies(reel_bench vornmarch)
endif()
