# The sync on shaped links: bench/shaped_links.sh runs it.
add_executable(shaped_links_bench ${CMAKE_CURRENT_LIST_DIR}/shaped_links_bench.cpp)
target_link_libraries(shaped_links_bench PRIVATE vm_packs vm_devservice vm_test_support)
