# What both MinGW-w64 toolchain files share. The caller sets KESTREL_MINGW_TRIPLE,
# KESTREL_MINGW_PROCESSOR and KESTREL_WINE_LOADER.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KESTREL_MINGW_PROCESSOR})

# The posix-threads flavour: std::thread and std::mutex need it with gcc 12.
set(CMAKE_C_COMPILER   /usr/bin/${KESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${KESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${KESTREL_MINGW_TRIPLE}-windres)
foreach(compiler IN ITEMS "${CMAKE_C_COMPILER}" "${CMAKE_CXX_COMPILER}")
  if(NOT EXISTS "${compiler}")
    message(FATAL_ERROR "${compiler} is missing: run scripts/bootstrap")
  endif()
endforeach()

# Headers and libraries come from the MinGW sysroot and the cross-built dependency
# prefix only; programs (objdump, nm, ...) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_TRIPLE})
if(KESTREL_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${KESTREL_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compile projects need the prefix too, to find the same dependencies.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTREL_DEPS_PREFIX)

# Test programs run under Wine through a wrapper generated into the build tree; it
# owns a private prefix there. Try-compile projects never run anything.
get_property(kestrel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT kestrel_in_try_compile)
  set(KESTREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix in which the Windows test programs run")
  set(KESTREL_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${KESTREL_WINE_RUN}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTREL_WINE_RUN}")
endif()
