# A FUSE file system that simulates power cuts, and its self-test; only where libfuse3 is found.
pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(powercut_fs powercut/powercut_fs.cpp)
  target_link_libraries(powercut_fs PRIVATE PkgConfig::FUSE3)

  add_executable(powercut_test powercut/powercut_test.cpp)
  target_compile_definitions(powercut_test PRIVATE
    POWERCUT_FS="$<TARGET_FILE:powercut_fs>"
    POWERCUT_RUN="${CMAKE_CURRENT_SOURCE_DIR}/powercut/powercut-run")
  target_include_directories(powercut_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(powercut_test PRIVATE GTest::gtest)
  add_dependencies(powercut_test powercut_fs)
  # Without root, /dev/fuse or fusermount3 it reports 77: skipped, not passed.
  add_test(NAME powercut_test COMMAND powercut_test)
  set_tests_properties(powercut_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()

# A deleting batch cut at many moments, with the product's jobs and with a part of their
# durability step taken away by a preloaded shim of the test's own (WEMBLE_POWERCUT_FAULT).
if(FUSE3_FOUND)
  add_library(durability_fault_shim SHARED powercut/durability_fault_shim.c)
  target_link_libraries(durability_fault_shim PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(durability_fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(durability_fault_shim PRIVATE -fno-sanitize=all)
  # Behind AddressSanitizer's runtime where that must come first, as for the fault shim.
  string(REPLACE "$<TARGET_FILE:fault_shim>" "$<TARGET_FILE:durability_fault_shim>" _durability_preload
         "${WEMBLE_SHIM_PRELOAD}")
  add_executable(batch_powercut_test powercut/batch_powercut_test.cpp)
  target_compile_definitions(batch_powercut_test PRIVATE
    POWERCUT_FS="$<TARGET_FILE:powercut_fs>"
    POWERCUT_RUN="${CMAKE_CURRENT_SOURCE_DIR}/powercut/powercut-run"
    BATCH_RUNNER="$<TARGET_FILE:batch_runner>"
    DURABILITY_FAULT_PRELOAD="${_durability_preload}")
  target_include_directories(batch_powercut_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(batch_powercut_test PRIVATE ZLIB::ZLIB GTest::gtest)
  add_dependencies(batch_powercut_test powercut_fs batch_runner durability_fault_shim)
  add_test(NAME batch_powercut_test COMMAND batch_powercut_test)
  # A minute and a half under AddressSanitizer; ThreadSanitizer slows the runs it cuts further.
  set_tests_properties(batch_powercut_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500)
  wemble_tests_need(fuse3 "the power-cut tests, the evidence that a power cut costs no source, skip" fusermount3)
else()
  # The evidence for the durability guarantee is never left out in silence: without libfuse3 at
  # configure time both tests stand in the list as skipped, saying why.
  message(WARNING "libfuse3 (libfuse3-dev) not found: the power-cut tests, the evidence that a power cut costs no source, are not built")
  foreach(_test powercut_test batch_powercut_test)
    add_test(NAME ${_test} COMMAND sh -c "echo 'not built: libfuse3 (libfuse3-dev) was not found when configuring'; exit 77")
    set_tests_properties(${_test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()
