# Real file systems mounted from images (ext4 with whole-second times, exFAT, FAT, NTFS, tmpfs)
# with the real component, under the fault shim for its hooks. As root; rows skip where the
# machine lacks a driver. One row at a time: two could pick the same free loop device.
add_executable(media_test media_test.cpp)
target_include_directories(media_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(media_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(media_test wemble_deflater fault_shim)
if(NOT WEMBLE_SANITIZE)
  gtest_discover_tests(media_test DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:fault_shim>" LABELS media TIMEOUT 120
                                  RESOURCE_LOCK loop_devices)
endif()
