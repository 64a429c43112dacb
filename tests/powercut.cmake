# A FUSE file system that simulates power cuts; only where libfuse3 is found.
pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(powercut_fs powercut/powercut_fs.cpp)
  target_link_libraries(powercut_fs PRIVATE PkgConfig::FUSE3)
endif()
