# The launcher's CPU while nothing happens, on each view and behind a running
# game: bench/idle_cpu_bench.sh runs it.
vm_add_real_app_bench(idle_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/idle_cpu_bench.cpp)
