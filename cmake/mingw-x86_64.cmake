# Windows x64 cross build with MinGW-w64 (posix threads); programs run under 64-bit Wine.
set(KESTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(KESTREL_MINGW_PROCESSOR AMD64)
set(KESTREL_WINE_LOADER /usr/lib/wine/wine64)
include("${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake")
