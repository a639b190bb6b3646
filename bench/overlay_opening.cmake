# How quickly the overlay opens at the hotkey, the first time after the game
# started and later: bench/overlay_opening_bench.sh runs it.
vm_add_real_app_bench(overlay_opening_bench ${CMAKE_CURRENT_LIST_DIR}/overlay_opening_bench.cpp)
