# kestrel_add_test(NAME [THREADS] SOURCES... LIBS ...): one GoogleTest program.
# Native builds list every test case in CTest; cross builds run each program
# whole under the emulator (one Wine start per program). THREADS marks a
# program whose tests run code on more than one thread (a worker, a peer on
# shared memory, the in-process simulated server): its tests carry the label
# "threads", and the target thread_tests builds all such programs, for the
# ThreadSanitizer preset.
include(GoogleTest)
function(kestrel_add_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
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
