# The fuzz target, built only by clang with -DWEMBLE_FUZZ=ON (the sanitizers come with it).
if(WEMBLE_FUZZ)
  add_executable(component_fuzz fuzz/component_fuzz.cpp)
  target_link_libraries(component_fuzz PRIVATE wemble_contract wemble_jobs ZLIB::ZLIB)
  target_link_options(component_fuzz PRIVATE -fsanitize=fuzzer)
  add_dependencies(component_fuzz wemble_deflater)
endif()
