# Killing a batch at random moments.
add_executable(batch_runner support/batch_runner.cpp)
target_include_directories(batch_runner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(batch_runner PRIVATE wemble_jobs)

add_executable(kill_test kill_test.cpp)
target_include_directories(kill_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kill_test PRIVATE BATCH_RUNNER="$<TARGET_FILE:batch_runner>")
target_link_libraries(kill_test PRIVATE ZLIB::ZLIB GTest::gtest_main)
add_dependencies(kill_test batch_runner)
gtest_discover_tests(kill_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 600)

# A drop under tight limits of the process, in a child.
add_executable(limits_test limits_test.cpp)
target_include_directories(limits_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(limits_test PRIVATE BATCH_RUNNER="$<TARGET_FILE:batch_runner>")
target_link_libraries(limits_test PRIVATE ZLIB::ZLIB GTest::gtest_main)
if(WEMBLE_SANITIZE)
  target_compile_definitions(limits_test PRIVATE WEMBLE_SANITIZED)
endif()
add_dependencies(limits_test batch_runner)
gtest_discover_tests(limits_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 600)
