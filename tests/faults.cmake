# File-system faults injected by a preloaded shim, and a full disk.
add_library(fault_shim SHARED faults/fault_shim.c)
target_link_libraries(fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim stands in front of libc, itself uninstrumented.
target_compile_options(fault_shim PRIVATE -fno-sanitize=all)
target_link_options(fault_shim PRIVATE -fno-sanitize=all)

# What the tests under the shim preload, here and in the media and mount tables. AddressSanitizer
# refuses to start unless its interceptors are the first definitions the program finds: GCC links
# its runtime as a shared library, so that is preloaded ahead of the shim, and each call runs
# through the sanitizer, then the shim, then libc (Clang links the runtime into the executable,
# which stands first by itself). ThreadSanitizer asks for no such order, and its runtime preloaded
# into the shell the tests start their tools through crashes it: there the shim alone is
# preloaded, and a call runs through the shim, then the sanitizer.
set(WEMBLE_SHIM_PRELOAD "$<TARGET_FILE:fault_shim>")
if("address" IN_LIST WEMBLE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_asan_runtime}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no libasan.so, which the tests under the fault shim preload")
  endif()
  set(WEMBLE_SHIM_PRELOAD "${_asan_runtime}:${WEMBLE_SHIM_PRELOAD}")
endif()

add_executable(faults_test faults/faults_test.cpp)
target_include_directories(faults_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(faults_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
gtest_discover_tests(faults_test DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}")

# Races at the job's worst moments, struck through the same shim's hooks, and folders without
# unnamed temporary files.
foreach(_test races_test temporaries_test)
  add_executable(${_test} faults/${_test}.cpp)
  target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${_test} PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
  gtest_discover_tests(${_test} DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "LD_PRELOAD=${WEMBLE_SHIM_PRELOAD}")
endforeach()
