# The user's extended attributes on real file systems (ext4, tmpfs, XFS, Btrfs) with the real
# component, under the fault shim for its refusals and hooks. As root; rows skip where the
# machine lacks a driver or a tool. One at a time with the other image tests: loop devices.
add_executable(attributes_test attributes_test.cpp)
target_include_directories(attributes_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(attributes_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(attributes_test wemble_deflater fault_shim)
if(NOT WEMBLE_SANITIZE)
  gtest_discover_tests(attributes_test DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:fault_shim>" LABELS media TIMEOUT 120
                                  RESOURCE_LOCK loop_devices)
endif()
