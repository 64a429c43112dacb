# Each library publishes its own headers, and only those, under an include root of its own in the
# build tree: a target sees the headers of the libraries it links and nothing else of the source
# tree, so the program cannot reach the component's engine, nor a library the shell above it.

# Publishes the headers of `target` matching `folder`/*.h as "<folder>/<name>.h" to the targets that
# link it, and those of any further folders given after it the same way (a library's subfolders are
# not published unless named: the component's engine lives in one). The headers are symbolic links
# to the sources, so editors and compiler messages land on the real files.
function(wemble_publish_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${root}")
  foreach(published IN ITEMS ${folder} ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${published}/*.h")
    file(MAKE_DIRECTORY "${root}/${published}")
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${root}/${published}/${name}" SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
