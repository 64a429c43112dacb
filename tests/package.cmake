# The Debian package: the same bytes from two builds in two places, and built, installed, used and purged
# on this machine (skipped without root or dpkg).

# The package is built in a folder of its own whatever this build's options, so a sanitizer or fuzzing
# build would only do the same again. The drops use the XDND drag source of the end-to-end tests.
if(WEMBLE_SANITIZE OR WEMBLE_FUZZ)
  return()
endif()

# No path of the build machine in what the program carries as data: its texts and reports.
add_test(NAME no_build_path_in_program
  COMMAND sh -c "objcopy -O binary --only-section=.rodata \"$1\" \"$2\" && ! grep -qF \"$3\" \"$2\""
    sh "$<TARGET_FILE:wemble>" "${CMAKE_CURRENT_BINARY_DIR}/wemble.rodata" "${PROJECT_SOURCE_DIR}")

# The package's files are the same bytes whoever builds them, wherever and whenever: two builds of
# a copy of these sources, in two places with scripts/package's settings, compared file by file.
add_test(NAME package_reproducible
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/package/reproducible_build.sh" "${PROJECT_SOURCE_DIR}")
# Two builds of the program with every processor, so it keeps the machine to itself.
set_tests_properties(package_reproducible PROPERTIES
  LABELS package RUN_SERIAL TRUE TIMEOUT 1800 SKIP_RETURN_CODE 77)

add_test(NAME package_install
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/package/install_package.sh"
    "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/package-build" "$<TARGET_FILE:xdnd_drop>"
    "${WEMBLE_DEFLATER_MODULE_NAME}.so")
# It installs and purges a system package and builds the program once more, so it keeps to itself.
set_tests_properties(package_install PROPERTIES
  LABELS package RUN_SERIAL TRUE TIMEOUT 1800 SKIP_RETURN_CODE 77)
