# GoogleTest: Debian's packaged build normally; built from Debian's sources for
# the 32-bit build, where no packaged 32-bit library exists.
if(X9_GTEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # googletest's own build defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# x9_add_test(NAME SOURCES... [LIBS ...]): one GoogleTest executable registered with CTest.
function(x9_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} x9_testing GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${T_ENV}")
endfunction()

# x9_test_costs(NAME SECONDS [NAME SECONDS]...): what a long test takes, in
# seconds in the slowest build, so that ctest -j starts it first. A fresh build
# folder has no timings of its own yet, and a test of minutes that starts near
# the end keeps one core busy long after the others ran out of work. The tests
# are discovered when ctest starts, so the costs go into a file that ctest
# reads after the discovered lists of the folder; call it after the folder's
# x9_add_test calls. Names a build does not have are ignored.
function(x9_test_costs)
  set(text "")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name seconds)
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES COST ${seconds})\n")
  endwhile()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/x9_test_costs.cmake)
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Test support shared by every test and fuzz target: "testing/...".
add_library(x9_testing INTERFACE)
target_include_directories(x9_testing INTERFACE ${PROJECT_SOURCE_DIR})
