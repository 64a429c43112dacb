# The jobs with the real component module.
add_executable(real_component_test real_component_test.cpp)
target_include_directories(real_component_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(real_component_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main)
add_dependencies(real_component_test wemble_deflater)
add_dependencies(batch_runner wemble_deflater)
gtest_discover_tests(real_component_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 900)
