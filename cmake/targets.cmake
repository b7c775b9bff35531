# The kinds of target this build makes. Every CMakeLists.txt makes its targets through these
# helpers, so that what a target is decides how it is compiled, what it exports and how it runs:
#
#   kn_component_library(NAME [FIXTURE | TEST_ONLY] [EXPORTS SYMBOL...] SOURCE...)
#       A library of classes created through the registry. Everything is hidden but the four
#       in-process server entry points (and the EXPORTS, names or patterns of demangled C++ names
#       that in-process clients call directly). A deliverable is installed and registered by the
#       tests' fixture, the demo and the benchmarks; FIXTURE marks the test deliverable, which only
#       the last three register; TEST_ONLY a library a test loads and registers by itself.
#   kn_library(NAME [STATIC | OBJECT | SHARED] [RUNTIME] SOURCE...)
#       A plain library (static by default), compiled with hidden visibility so that a component
#       library linking it exports nothing of it. RUNTIME marks the platform runtime, whose symbols
#       are its interface.
#   kn_test(NAME SOURCE... [LIBRARIES LIB...] [DEPENDS TARGET...] [REGISTRY] [OFFSCREEN]
#           [TIMEOUT SECONDS] [ENVIRONMENT VAR=value...])
#       A GoogleTest executable whose tests CTest discovers. REGISTRY runs them against the
#       tests' registry, filled by the fixture before any of them runs, and no system-wide one;
#       OFFSCREEN puts their windows on Qt's offscreen platform.
#   kn_benchmark(NAME SOURCE... [LIBRARIES LIB...] [DEPENDS TARGET...])
#       A benchmark program (bin/*_bench, which scripts/bench runs), linked with Google Benchmark.
#
# Includes are from the repository root ("area/file.h") for every kind.

# The tests' registry (kn_test REGISTRY and the fixture in tests/CMakeLists.txt).
set(KN_TEST_REGISTRY ${CMAKE_BINARY_DIR}/test-registry.db)

# What every component library exports: the platform's class creation looks up the class object
# and the can-unload entry points, knregsvr the two registration entry points; nothing else of a
# component is reached by name.
set(KN_SERVER_ENTRY_POINTS DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer)

function(_kn_hidden target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(kn_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;OBJECT;SHARED;RUNTIME" "" "")
  set(kind STATIC)
  foreach(k OBJECT SHARED)
    if(arg_${k})
      set(kind ${k})
    endif()
  endforeach()
  add_library(${name} ${kind} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(NOT arg_RUNTIME)
    _kn_hidden(${name})
  endif()
endfunction()

function(kn_component_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FIXTURE;TEST_ONLY" "" "EXPORTS")
  add_library(${name} SHARED ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC knplatform)
  _kn_hidden(${name})
  # Hidden visibility leaves the standard library's template instances and typeinfo of default
  # visibility exported; the version script keeps exactly the entry points.
  set(c_names ${KN_SERVER_ENTRY_POINTS})
  set(cxx_names)
  foreach(symbol ${arg_EXPORTS})
    if(symbol MATCHES "::")
      list(APPEND cxx_names ${symbol})
    else()
      list(APPEND c_names ${symbol})
    endif()
  endforeach()
  list(JOIN c_names "; " c_text)
  set(script "{\n  global:\n    ${c_text};\n")
  if(cxx_names)
    list(JOIN cxx_names "; " cxx_text)
    string(APPEND script "    extern \"C++\" { ${cxx_text}; };\n")
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(CONFIGURE OUTPUT ${version_script} CONTENT "${script}")
  target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})
  # What the export check (tests/exports) allows beyond the entry points.
  set_property(TARGET ${name} PROPERTY KN_EXPORTS ${arg_EXPORTS})
  set_property(GLOBAL APPEND PROPERTY KN_ALL_COMPONENT_LIBRARIES ${name})
  if(arg_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY KN_FIXTURE_LIBRARIES ${name})
  elseif(NOT arg_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY KN_DELIVERABLES ${name})
  endif()
endfunction()

# kn_component_libraries(OUT [DELIVERABLES] [REGISTERED] [ALL]): the component libraries made so
# far: the deliverables (installed), the registered ones (the deliverables and the test
# deliverable: what the fixture, the demo and the benchmarks register), or all of them.
function(kn_component_libraries out which)
  get_property(deliverables GLOBAL PROPERTY KN_DELIVERABLES)
  get_property(fixture GLOBAL PROPERTY KN_FIXTURE_LIBRARIES)
  get_property(all GLOBAL PROPERTY KN_ALL_COMPONENT_LIBRARIES)
  if(which STREQUAL "DELIVERABLES")
    set(${out} ${deliverables} PARENT_SCOPE)
  elseif(which STREQUAL "REGISTERED")
    set(${out} ${fixture} ${deliverables} PARENT_SCOPE)
  else()
    set(${out} ${all} PARENT_SCOPE)
  endif()
endfunction()

# Writes the registered libraries' paths, one a line, to registered-libraries in the build folder,
# for scripts/demo and scripts/bench; call it once every library is made.
function(kn_write_registered_libraries)
  kn_component_libraries(libs REGISTERED)
  set(content)
  foreach(lib ${libs})
    string(APPEND content "$<TARGET_FILE:${lib}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/registered-libraries CONTENT "${content}")
endfunction()

# Sets the environment of the tests gtest_discover_tests finds in target (VAR=value arguments).
# Its PROPERTIES cannot carry a value of several items (CMake splits the list, and what follows
# goes astray), so a script of our own sets it after the discovered tests are read.
function(kn_gtest_environment target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${ARGN}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(kn_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REGISTRY;OFFSCREEN" "TIMEOUT"
                        "LIBRARIES;DEPENDS;ENVIRONMENT")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gmock GTest::gtest_main)
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(properties)
  set(environment ${arg_ENVIRONMENT})
  if(arg_REGISTRY)
    # The fixture registers what is built: build it all first (tests/CMakeLists.txt).
    add_dependencies(${name} kn_registered_libraries knregsvr)
    list(APPEND properties FIXTURES_REQUIRED kn_registry)
    list(APPEND environment KN_REGISTRY=${KN_TEST_REGISTRY} KN_SYSTEM_REGISTRY=)
  endif()
  if(arg_OFFSCREEN)
    list(APPEND environment QT_QPA_PLATFORM=offscreen)
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
  if(environment)
    kn_gtest_environment(${name} ${environment})
  endif()
endfunction()

function(kn_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;DEPENDS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} benchmark::benchmark)
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
endfunction()
