# Pack benchmarks: bench/packs_bench.sh runs them.
foreach(_packs_bench packs_hash_bench sync_noop_bench download_full_bench sync_scale_bench sync_soak)
  add_executable(${_packs_bench} ${CMAKE_CURRENT_LIST_DIR}/${_packs_bench}.cpp)
  target_link_libraries(${_packs_bench} PRIVATE vm_packs vm_devservice vm_test_support)
endforeach()
