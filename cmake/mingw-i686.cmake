# Windows x86 cross build with MinGW-w64 (posix threads); programs run under 32-bit Wine,
# in a 64-bit prefix, so they see WOW64 as on a 64-bit Windows.
set(KESTREL_MINGW_TRIPLE i686-w64-mingw32)
set(KESTREL_MINGW_PROCESSOR x86)
set(KESTREL_WINE_LOADER /usr/lib/wine/wine)
include("${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake")
