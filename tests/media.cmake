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
                       PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}" LABELS media TIMEOUT 600
                                  RESOURCE_LOCK loop_devices)
endforeach()

wemble_tests_need(e2fsprogs "the ext4 rows of the media, attribute and released-mount tables skip" mkfs.ext4)
wemble_tests_need(exfatprogs "the exFAT rows of the media and released-mount tables skip" mkfs.exfat)
wemble_tests_need(exfat-fuse "the exFAT rows of the media and released-mount tables skip" mount.exfat-fuse)
wemble_tests_need(dosfstools "the FAT rows of the media table skip" mkfs.vfat)
wemble_tests_need(fusefat "the FAT-through-FUSE rows of the media table skip" fusefat)
wemble_tests_need(ntfs-3g "the NTFS rows of the media table skip" mkntfs ntfs-3g)
wemble_tests_need(xfsprogs "the XFS rows of the media and attribute tables skip" mkfs.xfs)
wemble_tests_need(btrfs-progs "the Btrfs rows of the media and attribute tables skip" mkfs.btrfs)
wemble_tests_need(libcap2-bin "the attribute test that no capability travels with an output skips" setcap)
wemble_tests_need_kernel(vfat "the kernel-FAT rows of the media table skip")
wemble_tests_need_kernel(xfs "the XFS rows of the media and attribute tables skip")
wemble_tests_need_kernel(btrfs "the Btrfs rows of the media and attribute tables skip")
