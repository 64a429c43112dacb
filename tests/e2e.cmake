# End-to-end tests: the installed program under a private X server, fed by a real XDND drag source.

# The drag source itself is the benchmark's too, which drops on the same program (bench/xdnd).
add_executable(xdnd_drop e2e/xdnd_drop.cpp)
target_link_libraries(xdnd_drop PRIVATE wemble_xdnd_source)
set_target_properties(xdnd_drop PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

set(_e2e "${CMAKE_CURRENT_SOURCE_DIR}/e2e")

add_test(NAME e2e_drop_files
  COMMAND bash "${_e2e}/drop_files.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_drop_files PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_two_drops_during_batch
  COMMAND bash "${_e2e}/two_drops.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
# Writes and compresses a few hundred megabytes, so it keeps to itself rather than starve a neighbour.
set_tests_properties(e2e_two_drops_during_batch PROPERTIES TIMEOUT 600 LABELS e2e RUN_SERIAL TRUE)

add_test(NAME e2e_desktop_files
  COMMAND bash "${_e2e}/desktop_files.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(e2e_desktop_files PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_end_while_box_waits
  COMMAND bash "${_e2e}/end_while_box_waits.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_end_while_box_waits PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_paste_real_clipboard
  COMMAND bash "${_e2e}/paste_real_clipboard.sh" "$<TARGET_FILE:shell_main_form_test>")
set_tests_properties(e2e_paste_real_clipboard PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_descriptor_limit
  COMMAND bash "${_e2e}/descriptor_limit.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_descriptor_limit PROPERTIES TIMEOUT 600 LABELS e2e)

# Caps on the address space from where the window cannot be built to where every file completes:
# a few minutes of program starts, each on its own.
# Not under the sanitizers: their shadow memory reserves far more address space than any cap
# leaves, so no start could be measured there.
if(NOT WEMBLE_SANITIZE)
  add_test(NAME e2e_address_space
    COMMAND bash "${_e2e}/address_space.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>" 90 400 8 102 104 144 148 150 152)
  set_tests_properties(e2e_address_space PROPERTIES TIMEOUT 1800 LABELS e2e)
endif()

add_test(NAME e2e_accessible_names
  COMMAND bash "${_e2e}/accessible_names.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_accessible_names PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_desktop_language
  COMMAND bash "${_e2e}/desktop_language.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_desktop_language PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_session_bus
  COMMAND bash "${_e2e}/session_bus.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_session_bus PROPERTIES TIMEOUT 600 LABELS e2e)

add_test(NAME e2e_menu_entries
  COMMAND bash "${_e2e}/menu_entries.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(e2e_menu_entries PROPERTIES TIMEOUT 600 LABELS e2e)

foreach(_manager pcmanfm thunar)
  add_test(NAME e2e_${_manager}_menu
    COMMAND bash "${_e2e}/file_manager_menu.sh" ${_manager} "${CMAKE_BINARY_DIR}")
  set_tests_properties(e2e_${_manager}_menu PROPERTIES TIMEOUT 600 LABELS e2e)
endforeach()

# As root: an SSH server on 127.0.0.1 and GVfs's sftp mount on a bus of the test's own.
add_test(NAME e2e_remote_folder
  COMMAND bash "${_e2e}/remote_folder.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_remote_folder PROPERTIES TIMEOUT 600 LABELS e2e SKIP_RETURN_CODE 77)

add_test(NAME e2e_launcher_progress
  COMMAND dbus-run-session -- bash "${_e2e}/launcher_progress.sh" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE:xdnd_drop>")
set_tests_properties(e2e_launcher_progress PROPERTIES TIMEOUT 600 LABELS e2e)

# The same program on a Wayland compositor alone: headless sway, no X server and no XWayland.
add_test(NAME e2e_wayland
  COMMAND bash "${_e2e}/wayland.sh" "${CMAKE_BINARY_DIR}")
set_tests_properties(e2e_wayland PROPERTIES TIMEOUT 600 LABELS e2e)

# Under the sanitizers these tests run the program with the desktop's own plugins (Qt's platform,
# theme and Wayland modules, and what a full desktop adds), some of which are unloaded with data
# of theirs still allocated: LeakSanitizer then reports an unknown module's memory, not ours, and
# no suppression can name a module that is gone. Leaks in our code are judged by the window's
# and the jobs' own tests, which run the same code in process with leak checking on.
if(WEMBLE_SANITIZE)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test ${_tests})
    if(_test MATCHES "^e2e_")
      set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
endif()
