# Asset-shard extraction against bsdtar: bench/zip_extract_bench.sh runs it.
# The archives come from the tests' ZIP writer, so the tests must be built.
if(TARGET vm_test_support)
  add_executable(zip_extract_bench ${CMAKE_CURRENT_LIST_DIR}/zip_extract_bench.cpp)
  target_link_libraries(zip_extract_bench PRIVATE vm_packs vm_test_support)
endif()
