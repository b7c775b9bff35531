# kn_fuzz_target(NAME SOURCE... [LIBRARIES LIB...]): the libFuzzer target NAME (scripts/fuzz builds
# fuzz_targets and runs every bin/*_fuzz), built with the sanitizers it runs under. The code under
# test is usually among the sources, compiled in so that libFuzzer sees its coverage.
add_custom_target(fuzz_targets)
function(kn_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  add_dependencies(fuzz_targets ${name})
endfunction()
