# The case reel's frame rate in the real overlay window over the demo game:
# bench/reel_bench.sh runs it.
vm_add_real_app_bench(reel_bench ${CMAKE_CURRENT_LIST_DIR}/reel_bench.cpp)
