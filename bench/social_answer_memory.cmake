# Peak memory of large service answers: bench/social_answer_memory_bench.sh runs it.
if(TARGET vm_test_support)
  add_executable(social_answer_memory_bench ${CMAKE_CURRENT_LIST_DIR}/social_answer_memory_bench.cpp)
  target_link_libraries(social_answer_memory_bench PRIVATE vm_social vm_service vm_platform_linux vm_devservice
    vm_test_support)
endif()
