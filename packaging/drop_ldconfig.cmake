# Run by CPack on each finished .deb: takes out the postinst and postrm that only call ldconfig.
# CPack adds them for any shared object under /usr/lib, but the component module in
# /usr/lib/wemble is opened by its full path and lies on no library search path, so ldconfig
# has nothing to do for it. A script with anything more in it stops the build instead.

find_program(_dpkg_deb dpkg-deb REQUIRED)

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND "${_dpkg_deb}" --raw-extract "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)

  set(_changed FALSE)
  foreach(_script postinst postrm)
    set(_file "${_tree}/DEBIAN/${_script}")
    if(NOT EXISTS "${_file}")
      continue()
    endif()
    file(READ "${_file}" _text)
    # CPack's text: a shell, set -e, and ldconfig on configure (postinst) or remove (postrm).
    string(REGEX REPLACE "[ \t\n]+" " " _text "${_text}")
    string(STRIP "${_text}" _text)
    if(NOT _text MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi$")
      message(FATAL_ERROR "${_deb}: ${_script} does more than call ldconfig: ${_text}")
    endif()
    file(REMOVE "${_file}")
    set(_changed TRUE)
  endforeach()

  if(_changed)
    execute_process(
      COMMAND "${_dpkg_deb}" --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build "${_tree}" "${_deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
