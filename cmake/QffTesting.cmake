# One helper adds every test: qff_add_test(NAME SOURCES ... [LIBS ...] [XVFB])
#
# Test programs are GoogleTest executables placed in ${CMAKE_BINARY_DIR}/tests
# and registered with CTest one program at a time (gtest_discover_tests would
# run each program at build time, which slows the build on two cores).
# XVFB marks a GUI test: it runs under xvfb-run.
find_package(GTest REQUIRED)

set(QFF_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests)

function(qff_add_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QFF_TEST_OUTPUT_DIR})
  if(T_XVFB)
    add_test(NAME ${name}
             COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
