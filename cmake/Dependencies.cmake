# Expat in its UTF-16 build and GoogleTest. On Linux they come from Debian's
# packages; the Windows builds find them in the prefix that
# scripts/build-windows-deps cross-builds (KESTREL_DEPS_PREFIX), and the fuzz
# preset finds its Expat in the one of scripts/build-fuzz-deps.
if(WIN32)
  if(NOT KESTREL_DEPS_PREFIX)
    message(FATAL_ERROR "KESTREL_DEPS_PREFIX must name the cross-built dependencies (scripts/build-windows-deps)")
  endif()
  if(NOT EXISTS "${KESTREL_DEPS_PREFIX}/.complete")
    message(FATAL_ERROR "${KESTREL_DEPS_PREFIX} is missing or incomplete: run scripts/build-windows-deps")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH "${KESTREL_DEPS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${KESTREL_DEPS_PREFIX}")
  find_path(EXPATW_INCLUDE_DIR expat.h PATHS "${KESTREL_DEPS_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
  # Expat's CMake build names its static wchar_t library libexpatw.a under MinGW.
  find_library(EXPATW_LIBRARY NAMES libexpatw.a PATHS "${KESTREL_DEPS_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
  # wchar_t is a UTF-16 code unit here.
  set(EXPATW_DEFINITIONS XML_UNICODE XML_UNICODE_WCHAR_T XML_STATIC)
elseif(KESTREL_DEPS_PREFIX)
  # The fuzz preset's Expat, instrumented like the rest (scripts/build-fuzz-deps).
  if(NOT EXISTS "${KESTREL_DEPS_PREFIX}/.complete")
    message(FATAL_ERROR "${KESTREL_DEPS_PREFIX} is missing or incomplete: run scripts/build-fuzz-deps")
  endif()
  # Names of their own, so that a build folder once configured with Debian's Expat switches.
  find_path(KESTREL_FUZZ_EXPAT_INCLUDE_DIR expat.h PATHS "${KESTREL_DEPS_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
  find_library(KESTREL_FUZZ_EXPAT_LIBRARY NAMES libexpatw.a PATHS "${KESTREL_DEPS_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
  set(EXPATW_INCLUDE_DIR "${KESTREL_FUZZ_EXPAT_INCLUDE_DIR}")
  set(EXPATW_LIBRARY "${KESTREL_FUZZ_EXPAT_LIBRARY}")
  set(EXPATW_DEFINITIONS XML_UNICODE)
else()
  find_path(EXPATW_INCLUDE_DIR expat.h REQUIRED)
  find_library(EXPATW_LIBRARY NAMES expatw REQUIRED)
  # XML_Char is an unsigned 16-bit UTF-16 code unit; wchar_t is UTF-32.
  set(EXPATW_DEFINITIONS XML_UNICODE)
endif()
add_library(expatw INTERFACE)
target_include_directories(expatw SYSTEM INTERFACE "${EXPATW_INCLUDE_DIR}")
target_link_libraries(expatw INTERFACE "${EXPATW_LIBRARY}")
target_compile_definitions(expatw INTERFACE ${EXPATW_DEFINITIONS})

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Header-only libraries come from the build machine's packages; a cross build
# sees only a copy of the library's own directory, never the rest of the build
# machine's headers. Makes the INTERFACE library `target` over the copy of
# /usr/include/`folder`, which holds `header`.
function(kestrel_host_headers target header folder package)
  find_path(KESTREL_${target}_HOST_DIR ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KESTREL_${target}_HOST_DIR)
    message(FATAL_ERROR "${header} is missing: run scripts/bootstrap (${package})")
  endif()
  set(copy "${CMAKE_BINARY_DIR}/deps-headers/${target}")
  file(REMOVE_RECURSE "${copy}/${folder}")
  file(COPY "${KESTREL_${target}_HOST_DIR}/${folder}" DESTINATION "${copy}")
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${copy}")
endfunction()

# The simulated server keeps its profiles and state as JSON, and reads
# kestrel-sim's command line with CLI11.
if(WIN32)
  kestrel_host_headers(nlohmann_json_headers nlohmann/json.hpp nlohmann nlohmann-json3-dev)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
  kestrel_host_headers(cli11_headers CLI/CLI.hpp CLI libcli11-dev)
  add_library(CLI11::CLI11 ALIAS cli11_headers)
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 2 REQUIRED)
endif()
