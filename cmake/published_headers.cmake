# Each library publishes its own headers, and only those, under an include root of its own in the
# build tree: a target sees the headers of the libraries it links and nothing else of the source
# tree, so the program cannot reach the component's engine, nor a library the shell above it.

# Publishes the headers of `target` matching `folder`/*.h as "<folder>/<name>.h" to the targets that
# link it. The headers are symbolic links to the sources, so editors and compiler messages land on
# the real files.
function(wemble_publish_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  # Only this folder's links are renewed: a subfolder may be published into the same root too.
  file(GLOB stale "${root}/${folder}/*.h")
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(MAKE_DIRECTORY "${root}/${folder}")
  foreach(header IN LISTS headers)
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
