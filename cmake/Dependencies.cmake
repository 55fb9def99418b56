# Expat in its UTF-16 build and GoogleTest. On Linux they come from Debian's
# packages; the Windows builds find them in the prefix that
# scripts/build-windows-deps cross-builds (KESTREL_DEPS_PREFIX).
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

# The simulated server keeps its profiles and state as JSON. The header-only
# library comes from the build machine's package; a cross build sees only a
# copy of its own directory, never the rest of the build machine's headers.
if(WIN32)
  find_path(KESTREL_NLOHMANN_JSON_HOST_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KESTREL_NLOHMANN_JSON_HOST_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp is missing: run scripts/bootstrap (nlohmann-json3-dev)")
  endif()
  set(kestrel_json_include "${CMAKE_BINARY_DIR}/deps-headers/nlohmann-json")
  file(REMOVE_RECURSE "${kestrel_json_include}/nlohmann")
  file(COPY "${KESTREL_NLOHMANN_JSON_HOST_DIR}/nlohmann" DESTINATION "${kestrel_json_include}")
  add_library(nlohmann_json_headers INTERFACE)
  target_include_directories(nlohmann_json_headers SYSTEM INTERFACE "${kestrel_json_include}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()

# kestrel-sim's command line: CLI11, header-only like the JSON library above,
# from the build machine's package and copied for a cross build.
if(WIN32)
  find_path(KESTREL_CLI11_HOST_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KESTREL_CLI11_HOST_DIR)
    message(FATAL_ERROR "CLI/CLI.hpp is missing: run scripts/bootstrap (libcli11-dev)")
  endif()
  set(kestrel_cli11_include "${CMAKE_BINARY_DIR}/deps-headers/cli11")
  file(REMOVE_RECURSE "${kestrel_cli11_include}/CLI")
  file(COPY "${KESTREL_CLI11_HOST_DIR}/CLI" DESTINATION "${kestrel_cli11_include}")
  add_library(cli11_headers INTERFACE)
  target_include_directories(cli11_headers SYSTEM INTERFACE "${kestrel_cli11_include}")
  add_library(CLI11::CLI11 ALIAS cli11_headers)
else()
  find_package(CLI11 2 REQUIRED)
endif()
