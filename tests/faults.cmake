# File-system faults injected by a preloaded shim, and a full disk.
add_library(fault_shim SHARED faults/fault_shim.c)
target_link_libraries(fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim stands in front of libc; sanitizers' interceptors would have to come first.
target_compile_options(fault_shim PRIVATE -fno-sanitize=all)
target_link_options(fault_shim PRIVATE -fno-sanitize=all)

add_executable(faults_test faults/faults_test.cpp)
target_include_directories(faults_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(faults_test PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
if(NOT WEMBLE_SANITIZE)
  gtest_discover_tests(faults_test DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:fault_shim>")
endif()

# Races at the job's worst moments, struck through the same shim's hooks, and folders without
# unnamed temporary files.
foreach(_test races_test temporaries_test)
  add_executable(${_test} faults/${_test}.cpp)
  target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${_test} PRIVATE wemble_jobs ZLIB::ZLIB GTest::gtest_main ${CMAKE_DL_LIBS})
  if(NOT WEMBLE_SANITIZE)
    gtest_discover_tests(${_test} DISCOVERY_TIMEOUT 30
                         PROPERTIES ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:fault_shim>")
  endif()
endforeach()
