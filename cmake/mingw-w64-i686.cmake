# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix):
# the same as cmake/mingw-w64.cmake with the i686 compilers. `make windows32`
# uses this file.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV16_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
