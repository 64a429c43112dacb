# The platform layer on its own.
add_executable(platform_test platform_test.cpp)
target_include_directories(platform_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(platform_test PRIVATE wemble_platform wemble_contract GTest::gtest_main Threads::Threads)
gtest_discover_tests(platform_test DISCOVERY_TIMEOUT 30)
