# The compressor component: its block joining on its own, and the module loaded as the program loads it.

# Modules the loader must refuse, under their real file name in folders of their own.
set(WEMBLE_TEST_MODULES "${CMAKE_BINARY_DIR}/test-modules")
# Built against another contract version: its IDeflater has another IID. The version before the
# current one, as a module left over from an older install would be; the test checks they differ.
set(WEMBLE_OTHER_CONTRACT_VERSION 1)
wemble_add_deflater_module(wemble_deflater_other_version "${WEMBLE_TEST_MODULES}/other-version"
  ${CMAKE_CURRENT_SOURCE_DIR}/component/other_version_ids.cpp)
target_compile_definitions(wemble_deflater_other_version PRIVATE
  WEMBLE_OTHER_CONTRACT_VERSION=${WEMBLE_OTHER_CONTRACT_VERSION})
# Claims another ABI of the module layer itself: a module of the test's own, none of the product's code.
add_library(wemble_deflater_other_abi MODULE ${CMAKE_CURRENT_SOURCE_DIR}/component/other_abi_module.cpp)
set_target_properties(wemble_deflater_other_abi PROPERTIES
  PREFIX "" SUFFIX ".so" OUTPUT_NAME "${WEMBLE_DEFLATER_MODULE_NAME}"
  LIBRARY_OUTPUT_DIRECTORY "${WEMBLE_TEST_MODULES}/other-abi"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(wemble_deflater_other_abi PRIVATE $<TARGET_PROPERTY:wemble_platform,INTERFACE_INCLUDE_DIRECTORIES>)

add_executable(component_test component_test.cpp block_join_test.cpp component/stored_test.cpp
  component/spill_test.cpp component/workers_test.cpp component/resident_test.cpp)
target_include_directories(component_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(component_test PRIVATE wemble_deflater_engine wemble_contract GTest::gtest_main ZLIB::ZLIB)
target_compile_definitions(component_test PRIVATE WEMBLE_TEST_MODULES="${WEMBLE_TEST_MODULES}"
  WEMBLE_OTHER_CONTRACT_VERSION=${WEMBLE_OTHER_CONTRACT_VERSION})
if(WEMBLE_SANITIZE)
  target_compile_definitions(component_test PRIVATE WEMBLE_SANITIZED)
endif()
add_dependencies(component_test wemble_deflater wemble_deflater_other_version wemble_deflater_other_abi)
# One prefix, so a run can pick the component out by name (the thread-sanitizer run does).
gtest_discover_tests(component_test TEST_PREFIX "Component." DISCOVERY_TIMEOUT 60)
