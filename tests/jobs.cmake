# The jobs against stand-ins for the window and the component.
add_executable(jobs_test jobs_test.cpp)
target_include_directories(jobs_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(jobs_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main)
gtest_discover_tests(jobs_test DISCOVERY_TIMEOUT 30)

add_executable(bad_inputs_test bad_inputs_test.cpp)
target_include_directories(bad_inputs_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bad_inputs_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main)
gtest_discover_tests(bad_inputs_test DISCOVERY_TIMEOUT 30)

add_executable(change_watch_test change_watch_test.cpp)
target_include_directories(change_watch_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(change_watch_test PRIVATE wemble_jobs GTest::gtest_main)
gtest_discover_tests(change_watch_test DISCOVERY_TIMEOUT 30)

# The checks on the component path, the warning texts and the component fitted to a capped address space, on their own.
foreach(_test checks_test texts_test component_fit_test)
  add_executable(${_test} ${_test}.cpp)
  target_link_libraries(${_test} PRIVATE wemble_jobs GTest::gtest_main)
  gtest_discover_tests(${_test} DISCOVERY_TIMEOUT 30)
endforeach()

wemble_tests_need(acl "the rows of the jobs and fault tables on access control lists skip" setfacl)
