# Compiler settings shared by every target, and the name of the plug-in.
if(WIN32)
  set(KESTREL_OS_BACKEND win32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KESTREL_PLUGIN_NAME KestrelInstaller)
  else()
    set(KESTREL_PLUGIN_NAME KestrelInstaller64)
  endif()
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # One self-contained file per deliverable: no MinGW runtime DLLs to ship.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  set(KESTREL_OS_BACKEND posix)
  set(KESTREL_PLUGIN_NAME KestrelInstaller64)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# What ships (the plug-ins, kestrel-host, infload) keeps full debug information, for
# the debug files beside a release package. The tests, the simulated server and the
# benchmarks need no more than line tables for their backtraces, and full information
# is a large part of their compile and link time: their folders add these options.
set(KESTREL_LINE_TABLES_ONLY "$<$<CONFIG:Debug,RelWithDebInfo>:-g1>")

# libFuzzer: every library is instrumented for coverage and AddressSanitizer; only the
# fuzz targets link the fuzzer's main (fuzz/CMakeLists.txt).
if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang (configure with --preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

if(KESTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer.
if(KESTREL_SANITIZE_THREAD)
  if(KESTREL_SANITIZE OR KESTREL_FUZZ)
    message(FATAL_ERROR "KESTREL_SANITIZE_THREAD does not combine with KESTREL_SANITIZE or KESTREL_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
