# The Deflater class's in-process server, loaded by the program at run time and named by its class id.
add_library(wemble_deflater_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/block_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/piece_compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resident_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parallel_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spill_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stored_stretches.cpp)
set_target_properties(wemble_deflater_engine PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The engine's headers reach the module and the engine's own tests, never the program.
wemble_publish_headers(wemble_deflater_engine component/module)
target_link_libraries(wemble_deflater_engine PUBLIC PkgConfig::LIBDEFLATE ZLIB::ZLIB Threads::Threads wemble_platform)

# Test builds live in another folder and need the file name there too.
set(WEMBLE_DEFLATER_MODULE_NAME "${WEMBLE_DEFLATER_CLSID}" CACHE INTERNAL "the Deflater module's file name: its class id")

# Builds the object file into a module under `directory`; extra arguments are further sources.
# Only the two exports are visible, and nothing of the static libraries leaks out, so two
# modules loaded side by side never bind to each other's code.
function(wemble_add_deflater_module target directory)
  add_library(${target} MODULE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/deflater_object.cpp ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME "${WEMBLE_DEFLATER_MODULE_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${directory}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE wemble_deflater_engine)
  # The contract's header, without its library: a test build brings its own class ids.
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:wemble_contract,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

wemble_add_deflater_module(wemble_deflater "${WEMBLE_MODULE_OUTPUT_DIRECTORY}")
target_link_libraries(wemble_deflater PRIVATE wemble_contract)
install(TARGETS wemble_deflater LIBRARY DESTINATION ${WEMBLE_MODULE_SUBDIR})
