# The asset-archive stage against one-by-one downloads: bench/shard_stage_bench.sh runs it.
if(TARGET vm_test_support)
  add_executable(shard_stage_bench ${CMAKE_CURRENT_LIST_DIR}/shard_stage_bench.cpp)
  target_link_libraries(shard_stage_bench PRIVATE vm_packs vm_devservice vm_test_support)
endif()
