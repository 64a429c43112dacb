# The Debian package: the manual page, the copyright and changelog files, and CPack's DEB settings.

set(_wemble_packaging "${CMAKE_CURRENT_LIST_DIR}")
set(_wemble_packaging_out "${CMAKE_BINARY_DIR}/packaging")

# The changelog's newest entry and the project must name the same version, or the package
# would describe a release it is not.
file(STRINGS "${_wemble_packaging}/changelog" _wemble_changelog_top LIMIT_COUNT 1)
if(NOT _wemble_changelog_top MATCHES "^wemble \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not open with a 'wemble (VERSION) ...' entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()

configure_file("${_wemble_packaging}/wemble.1.in" "${_wemble_packaging_out}/wemble.1" @ONLY)
configure_file("${_wemble_packaging}/changelog" "${_wemble_packaging_out}/changelog" COPYONLY)

# Debian wants manual pages and changelogs compressed at the highest level; -n keeps the name
# and the time out of the header, so the bytes depend on the text alone.
set(_wemble_gzipped "")
foreach(_file wemble.1 changelog)
  add_custom_command(
    OUTPUT "${_wemble_packaging_out}/${_file}.gz"
    COMMAND gzip -9nkf "${_file}"
    WORKING_DIRECTORY "${_wemble_packaging_out}"
    DEPENDS "${_wemble_packaging_out}/${_file}"
    COMMENT "Compressing ${_file}"
    VERBATIM)
  list(APPEND _wemble_gzipped "${_wemble_packaging_out}/${_file}.gz")
endforeach()
add_custom_target(wemble_packaging_docs ALL DEPENDS ${_wemble_gzipped})

install(FILES "${_wemble_packaging_out}/wemble.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_wemble_packaging}/copyright" "${_wemble_packaging_out}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# What the package holds, built without what it does not (the benchmark), for scripts/package
# --install-to. An installed file left out of it fails that install, since it is not built.
add_custom_target(wemble_package_contents)
add_dependencies(wemble_package_contents wemble wemble_deflater wemble_theme_icons wemble_packaging_docs)

set(WEMBLE_PACKAGE_MAINTAINER "The WEMBLE developers <wemble@users.noreply.github.com>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wemble)
set(CPACK_PACKAGE_VENDOR "The WEMBLE developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# wemble_<version>_<architecture>.deb, as Debian's own tools name it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WEMBLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress files to gzip by dropping them on a window")
# Lines as they are shown, within Debian's 80 columns; the empty line parts the two paragraphs.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "WEMBLE is a small window that turns files into gzip files. Drag one or\n"
  "more files from a file manager onto it and each file X is compressed to\n"
  "a standard X.gz beside it, readable by gzip and every other gzip reader.\n"
  "\n"
  "An output appears only once it is complete, so a cancel, a failure or a\n"
  "killed program never leaves a half-written file under its name. Two\n"
  "progress bars show the reading and the writing; Cancel stops the batch,\n"
  "and \"Delete File After Deflate\" removes each source once its output is\n"
  "complete and read back sound.")
# The dependencies are what the installed binaries link, as dpkg-shlibdeps finds them; the X11
# platform plugin Qt loads at run time comes with libqt6gui6, which the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Two things no binary links, so dpkg-shlibdeps cannot find them; CPack adds what it finds after
# these. The Wayland platform plugin, which Debian ships apart from libqt6gui6: without it a
# Wayland session shows the window only through XWayland, with a warning at every start, and one
# without XWayland cannot show it at all. And gapplication, through which the file managers' menu
# entries hand the files over.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, libglib2.0-bin")
# Nautilus shows its entry only through the Python extension host, Caja only through its actions
# extension; a remote folder's files have a local path only where GVfs serves it through FUSE.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus, caja-actions, gvfs-fuse")
# The one thing the binaries cannot name: the window is laid out for IPA P Gothic, the metric
# twin of its Windows face (shell/main_form.cpp); in the wider fallback sans-serif face the
# check box's caption is cut off.
# And Qt's own translations, which give the boxes' buttons the desktop's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# The description's quotes reach the control file as they are.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_POST_BUILD_SCRIPTS "${_wemble_packaging}/drop_ldconfig.cmake")
include(CPack)
