# Real file systems mounted from images (ext4 with whole-second times, exFAT, FAT, NTFS, tmpfs,
# XFS, Btrfs) with the real component, under the fault shim for its hooks and refusals: plain
# drops and rewrites (media_test), and the user's extended attributes (attributes_test). As root;
# rows skip where the machine lacks a driver. One row at a time: two could pick the same free
# loop device.
foreach(_test media_test attributes_test)
  add_executable(${_test} ${_test}.cpp)
  target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${_test} PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(${_test} wemble_deflater fault_shim)
  gtest_discover_tests(${_test} DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}" LABELS media TIMEOUT 120
                                  RESOURCE_LOCK loop_devices)
endforeach()
