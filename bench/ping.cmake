# The server list ping against a minimal C client: bench/ping_bench.sh runs it.
add_executable(ping_bench ${CMAKE_CURRENT_LIST_DIR}/ping_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/ping_c_client.c)
target_link_libraries(ping_bench PRIVATE vm_social vm_devservice)
