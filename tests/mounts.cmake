# Mounts the program works on and must leave as it found them: folders shared through FUSE
# (bindfs, and sshfs from an sshd the test starts) with a writer behind the mount or a daemon that
# stops answering mid-read, and images that must unmount after every kind of batch. Real component, under the fault shim for its
# hooks; as root, rows skip where the machine lacks a tool.
foreach(_test shared_folders_test stopped_server_test released_mounts_test)
  add_executable(${_test} ${_test}.cpp)
  target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${_test} PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(${_test} wemble_deflater fault_shim)
endforeach()
# One row at a time, with the media test: two could pick the same free loop device (the shared
# folders serve an ext4 image in one row).
gtest_discover_tests(shared_folders_test DISCOVERY_TIMEOUT 30
                     PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}" LABELS media TIMEOUT 600
                                RESOURCE_LOCK loop_devices)
gtest_discover_tests(stopped_server_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS media TIMEOUT 600)
# One row at a time, with the media test: two could pick the same free loop device.
gtest_discover_tests(released_mounts_test DISCOVERY_TIMEOUT 30
                     PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}" LABELS media TIMEOUT 600
                                RESOURCE_LOCK loop_devices)

wemble_tests_need(bindfs "the bindfs rows of the shared-folder table skip" bindfs)
wemble_tests_need(sshfs "the sshfs rows of the shared-folder table skip" sshfs)
wemble_tests_need(openssh-client "the sshfs rows of the shared-folder table skip" ssh ssh-keygen)
wemble_tests_need(openssh-server "the sshfs rows of the shared-folder table skip" sshd)
