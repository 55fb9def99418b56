# kestrel_add_test(NAME [THREADS] SOURCES... LIBS ...): one GoogleTest program.
# Native builds list every test case in CTest; cross builds run each program
# whole under the emulator (one Wine start per program). THREADS marks a
# program whose tests run code on more than one thread (a worker, a peer on
# shared memory, the in-process simulated server): its tests carry the label
# "threads", and the target thread_tests builds all such programs, for the
# ThreadSanitizer preset.
include(GoogleTest)

# The test programs share one precompiled GoogleTest header, built once by a
# program of their own (so that it has their compile options: a precompiled
# header serves only compilations with the same ones). It saves each test
# file the parse of gtest and gmock.
option(KESTREL_TEST_PCH "Precompile the GoogleTest headers for the test programs" ON)
if(KESTREL_TEST_PCH AND NOT TARGET kestrel_test_pch)
  file(WRITE "${CMAKE_BINARY_DIR}/kestrel_test_pch.cpp" "// The precompiled GoogleTest header's own program.\n")
  add_executable(kestrel_test_pch EXCLUDE_FROM_ALL "${CMAKE_BINARY_DIR}/kestrel_test_pch.cpp")
  target_link_libraries(kestrel_test_pch PRIVATE GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(kestrel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(kestrel_test_pch PRIVATE ${KESTREL_LINE_TABLES_ONLY})
endif()
function(kestrel_add_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  if(KESTREL_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM kestrel_test_pch)
  endif()
  set(properties)
  if(ARG_THREADS)
    set(properties PROPERTIES LABELS threads)
    set_property(GLOBAL APPEND PROPERTY KESTREL_THREAD_TESTS ${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_THREADS)
      set_tests_properties(${name} ${properties})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 ${properties})
  endif()
endfunction()
