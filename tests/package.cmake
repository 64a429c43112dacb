# The Debian package, built, installed, used and purged on this machine; skipped without root or dpkg.

# The package is built in a folder of its own whatever this build's options, so a sanitizer or fuzzing
# build would only do the same again. The drops use the XDND drag source of the end-to-end tests.
if(WEMBLE_SANITIZE OR WEMBLE_FUZZ)
  return()
endif()

add_test(NAME package_install
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/package/install_package.sh"
    "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/package-build" "$<TARGET_FILE:xdnd_drop>"
    "${WEMBLE_DEFLATER_MODULE_NAME}.so")
# It installs and purges a system package and builds the program once more, so it keeps to itself.
set_tests_properties(package_install PROPERTIES
  LABELS package RUN_SERIAL TRUE TIMEOUT 1800 SKIP_RETURN_CODE 77)
