# The window and the program around it, on Qt's offscreen platform.
set(_wemble_shell_tests main_form program box_text stopped_server)
# No session bus for these: on a desktop's, the programs they start would hand their start over to
# the WEMBLE the desktop runs.
set(_wemble_no_bus "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/wemble-tests-use-no-bus")
foreach(_name IN LISTS _wemble_shell_tests)
  add_executable(shell_${_name}_test shell/${_name}_test.cpp shell/shell_fixtures.h shell/uri_bytes.h)
  target_include_directories(shell_${_name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(shell_${_name}_test PRIVATE wemble_shell Qt6::Test ZLIB::ZLIB)
  add_test(NAME shell.${_name} COMMAND shell_${_name}_test)
  # A test that hangs waits in a dialog or a loop; better to fail than to sit there.
  set_tests_properties(shell.${_name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${_wemble_no_bus}" TIMEOUT 600)
endforeach()
# Ten thousand files and several whole program runs: minutes on a loaded machine, and far more
# under the sanitizers, where the ten thousand alone can pass Qt Test's five minutes a function.
set_tests_properties(shell.program PROPERTIES TIMEOUT 1200
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=1100000;${_wemble_no_bus}")
# Mounts bindfs and stops its daemon, as root; with the mount tables.
set_tests_properties(shell.stopped_server PROPERTIES LABELS media)
# The program test starts the built program; both use the built component.
add_dependencies(shell_program_test wemble wemble_deflater)
add_dependencies(shell_main_form_test wemble_deflater)

# The window as scripts/screenshot pictures it; not a test.
add_executable(screenshot_window shell/screenshot_window.cpp shell/shell_fixtures.h)
target_include_directories(screenshot_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(screenshot_window PRIVATE wemble_shell Qt6::Test ZLIB::ZLIB)
set_target_properties(screenshot_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

# The program on the session bus: on a bus of its own, never the desktop's.
add_executable(shell_application_bus_test shell/application_bus_test.cpp shell/shell_fixtures.h
               shell/uri_bytes.h)
target_include_directories(shell_application_bus_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_application_bus_test PRIVATE wemble_shell Qt6::Test ZLIB::ZLIB)
add_test(NAME shell.application_bus COMMAND dbus-run-session -- $<TARGET_FILE:shell_application_bus_test>)
set_tests_properties(shell.application_bus PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)

# What the desktop hears of a batch, on a private session bus of its own; and the same program
# with no bus to reach at all.
add_executable(shell_desktop_test shell/desktop_test.cpp shell/shell_fixtures.h)
target_include_directories(shell_desktop_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_desktop_test PRIVATE wemble_shell Qt6::DBus Qt6::Test ZLIB::ZLIB)
add_test(NAME shell.desktop COMMAND dbus-run-session -- $<TARGET_FILE:shell_desktop_test>)
add_test(NAME shell.desktop_without_bus COMMAND shell_desktop_test --without-bus)
set_tests_properties(shell.desktop PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
set_tests_properties(shell.desktop_without_bus PROPERTIES TIMEOUT 600
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/wemble-bus")

# The texts in the desktop's language, with the translations the build makes.
add_executable(shell_language_test shell/language_test.cpp)
target_include_directories(shell_language_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_language_test PRIVATE wemble_shell Qt6::Test)
add_dependencies(shell_language_test wemble_translations)
add_test(NAME shell.language COMMAND shell_language_test)
set_tests_properties(shell.language PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)

# The way out of a flood of warnings, given by real input on X11: an Xvfb of its own.
find_package(X11 REQUIRED)
add_executable(shell_flood_test shell/flood_test.cpp shell/shell_fixtures.h)
target_include_directories(shell_flood_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_flood_test PRIVATE wemble_shell Qt6::Test ZLIB::ZLIB X11::xcb)
add_test(NAME shell.flood COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/shell/under_xvfb.sh" $<TARGET_FILE:shell_flood_test>)
set_tests_properties(shell.flood PROPERTIES ENVIRONMENT "${_wemble_no_bus}" TIMEOUT 600)

# The reserve that operator new falls back on under a capped address space, in a child of its own.
add_executable(shell_shortage_reserve_test shell/shortage_reserve_test.cpp)
target_include_directories(shell_shortage_reserve_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_shortage_reserve_test PRIVATE wemble_shell GTest::gtest_main)
gtest_discover_tests(shell_shortage_reserve_test DISCOVERY_TIMEOUT 30)
