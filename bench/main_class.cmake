# The launch's main-class check over 150 jars: bench/main_class_bench.sh runs
# it. The jars come from the tests' ZIP writer, so the tests must be built.
if(TARGET vm_test_support)
  add_executable(main_class_bench ${CMAKE_CURRENT_LIST_DIR}/main_class_bench.cpp)
  target_link_libraries(main_class_bench PRIVATE vm_game vm_test_support)
endif()
