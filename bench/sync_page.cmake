# A full download measured at the page's answer, side by side with curl:
# bench/sync_page_bench.sh runs it.
vm_add_real_app_bench(sync_page_bench ${CMAKE_CURRENT_LIST_DIR}/sync_page_bench.cpp)
